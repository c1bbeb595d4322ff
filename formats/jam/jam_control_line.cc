// Control lines to subfields.
#include "formats/jam/jam_control_line.h"

#include <cstddef>

#include "support/control_codes.h"

namespace quillon {

namespace {

constexpr std::size_t pidMaxLength = 40;
constexpr std::size_t idMaxLength = 100;  // MSGID and REPLY values

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The line from the character after the keyword: leading ':' removed, then blanks.
std::string valueAfter(std::string_view line, std::size_t keywordLength, std::size_t maxLength) {
    std::string_view rest = line.substr(keywordLength);
    while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    rest = trimBlanks(rest);
    return std::string(rest.substr(0, maxLength));
}

}  // namespace

std::optional<JamControlSubfield> controlLineSubfield(std::string_view line) {
    if (!line.empty() && line.front() == controlA) line.remove_prefix(1);
    const auto startsWith = [&](std::string_view keyword) { return line.starts_with(keyword); };

    if (startsWith("PID"))
        return JamControlSubfield{JamSubfieldId::pid, valueAfter(line, 3, pidMaxLength)};
    if (startsWith("MSGID")) {
        return JamControlSubfield{JamSubfieldId::msgId, valueAfter(line, 5, idMaxLength)};
    }
    if (startsWith("INTL") || startsWith("TOPT") || startsWith("FMPT")) return std::nullopt;
    if (startsWith("TZUTC"))
        return JamControlSubfield{JamSubfieldId::tzutc, valueAfter(line, 5, idMaxLength)};
    // The value starts right after the keyword, so "REPLY:2:280/1 abc" keeps its zone.
    if (startsWith("REPLY")) {
        return JamControlSubfield{JamSubfieldId::replyId, valueAfter(line, 5, idMaxLength)};
    }
    if (startsWith("PATH")) {
        return JamControlSubfield{JamSubfieldId::path, valueAfter(line, 4, std::string::npos)};
    }
    return JamControlSubfield{JamSubfieldId::ftsKludge, std::string(trimBlanks(line))};
}

}  // namespace quillon
