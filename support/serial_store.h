// The message-identifier serial file: one counter for every origin address, kept as eight
// hexadecimal digits in a small text file that each quillon process reads, raises and writes
// back under an fcntl lock, so that no two posts of any runs or processes share a serial.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/result.h"

namespace quillon {

// The environment variable that names the serial file (a program name, DOS or POSIX form).
constexpr std::string_view serialFileVariable = "QUILLON_SERIAL_FILE";

// The place of the serial file when nothing names one: $XDG_STATE_HOME/quillon/msgid.serial,
// else $HOME/.local/state/quillon/msgid.serial (a relative XDG_STATE_HOME is ignored, as the
// XDG rules say). Empty when neither variable gives a place.
std::string defaultSerialFile();

// The serial file of a run: QUILLON_SERIAL_FILE when it is set and not empty, else
// defaultSerialFile().
std::string serialFileFromEnvironment();

// A serial file that holds something other than a serial record (DOS "invalid data"): it
// is not this program's file, and it is left as it is.
constexpr ErrorCode serialFileNotOurs = static_cast<ErrorCode>(13);

// Serials first, first + 1, ..., first + count - 1, reserved for this process alone.
struct SerialBlock {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Takes the next count serials (at least 1) from the file under one lock and one sync:
// opens it (creating an empty one when it is missing; never through a symbolic link, which
// is accessDenied), locks it (waiting through the lock retries, about 15 s), reads the last
// serial issued, and stores first + count - 1 where first = max(last + 1, floor). An empty
// file (or one of NUL bytes a crash left) counts as 0, so floor (the time in seconds)
// starts it; a file that holds anything but eight hexadecimal digits and a line end is
// serialFileNotOurs and is not written. The block is cut short where the counter ends
// (0xFFFFFFFF). The file is synced before the block is returned, so that a crash never hands
// one of its serials out again; serials of a block that are never used are simply skipped.
// Fails, and issues nothing, when the file cannot be opened, created, locked, read, written
// or synced, or when the counter has reached 0xFFFFFFFF.
Result<SerialBlock> takeSerials(std::string_view fileName, std::uint32_t floor,
                                std::uint32_t count);

// takeSerials() of one serial.
Result<std::uint32_t> takeSerial(std::string_view fileName, std::uint32_t floor);

}  // namespace quillon
