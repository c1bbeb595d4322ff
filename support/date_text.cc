// Date and time texts: every width and fill character here ends up in message-base files or
// on the console.
#include "support/date_text.h"

#include "support/letter_case.h"

namespace quillon {

namespace {

// Two decimal digits with a leading 0; a larger value keeps its first two digits.
std::string twoDigits(unsigned value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(0, 1, '0');
    return digits.substr(0, 2);
}

}  // namespace

std::string formatDate(std::uint32_t packed) {
    const DateTimeRec dt = unpackDateTime(packed);
    std::string year = std::to_string(dt.year);
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    return twoDigits(dt.month) + '-' + twoDigits(dt.day) + '-' + year.substr(2, 2);
}

std::string formatTime(std::uint32_t packed) {
    const DateTimeRec dt = unpackDateTime(packed);
    return twoDigits(dt.hour) + ':' + twoDigits(dt.minute) + ':' + twoDigits(dt.second);
}

std::string monthName(int month) {
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12) return "???";
    return names[month - 1];
}

std::string formatDateTemplate(const DateTimeRec& dt, std::string_view templ) {
    std::string result(templ.substr(0, 15));
    // Tokens are found in one upper-cased copy of the template, so a piece written into the
    // result can never be taken for a token itself.
    const std::string tokens = upperStr(result);

    std::string year = std::to_string(dt.year);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    year.resize(4);
    std::string hour = std::to_string(dt.hour);
    if (hour.size() < 2) hour.insert(0, 1, ' ');
    hour.resize(2);
    const bool fullYear = tokens.find("YYYY") != std::string::npos;

    struct Piece {
        std::string_view token;
        std::string text;
    };
    const Piece pieces[] = {
        {"DD", twoDigits(dt.day)},    {"YY", fullYear ? year : year.substr(2, 2)},
        {"MM", twoDigits(dt.month)},  {"HH", hour},
        {"SS", twoDigits(dt.second)}, {"II", twoDigits(dt.minute)},
        {"NNN", monthName(dt.month)},
    };
    for (const Piece& piece : pieces) {
        const std::size_t at = tokens.find(piece.token);
        if (at == std::string::npos) continue;
        for (std::size_t i = 0; i < piece.text.size() && at + i < result.size(); ++i) {
            result[at + i] = piece.text[i];
        }
    }
    return result;
}

}  // namespace quillon
