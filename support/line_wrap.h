// The line a reader of a stored message text is given: the rules of the engine's line
// reader, once for every text source (the generic reader over readChar, Hudson's text
// blocks, a text held in memory).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/control_codes.h"

namespace quillon {

// A CR ends a line. LF and soft returns (0x8D) are no text, nor is NUL unless kept. A line
// longer than maxLength is wrapped after its last blank that fits (the blank stays on the
// line), or cut inside a word when it has none; a line of exactly maxLength followed by its
// CR takes that CR. One blank at the start of the line that continues a wrapped one is the
// blank the wrap stood for and is dropped, so that rejoined lines read as written.
struct WrapRules {
    std::size_t maxLength = 0;
    bool keepNul = false;  // Hudson texts: a NUL is a byte of the line
};

struct WrappedLine {
    std::string text;
    bool endedByCr = false;  // the line took its CR; otherwise it was wrapped, cut or the last
    // The text ended before the line had a byte or a CR: no line of the text, but the empty
    // piece a reader meets after the last line end.
    bool noLine = false;
};

// A source of text bytes with a position to come back to:
//   bool atEnd();          no byte left
//   char peek();           the next byte (only when !atEnd())
//   void advance();        takes that byte
//   Mark mark();           the position of the next byte
//   void restore(Mark);    back to a marked position
// wrapped carries the wrap state from one line to the next: true when the line before did
// not end with its CR. It is set for the line given back.
template <class Source>
WrappedLine wrapLine(Source& source, const WrapRules& rules, bool& wrapped) {
    constexpr char blank = ' ';
    WrappedLine line;
    bool skipBlank = wrapped;
    wrapped = true;
    std::size_t breakLength = 0;
    decltype(source.mark()) afterBreak{};
    while (line.text.size() < rules.maxLength && !source.atEnd()) {
        const char c = source.peek();
        source.advance();
        if (c == carriageReturn) {
            line.endedByCr = true;
            wrapped = false;
            return line;
        }
        if (c == lineFeed || c == softReturn || (c == '\0' && !rules.keepNul)) continue;
        if (c == blank && line.text.empty() && skipBlank) {
            skipBlank = false;
            continue;
        }
        line.text.push_back(c);
        if (c == blank) {
            breakLength = line.text.size();
            afterBreak = source.mark();
        }
    }
    if (source.atEnd()) {
        line.noLine = line.text.empty();
        return line;
    }
    // Full. A CR right after it is its own line end, not the end of an empty line to come.
    if (source.peek() == carriageReturn) {
        source.advance();
        line.endedByCr = true;
        wrapped = false;
    } else if (breakLength != 0) {
        // The word that did not fit starts the next line.
        line.text.resize(breakLength);
        source.restore(afterBreak);
    }
    return line;
}

// Every line a reader is given of a whole text held in memory; the empty piece after the
// last line end is left out. A maxLength of 0 is no limit here.
std::vector<std::string> wrapLines(std::string_view text, const WrapRules& rules);

}  // namespace quillon
