// The helpers of the message value type.
#include <quillon/message.h>

#include "support/control_codes.h"
#include "support/cp437.h"
#include "support/line_wrap.h"

namespace quillon {

std::string cp437ToUtf8Text(std::string_view bytes) { return cp437ToUtf8(bytes); }

std::string Message::textUtf8() const { return cp437ToUtf8(text); }

std::vector<std::string> Message::readerLines(std::size_t maxLength, NulBytes nulBytes) const {
    std::string bytes;
    // Each control line gets back its 0x01 and CR, without which it would run into the next line
    // or the text once all are joined for wrapping.
    for (const std::string& control : controlLines) {
        bytes += controlA;
        bytes += control;
        bytes += carriageReturn;
    }
    bytes += text;
    return wrapLines(bytes, {.maxLength = maxLength, .keepNul = nulBytes == NulBytes::kept});
}

// The views point into text, so they hold only while it is neither changed nor destroyed.
std::vector<std::string_view> Message::lines() const {
    std::vector<std::string_view> result;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t cr = rest.find(carriageReturn);
        if (cr == std::string_view::npos) {
            result.push_back(rest);
            break;
        }
        result.push_back(rest.substr(0, cr));
        // Skips the CR too: "a\r\rb" gives "a", "" and "b", while "a\r" leaves nothing and ends
        // the loop after "a".
        rest.remove_prefix(cr + 1);
    }
    return result;
}

// The comparison is case-sensitive, and the result points into controlLines.
std::optional<std::string_view> Message::controlLine(std::string_view tag) const {
    for (const std::string& line : controlLines) {
        const std::string_view view = line;
        // The size test also guarantees that the byte after the tag exists.
        if (view.size() <= tag.size() || view.substr(0, tag.size()) != tag) continue;
        const char after = view[tag.size()];
        // Keeps a tag from matching a longer one that begins with it.
        if (after != ':' && after != ' ') continue;
        std::string_view value = view.substr(tag.size() + 1);
        if (after == ':' && !value.empty() && value.front() == ' ') value.remove_prefix(1);
        return value;
    }
    return std::nullopt;
}

}  // namespace quillon
