// The date and time texts of a Fido message header: built from MM-DD-YY and HH:MM:SS when
// writing, recognised in the three layouts other programs write when reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/dos_time.h"

namespace quillon::fido {

// "DD Mmm YY  " (11 characters) from a date text MM-DD-YY; an unknown month reads "???".
std::string headerDatePart(std::string_view dateText);
// "HH:MM:SS" from HH:MM (seconds 00) or HH:MM:SS; at most 8 characters.
std::string headerTimePart(std::string_view timeText);
// The date written of the packed header field: year (YY <= 79 is 20YY), month, day from the
// date text, hour and minute from the time text, seconds 0; non-numbers count as 0.
DateTimeRec dateWrittenFromTexts(std::string_view dateText, std::string_view timeText);

struct HeaderDate {
    std::string date;  // MM-DD-YY
    std::string time;  // HH:MM
};

// Reads the 20-byte date field (up to its NUL) in one of three layouts:
// "DD Mmm YY  HH:MM:SS", "Www DD Mmm YY HH:MM" and "DD-MM-YYYY HH:MM". Blanks inside the
// recognised parts become 0. nullopt for an empty field or any other layout.
std::optional<HeaderDate> parseHeaderDateField(std::string_view field);

// JAN ... DEC in any case: 1 ... 12; anything else 0.
int monthNumber(std::string_view name);

}  // namespace quillon::fido
