// The area configuration file: global lines and named blocks of keyword lines applied to
// the run's settings before the command line.
#pragma once

#include <string_view>

#include "driver/post_settings.h"

namespace quillon {

// Exit code of a run whose configuration file cannot be opened or read.
constexpr int exitConfigFileFailed = 4;

// Writes "■ Reading Config File: " and the name, then applies every line outside a block,
// and the lines of each block named run.blockName. False after the file could not be opened
// or read (its error lines are written; the run must end with exitConfigFileFailed).
// Lines applied before a read error stay applied.
bool readConfigFile(std::string_view fileName, RunState& run);

// Applies one line as the keyword table says, outside any block logic (AREA_BLOCK and
// END_AREA do nothing here). False when no keyword matches; a line that looks like a keyword
// line then gets a warning, as does an address that does not parse completely (where names
// the place: "FILE line N").
bool applyConfigLine(std::string_view line, RunState& run, std::string_view where = {});

}  // namespace quillon
