// What the command files of quillon-base share (base_tool.cc, base_list.cc, base_info.cc):
// the parsed command line, the output lines of both streams, the JSON and text helpers, and
// the read-only opening of an area for the commands that use the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/base_failure.h"
#include "msgbase/format_registry.h"

namespace quillon {

// The parsed command line.
struct Command {
    std::string name;
    std::string areaId;
    std::optional<std::int32_t> number;  // show
    std::uint16_t maxMessages = 0;       // create
    std::uint16_t daysToKeep = 0;
    bool json = false;
    bool longForm = false;  // list: the block of every message instead of its line
};

// A line on standard output.
void say(std::string_view line);
// A failure: "<program>: text" on standard error, or with --json one object there,
// {"error": text, "area": the area identifier, "code": code} and the members of jsonExtra
// (",\"skipped\":2" and so on) before its end. Returns code, the exit code it stands for.
int reportFailure(int code, std::string_view text, std::string_view jsonExtra = {});

// The reason of a failure in words, with the file it concerns.
std::string failureText(const BaseFailure& failure);

// Control characters as ^X; the rest as stored, or as UTF-8 for a UTF-8 terminal.
std::string readable(std::string_view bytes, bool utf8);
// A JSON string of code-page-437 bytes, as UTF-8.
std::string jsonString(std::string_view bytes);
std::string jsonArray(const std::vector<std::string>& items);
std::string jsonArray(const std::vector<std::string_view>& items);

// A local wall-clock time as ISO 8601: "2027-01-03 13:35" (separator ' ') or
// "2027-01-03T13:35:20" (separator 'T', seconds shown).
std::string isoDateTime(std::chrono::local_seconds when, char separator, bool withSeconds);

// The identifier read, or nullopt after saying that no format has its letter.
std::optional<AreaId> areaOf(const FormatRegistry& registry, const std::string& areaId);
// Opens the area read-only through the engine for a reading command; nullopt when it is
// open, else the exit code after saying why it is not.
std::optional<int> openReadable(AreaHandle& area, const std::optional<AreaId>& id);

int infoCommand(const FormatRegistry& registry, const Command& c);
int listCommand(const FormatRegistry& registry, const Command& c);
int showCommand(const FormatRegistry& registry, const Command& c);

}  // namespace quillon
