// The driver's console lines. Every line goes through emit(), which knows the run's quiet
// mode and log file; until they are known (the configuration file may set them) lines wait
// in a queue, so that a quiet run shows nothing of its start either. A quiet run shows its
// failure and warning lines on standard error: a cron job's typo must reach the sysop.
#include "driver/console_lines.h"

#include <optional>
#include <vector>

#include "driver/failure_reasons.h"
#include "driver/post_settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/log_file.h"

namespace quillon {

namespace {

// The kind decides what a quiet run shows: toConsole lets only failure through then, and treats
// info and warning alike. The log file takes all three.
enum class LineKind : std::uint8_t { info, failure, warning };

struct Line {
    std::string text;
    std::uint8_t colour;
    LineKind kind;
};

// The console of the one run this process makes at a time (the program is single-threaded).
// A line kept back for a batch, or the place of a message's result among them.
struct BatchEntry {
    Line line;
    // Set only for an entry made by markBatchResult, whose line stays empty; nullopt marks an
    // ordinary line.
    std::optional<std::size_t> place;
};

// The two holds are separate: held waits for the settings, batch for the results of a commit. Each
// has its own flag and queue, and put() picks between them.
struct ConsoleState {
    ConsoleSettings settings;
    bool holding = false;
    bool logFailed = false;  // warned once; later lines are not tried again
    std::vector<Line> held;
    bool holdingBatch = false;
    std::size_t places = 0;
    std::vector<BatchEntry> batch;
};

ConsoleState& state() {
    static ConsoleState console;
    return console;
}

// Pads to two digits for the log's time stamp: 7 gives "07", 12 stays "12".
std::string twoDigits(int value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// "YYYY-MM-DD HH:MM:SS [pid] text", the status mark taken off.
std::string logLine(std::string_view text) {
    // The mark is cut by its length in bytes, since its square takes more than one byte in UTF-8.
    if (text.starts_with(statusMark)) text.remove_prefix(statusMark.size());
    const platform::LocalTime now = platform::localNow();
    return std::to_string(now.year) + "-" + twoDigits(now.month) + "-" + twoDigits(now.day) + " " +
           twoDigits(now.hour) + ":" + twoDigits(now.minute) + ":" + twoDigits(now.second) + " [" +
           std::to_string(platform::processId()) + "] " + std::string(text);
}

void toConsole(const Line& line) {
    ConsoleState& console = state();
    if (!console.settings.quiet) {
        platform::writeConsoleLine(line.text, line.colour);
    } else if (line.kind != LineKind::info) {
        platform::writeErrorLine(line.text);
    }
}

void emit(const Line& line) {
    ConsoleState& console = state();
    toConsole(line);
    if (console.settings.logFile.empty() || console.logFailed || line.text.empty()) return;
    const ErrorCode e = platform::appendLogLine(console.settings.logFile, logLine(line.text));
    if (e != ErrorCode::none) {
        console.logFailed = true;
        toConsole({std::string(statusMark) + "Warning: cannot append to log file " +
                       console.settings.logFile + ": " + dosErrorText(e) +
                       "; the run goes on without the log",
                   normalColour, LineKind::failure});
    }
}

void put(std::string text, std::uint8_t colour, LineKind kind, bool passesBatch = false) {
    ConsoleState& console = state();
    Line line{std::move(text), colour, kind};
    if (console.holding) {
        console.held.push_back(std::move(line));
    } else if (console.holdingBatch && !passesBatch) {
        console.batch.push_back({std::move(line), std::nullopt});
    } else {
        emit(line);
    }
}

std::string marked(std::string_view text) {
    std::string line(statusMark);
    line += text;
    return line;
}

}  // namespace

void writeLine(std::string_view text, std::uint8_t colour) {
    put(std::string(text), colour, LineKind::info);
}

void writeStatusLine(std::string_view text, std::uint8_t colour) {
    put(marked(text), colour, LineKind::info);
}

void writeFailureLine(std::string_view text, std::uint8_t colour) {
    put(std::string(text), colour, LineKind::failure);
}

void writeFailureStatusLine(std::string_view text, std::uint8_t colour) {
    put(marked(text), colour, LineKind::failure);
}

void writeReason(std::string_view why) {
    put(marked("Reason: " + std::string(why)), normalColour, LineKind::failure);
}

void writeWarning(std::string_view text) {
    put(marked("Warning: " + std::string(text)), normalColour, LineKind::warning);
}

void writeNotice(std::string_view text) {
    put(marked(text), normalColour, LineKind::warning, true);
}

void writeDownLine(DownLine which) {
    std::string_view ending = " down.";
    if (which == DownLine::runSequence) ending = " down";
    if (which == DownLine::configFile) ending = " Down.";
    put(marked(std::string(programTitle) + std::string(ending)), normalColour, LineKind::failure);
}

void writeRunDown(std::string_view error, std::string_view reason, DownLine which) {
    writeFailureStatusLine(error, errorColour);
    if (!reason.empty()) writeReason(reason);
    writeDownLine(which);
}

void holdConsoleLines() { state().holding = true; }

void releaseConsoleLines(const ConsoleSettings& settings) {
    ConsoleState& console = state();
    // The settings must be in place before the loop, because emit() reads them for each held line.
    console.settings = settings;
    console.holding = false;
    std::vector<Line> held;
    held.swap(console.held);
    for (const Line& line : held) emit(line);
}

void resetConsole() { state() = ConsoleState{}; }

void holdBatchLines() {
    ConsoleState& console = state();
    console.holdingBatch = true;
    console.places = 0;
}

bool batchLinesHeld() { return state().holdingBatch; }

std::size_t markBatchResult() {
    ConsoleState& console = state();
    const std::size_t place = console.places++;
    // The entry's position in the queue keeps the place. With line A, a mark, line B and a mark
    // queued, the release writes A, calls writeResult(0), writes B, then calls writeResult(1).
    console.batch.push_back({{}, place});
    return place;
}

void releaseBatchLines(const std::function<void(std::size_t place)>& writeResult) {
    ConsoleState& console = state();
    // The hold ends before the loop; otherwise put() would queue the lines again, along with those
    // writeResult writes. Swapping the queue out keeps the loop valid if a new batch begins
    // meanwhile.
    console.holdingBatch = false;
    std::vector<BatchEntry> batch;
    batch.swap(console.batch);
    // The destructor switches gathering off on every way out of the function, also when
    // writeResult throws.
    struct Gathering {
        Gathering() { platform::gatherConsoleOutput(true); }
        ~Gathering() { platform::gatherConsoleOutput(false); }
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;
    } const gathering;
    for (const BatchEntry& entry : batch) {
        if (entry.place) {
            writeResult(*entry.place);
        } else {
            put(entry.line.text, entry.line.colour, entry.line.kind);
        }
    }
}

}  // namespace quillon
