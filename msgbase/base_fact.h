// BaseFact: one thing a format keeps about a base as a whole (a limit, a date, a counter),
// read from the base's own header for the tools (MessageBase::baseFacts).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

struct BaseFact {
    enum class Kind : std::uint8_t {
        number,     // value
        localTime,  // value: seconds since 1970-01-01 00:00 of local wall-clock time
        counts,     // counts: {number, count} pairs, e.g. the messages of each board in use
    };
    std::string key;    // the JSON name, lowerCamelCase ("maxMessages")
    std::string label;  // the words of the plain line ("Max messages")
    Kind kind = Kind::number;
    // False when the format has a place for the fact but the base has none (a *.MSG area
    // without 1.MSG has no high-water mark).
    bool known = true;
    std::int64_t value = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
};

}  // namespace quillon
