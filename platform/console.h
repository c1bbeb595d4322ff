// The text console: lines on standard output in a DOS text colour, keystroke waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::platform {

// Writes the bytes as they are, then a line end. The colour (a DOS text attribute, 0-15)
// becomes an ANSI sequence only when standard output is a terminal and NO_COLOR is unset.
void writeConsoleLine(std::string_view bytes, std::uint8_t colour);

// Writes the bytes without a line end.
void writeConsoleText(std::string_view bytes, std::uint8_t colour);

// Many lines that are ready at once: between gatherConsoleOutput(true) and
// gatherConsoleOutput(false) what the two calls above write is gathered and goes to standard
// output in large writes (at the latest when 64 KiB are waiting, and at the end) instead of
// one write a line.
void gatherConsoleOutput(bool on);

bool standardInputIsTerminal();
bool standardOutputIsTerminal();

// The width in columns of the terminal standard output goes to: the window size the terminal
// gives, else the COLUMNS environment variable when it holds a number above 0; nullopt when
// neither tells.
std::optional<int> standardOutputColumns();

// Waits for one keystroke when standard input is a terminal; returns at once otherwise.
void waitForKey();

}  // namespace quillon::platform
