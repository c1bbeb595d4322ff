// The control bytes of FidoNet message texts, defined once for every format and tool.
#pragma once

#include <cstdint>

namespace quillon {

inline constexpr char carriageReturn = '\r';  // ends a line of a stored message text
inline constexpr char lineFeed = '\n';        // text files end lines with it; stored texts drop it
inline constexpr char controlA = '\x01';      // starts a control line (MSGID, INTL, PID, ...)
inline constexpr char controlZ = '\x1A';      // the DOS end-of-file mark, dropped from texts
// A line break some editors insert when they wrap; readers drop it (0x8D in code page 437).
inline constexpr char softReturn = static_cast<char>(0x8D);

// A control byte as the unsigned byte that code reading raw bytes compares with.
constexpr std::uint8_t byteValue(char code) { return static_cast<std::uint8_t>(code); }

}  // namespace quillon
