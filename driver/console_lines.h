// The driver's console: its lines, the status mark and the text colours of the DOS palette,
// the quiet mode and the log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillon {

constexpr std::uint8_t normalColour = 7;   // light grey
constexpr std::uint8_t bannerColour = 11;  // light cyan
constexpr std::uint8_t errorColour = 12;   // light red

// Status lines begin with the mark and a blank; the console writes the mark as UTF-8.
constexpr std::string_view statusMark = "■ ";

// One line on standard output in the colour.
void writeLine(std::string_view text, std::uint8_t colour = normalColour);
// "■ " + text.
void writeStatusLine(std::string_view text, std::uint8_t colour = normalColour);

// A line that reports a failure: on the console exactly like writeLine/writeStatusLine, but
// in a quiet run shown (with the warnings) on standard error.
void writeFailureLine(std::string_view text, std::uint8_t colour = normalColour);
void writeFailureStatusLine(std::string_view text, std::uint8_t colour = errorColour);
// "■ Reason: " + why, the line after a failure line that says why it failed.
void writeReason(std::string_view why);
// "■ Warning: " + text: something was ignored and the run goes on (on standard error when
// quiet, like the failure lines).
void writeWarning(std::string_view text);
// "■ " + text: something the sysop should know while the run waits for it (a lock another
// program holds). Shown as warnings are (on standard error when quiet), and at once: it
// passes the lines a pending batch keeps back.
void writeNotice(std::string_view text);

// The closing line of a run that gives up. It is spelt three ways, and scripts match each:
// "■ Quillon v1.11 down" after the run sequence found no area or no text file,
// "■ Quillon v1.11 Down." after a configuration file that cannot be opened or read,
// "■ Quillon v1.11 down." after a failed area lookup (and any other end).
enum class DownLine : std::uint8_t { runSequence, configFile, lookup };

// The lines with which a run gives up: the error in light red, its reason when there is
// one, then the closing line in light grey.
void writeRunDown(std::string_view error, std::string_view reason = {},
                  DownLine which = DownLine::lookup);
void writeDownLine(DownLine which = DownLine::lookup);

// Where a run's lines go besides the console, and whether the console gets only failures.
struct ConsoleSettings {
    bool quiet = false;
    std::string logFile;  // empty: no log
};

// From holdConsoleLines on, lines are kept back until releaseConsoleLines (the run does not
// know whether it is quiet until the configuration file is read). releaseConsoleLines
// writes them as the settings say, and every later line likewise; a log file that cannot be
// appended to gets one warning line on the console (standard error when quiet). Calling it
// again without a hold changes the settings for later lines. resetConsole puts back the
// plain console without a hold (for the next in-process run).
void holdConsoleLines();
void releaseConsoleLines(const ConsoleSettings& settings);
void resetConsole();

// The lines of a batch of messages whose commit is still to come. From holdBatchLines() on,
// every line is kept back in order, and markBatchResult() keeps a place for a message's
// result (its places are numbered 0, 1, ... from the hold). releaseBatchLines ends the hold
// and writes the kept lines in order, calling writeResult with the number of each place
// when it reaches it; what writeResult writes goes out at once, in that place.
void holdBatchLines();
bool batchLinesHeld();
std::size_t markBatchResult();
void releaseBatchLines(const std::function<void(std::size_t place)>& writeResult);

}  // namespace quillon
