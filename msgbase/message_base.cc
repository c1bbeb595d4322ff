// The base class's defaults: the generic line reader, appendKludge and createBase.
#include "msgbase/message_base.h"

#include "support/line_wrap.h"

namespace quillon {

ErrorCode MessageBase::createBase(std::uint16_t /*maxMessages*/, std::uint16_t /*daysToKeep*/) {
    return ErrorCode::none;
}

void MessageBase::appendKludge(std::string_view text) { appendLine(text); }

namespace {

// The text as the shared line reader walks it, through readChar alone. A byte is read only
// when the reader looks at it, and one looked at but not taken is given back, so the class
// sees the same calls as a reader that reads a byte, then decides.
class CharSource {
  public:
    explicit CharSource(MessageBase& base) : base(base) {}
    bool atEnd() {
        fetch();
        return ended;
    }
    char peek() {
        fetch();
        return next;
    }
    void advance() { fetched = false; }
    std::int32_t mark() { return fetched ? nextPosition : base.getTextPos(); }
    void restore(std::int32_t position) {
        base.setTextPos(position);
        fetched = false;
    }
    // A byte looked at but not taken comes again next time.
    void giveBack() {
        if (fetched && !ended) base.setTextPos(nextPosition);
    }

  private:
    void fetch() {
        if (fetched) return;
        nextPosition = base.getTextPos();
        next = base.readChar();
        ended = base.atTextEnd();
        fetched = true;
    }

    MessageBase& base;
    bool fetched = false;
    char next = 0;
    std::int32_t nextPosition = 0;
    bool ended = false;
};

}  // namespace

// Works only through readChar, atTextEnd, getTextPos and setTextPos, so every class that
// keeps those four gets line reading for free. A class's readChar must report the end only
// when asked for a character beyond the text, or the text's last character would be lost.
std::string MessageBase::readLine(std::uint16_t maxLength) {
    if (atTextEnd()) return {};
    CharSource source(*this);
    WrappedLine line = wrapLine(source, {.maxLength = maxLength}, wrapFlag);
    source.giveBack();
    return std::move(line.text);
}

}  // namespace quillon
