// The lines of a text: the UTF-8 check and conversion, the text file rules.
#include "library/text_lines.h"

#include <string_view>

#include "support/utf8_text.h"

namespace quillon {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The text file rules, and NUL bytes dropped too: a NUL would end the message's text for its
// readers (a packet's text, a *.MSG file, an Ezycom text all end at the first NUL). A line
// in UTF-8 is cut before the character that would not fit whole: the bytes of a character
// cut short start the next line (the input is checked, so they are the start of one).
LineRules postTextRules(Charset charset) {
    LineRules rules = textFileRules;
    rules.dropNul = true;
    if (charset == Charset::utf8) {
        rules.wholeCharacters = [](std::string_view line) {
            return withoutCutSequence(line).size();
        };
    }
    return rules;
}

}  // namespace

TextLines::TextLines(TextBlocks& source, Charset charset)
    : source(source), charset(charset), splitter(postTextRules(charset)) {}

ErrorCode TextLines::restart() {
    carry.clear();
    pending.clear();
    pendingAt = 0;
    offset = 0;
    started = false;
    ended = false;
    failure = ErrorCode::none;
    badOffset.reset();
    splitter.reset();
    return source.rewind();
}

bool TextLines::fill() {
    if (ended) return false;
    pending.clear();
    pendingAt = 0;
    const Result<std::size_t> got = source.read(std::span(block.get(), blockBytes));
    if (!got) {
        failure = got.error();
        ended = true;
        return false;
    }
    const bool atEnd = *got == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(block.get()), *got);
    if (charset == Charset::cp437) {
        pending.assign(bytes);
        ended = atEnd;
        return !atEnd;
    }
    std::string data = std::move(carry);
    carry.clear();
    data.append(bytes);
    if (!started) {
        // The byte order mark is looked for once three bytes (or the whole text) are in.
        if (data.size() < byteOrderMark.size() && !atEnd) {
            carry = std::move(data);
            return true;
        }
        started = true;
        if (data.starts_with(byteOrderMark)) {
            data.erase(0, byteOrderMark.size());
            offset += byteOrderMark.size();
        }
    }
    bool bad = false;
    const std::size_t whole = wholeUtf8Prefix(data, bad);
    // A sequence cut short by the end of the text is as ill-formed as any other.
    if (bad || (atEnd && whole < data.size())) {
        badOffset = offset + whole;
        ended = true;
        return false;
    }
    const std::string_view checked = std::string_view(data).substr(0, whole);
    pending = charset == Charset::utf8ToCp437 ? utf8ToCp437(checked) : std::string(checked);
    carry = data.substr(whole);
    offset += whole;
    ended = atEnd;
    return !pending.empty() || !atEnd;
}

bool TextLines::next(std::string& line) {
    for (;;) {
        if (pendingAt == pending.size()) {
            if (fill()) continue;
            if (failure != ErrorCode::none || badOffset) return false;
            return splitter.finish(line);
        }
        const LineSplitter::Step step =
            splitter.feed(std::string_view(pending).substr(pendingAt), line);
        pendingAt += step.taken;
        if (step.lineComplete) return true;
    }
}

}  // namespace quillon
