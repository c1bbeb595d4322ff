// The base class's defaults: the generic line reader, appendKludge and createBase.
#include "msgbase/message_base.h"

#include "support/control_codes.h"

namespace quillon {

namespace {

constexpr char blank = ' ';

}  // namespace

ErrorCode MessageBase::createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) {
    return ErrorCode::none;
}

void MessageBase::appendKludge(std::string_view text) { appendLine(text); }

// Works only through readChar, atTextEnd, getTextPos and setTextPos, so every class that
// keeps those four gets line reading for free. The loop tests atTextEnd before it looks at
// the character read last; a class's readChar must therefore report the end only when asked
// for a character beyond the text, or the text's last character would be lost.
std::string MessageBase::readLine(std::uint16_t maxLength) {
    if (atTextEnd()) return {};

    std::string line;
    bool ended = false;
    std::size_t breakLength = 0;
    std::int32_t breakPosition = getTextPos();
    // One leading blank of a line that continues a wrapped one is the blank the wrap
    // replaced; it is dropped so that rejoined lines read as written.
    bool skipBlank = wrapFlag;
    wrapFlag = true;

    std::int32_t charPosition = getTextPos();
    char c = readChar();
    while (!ended && line.size() < maxLength && !atTextEnd()) {
        switch (c) {
            case carriageReturn:
                ended = true;
                wrapFlag = false;
                break;
            case lineFeed:
            case softReturn:
            case 0:
                break;
            case blank:
                if (line.empty() && skipBlank) {
                    skipBlank = false;
                } else {
                    line.push_back(c);
                    breakLength = line.size();
                    breakPosition = getTextPos();
                }
                break;
            default:
                line.push_back(c);
                break;
        }
        if (!ended) {
            charPosition = getTextPos();
            c = readChar();
        }
    }

    if (ended || atTextEnd()) return line;
    // A line of exactly the maximum length followed by its CR is a whole line, not a wrapped
    // one: its CR is taken with it, or the next call would return an empty line it never had.
    if (c == carriageReturn) {
        wrapFlag = false;
        return line;
    }
    if (breakLength == 0) {
        // Cut inside a word: the character read last was not taken and comes again next time.
        setTextPos(charPosition);
        return line;
    }
    // Cut after the last blank that fitted: the word that did not fit starts the next line.
    line.resize(breakLength);
    setTextPos(breakPosition);
    return line;
}

}  // namespace quillon
