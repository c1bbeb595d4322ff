// wrapLines: the reader's lines of a text held in memory.
#include "support/line_wrap.h"

namespace quillon {

namespace {

class TextSource {
  public:
    explicit TextSource(std::string_view text) : text(text) {}
    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    void advance() { ++pos; }
    std::size_t mark() const { return pos; }
    void restore(std::size_t position) { pos = position; }

  private:
    std::string_view text;
    std::size_t pos = 0;
};

}  // namespace

std::vector<std::string> wrapLines(std::string_view text, const WrapRules& rules) {
    std::vector<std::string> lines;
    WrapRules limited = rules;
    // With a limit of 0 wrapLine would take no byte and the loop here would never end. One more
    // than the size, 4 for "abc", is never reached.
    if (limited.maxLength == 0) limited.maxLength = text.size() + 1;  // no limit
    TextSource source(text);
    bool wrapped = false;
    while (!source.atEnd()) {
        WrappedLine line = wrapLine(source, limited, wrapped);
        // Left over were only bytes that wrapLine drops: "a\r\n" gives "a", then the LF alone
        // gives noLine.
        if (line.noLine) break;
        lines.push_back(std::move(line.text));
    }
    return lines;
}

}  // namespace quillon
