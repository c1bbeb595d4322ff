// Date and time texts of the Fido message header.
#include "formats/fido/fido_header_date.h"

#include <algorithm>
#include <array>

#include "formats/fido/fido_records.h"
#include "support/date_text.h"
#include "support/letter_case.h"
#include "support/number_text.h"

namespace quillon::fido {

namespace {

// Characters from..from+count-1 (0-based) of s, shorter when s ends first.
std::string_view part(std::string_view s, std::size_t from, std::size_t count) {
    if (from >= s.size()) return {};
    return s.substr(from, count);
}

std::string twoDigits(int n) {
    std::string s = std::to_string(n % 100);
    return n % 100 < 10 ? "0" + s : s;
}

}  // namespace

std::string headerDatePart(std::string_view dateText) {
    std::string out;
    out += part(dateText, 3, 2);  // day
    out += ' ';
    out += monthName(strToLong(part(dateText, 0, 2)));
    out += ' ';
    out += part(dateText, 6, 2);  // year
    out += "  ";
    // A short date text still fills the field's 11 characters, so the time stays at 155.
    out.resize(datePartChars, ' ');
    return out;
}

std::string headerTimePart(std::string_view timeText) {
    std::string out(timeText);
    out += ":00";
    out.resize(std::min(out.size(), timePartChars));
    return out;
}

DateTimeRec dateWrittenFromTexts(std::string_view dateText, std::string_view timeText) {
    DateTimeRec dt;
    const std::int32_t yy = strToLong(part(dateText, 6, 2));
    dt.year = static_cast<std::uint16_t>(yy <= 79 ? yy + 2000 : yy + 1900);
    dt.month = static_cast<std::uint16_t>(strToLong(part(dateText, 0, 2)));
    dt.day = static_cast<std::uint16_t>(strToLong(part(dateText, 3, 2)));
    dt.hour = static_cast<std::uint16_t>(strToLong(part(timeText, 0, 2)));
    dt.minute = static_cast<std::uint16_t>(strToLong(part(timeText, 3, 2)));
    dt.second = 0;
    return dt;
}

int monthNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 12> months = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string upper = upperStr(name);
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (upper == months[i]) return static_cast<int>(i) + 1;
    }
    return 0;
}

std::optional<HeaderDate> parseHeaderDateField(std::string_view field) {
    // An empty field would pass for the first layout as all zeros; it is unreadable instead.
    if (field.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
    std::string s(field.substr(0, dateTimeFieldBytes));
    s.resize(dateTimeFieldBytes, ' ');

    std::string month, day, year, time;
    if (s[2] == ' ') {  // DD Mmm YY, one or two blanks, HH:MM...
        time = s.substr(s[10] == ' ' ? 11 : 10, 5);
        month = twoDigits(monthNumber(s.substr(3, 3)));
        day = s.substr(0, 2);
        year = s.substr(7, 2);
    } else if (s[3] == ' ') {  // Www DD Mmm YY HH:MM
        time = s.substr(14, 5);
        month = twoDigits(monthNumber(s.substr(7, 3)));
        day = s.substr(4, 2);
        year = s.substr(11, 2);
    } else if (s[2] == '-') {  // DD-MM-YYYY HH:MM
        time = s.substr(11, 5);
        month = s.substr(3, 2);
        day = s.substr(0, 2);
        year = s.substr(8, 2);
    } else {
        return std::nullopt;
    }
    HeaderDate result{month + "-" + day + "-" + year, time};
    std::replace(result.date.begin(), result.date.end(), ' ', '0');
    std::replace(result.time.begin(), result.time.end(), ' ', '0');
    return result;
}

}  // namespace quillon::fido
