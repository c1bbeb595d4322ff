// The run sequence of the quillon program, callable in-process so that tests can bring
// their own format registry and clock.
#pragma once

#include <string>
#include <vector>

#include "driver/post_clock.h"
#include "msgbase/format_registry.h"

namespace quillon {

// Exit codes of the program.
constexpr int exitOk = 0;                // all posts saved; also after the usage screen
constexpr int exitNoArea = 1;            // no area identifier after all sources
constexpr int exitNoTextFile = 3;        // the text-file pattern matches nothing
constexpr int exitConfigUnreadable = 4;  // the configuration file cannot be opened or read
constexpr int exitMessageNotSaved = 5;   // all posts were tried, some message was not saved

// Runs the program with its arguments (without the program name) against the formats of
// registry; writes its console lines to standard output and returns the exit code. The
// usage screen waits for a key only when standard input is a terminal.
int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry);

// The same with the clock readings taken from clock.
int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry,
               const PostClock& clock);

}  // namespace quillon
