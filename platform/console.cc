// The text console: each line is one write to standard output, coloured with ANSI SGR
// sequences only on a terminal without NO_COLOR.
#include "platform/console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/environment.h"
#include "platform/syscalls.h"

namespace quillon::platform {

namespace {

// DOS's light grey on black is the terminal's own default colour; it gets no sequence, so
// ordinary lines look right on light and dark terminals alike.
constexpr std::uint8_t defaultColour = 7;

bool coloursWanted() {
    if (!standardOutputIsTerminal()) return false;
    // no-color.org: set and not empty means no colours.
    const auto noColour = environmentVariable("NO_COLOR");
    return !noColour || noColour->empty();
}

// DOS colour bits are blue (1), green (2), red (4) and bright (8); ANSI's are red (1),
// green (2), blue (4), with 90-97 for the bright colours.
std::string sgrFor(std::uint8_t colour) {
    const unsigned low = colour & 7u;
    const unsigned ansi = ((low & 1u) << 2) | (low & 2u) | ((low & 4u) >> 2);
    const unsigned code = ((colour & 8u) != 0 ? 90u : 30u) + ansi;
    return "\x1b[" + std::to_string(code) + "m";
}

struct Gathered {
    bool on = false;
    std::string bytes;
};

Gathered& gathered() {
    static Gathered output;
    return output;
}

constexpr std::size_t gatherLimit = 64 * 1024;

void writeOut(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = syscalls().write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // a closed or full output: the console has nowhere to report that
        }
    }
}

void writeStandardOutput(const std::string& text) {
    Gathered& output = gathered();
    if (!output.on) {
        writeOut(text);
        return;
    }
    output.bytes += text;
    if (output.bytes.size() >= gatherLimit) {
        writeOut(output.bytes);
        output.bytes.clear();
    }
}

void writeColoured(std::string_view bytes, std::uint8_t colour, bool lineEnd) {
    const bool coloured = (colour & 0x0F) != defaultColour && coloursWanted();
    std::string text;
    text.reserve(bytes.size() + 16);
    if (coloured) text += sgrFor(colour & 0x0F);
    text.append(bytes);
    if (coloured) text += "\x1b[0m";
    if (lineEnd) text += '\n';
    writeStandardOutput(text);
}

}  // namespace

void writeConsoleLine(std::string_view bytes, std::uint8_t colour) {
    writeColoured(bytes, colour, true);
}

void writeConsoleText(std::string_view bytes, std::uint8_t colour) {
    writeColoured(bytes, colour, false);
}

void gatherConsoleOutput(bool on) {
    Gathered& output = gathered();
    if (!on && !output.bytes.empty()) {
        writeOut(output.bytes);
        output.bytes.clear();
    }
    output.on = on;
}

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<int> standardOutputColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const auto columns = environmentVariable("COLUMNS");
    if (!columns || columns->empty()) return std::nullopt;
    int value = 0;
    const char* end = columns->data() + columns->size();
    const auto [stop, error] = std::from_chars(columns->data(), end, value);
    if (error != std::errc() || stop != end || value <= 0) return std::nullopt;
    return value;
}

void waitForKey() {
    if (!standardInputIsTerminal()) return;
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    unsigned char key = 0;
    while (syscalls().read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace quillon::platform
