// quillon-base info: the message count, the highest number, the base's files with their
// sizes and last changes, and what the format keeps about the base as a whole
// (MessageBase::baseFacts: Squish's limits, JAM's creation date and modification counter,
// Hudson's boards in use, the high-water mark of a *.MSG area's 1.MSG).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/area_handle.h"
#include "msgbase/base_fact.h"
#include "msgbase/message_base.h"
#include "platform/file_system.h"
#include "support/dos_time.h"
#include "tools/base_tool.h"
#include "tools/base_tool_parts.h"

namespace quillon {
namespace {

// Gathers what is known about one message base and prints it as plain lines or as a single JSON
// object. The command reads everything while the area is open and closes it before printing, so
// both output forms work from the same local copies. File times stay packed until they are
// printed, because the newest is found by comparing the raw integers. Facts pass through one of
// two parallel renderers, which test for an unknown value first and then choose by kind.
std::string twoDigits(unsigned value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Only the fields after the year need padding, since DOS years begin at 1980 and always have four
// digits.
std::string formatPacked(std::uint32_t packed) {
    const DateTimeRec t = unpackDateTime(packed);
    return std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + " " +
           twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
}

struct FileFacts {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t packedTime = 0;
};

// The count is taken as local wall-clock time already, so no time zone is applied: 0 gives
// 1970-01-01 00:00:00 on every machine.
std::chrono::local_seconds localTimeOf(std::int64_t seconds) {
    return std::chrono::local_seconds{std::chrono::seconds{seconds}};
}

// The fact's value in the plain line: "500", "2027-01-03 13:35:20", "1 (3), 42 (1)".
std::string plainValue(const BaseFact& fact) {
    if (!fact.known) return "none";
    switch (fact.kind) {
        case BaseFact::Kind::number:
            return std::to_string(fact.value);
        case BaseFact::Kind::localTime:
            return isoDateTime(localTimeOf(fact.value), ' ', true);
        case BaseFact::Kind::counts: {
            std::string text;
            for (const auto& [number, count] : fact.counts) {
                if (!text.empty()) text += ", ";
                text += std::to_string(number) + " (" + std::to_string(count) + ")";
            }
            // A known but empty list reads the same as an unknown fact here; the JSON form keeps
            // them apart as {} and null.
            return text.empty() ? "none" : text;
        }
    }
    // Reached only if kind holds none of the values handled above.
    return {};
}

// The JSON value: a number, an ISO 8601 string, an object of counts by number, or null.
std::string jsonValue(const BaseFact& fact) {
    if (!fact.known) return "null";
    switch (fact.kind) {
        case BaseFact::Kind::number:
            return std::to_string(fact.value);
        case BaseFact::Kind::localTime:
            return jsonString(isoDateTime(localTimeOf(fact.value), 'T', true));
        case BaseFact::Kind::counts: {
            std::string object = "{";
            for (const auto& [number, count] : fact.counts) {
                // The opening brace is already there, so a size above 1 means an entry came before
                // and a comma is due.
                if (object.size() > 1) object += ',';
                // JSON keys must be strings, so the number is quoted and the count is not: 1 with
                // 3 and 42 with 1 give {"1":3,"42":1}.
                object += "\"" + std::to_string(number) + "\":" + std::to_string(count);
            }
            return object + "}";
        }
    }
    return "null";
}

}  // namespace

int infoCommand(const FormatRegistry& registry, const Command& c) {
    AreaHandle area;
    // A value here is the exit code of a command that ended early; without one, the area is open
    // for the calls below.
    if (const std::optional<int> ended = openReadable(area, areaOf(registry, c.areaId))) {
        return *ended;
    }
    MessageBase& base = area.get();
    std::int32_t count = 0;
    // Counted by walking the base, since the highest number can exceed the count: messages 1, 2
    // and 5 give a count of 3 and a highest of 5.
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) ++count;
    const std::int32_t highest = base.getHighMsgNum();
    const std::vector<BaseFact> facts = base.baseFacts();
    std::vector<FileFacts> files;
    for (const std::string& name : base.baseFiles()) {
        const Result<platform::FileInfo> info = platform::queryFile(name);
        // A file that cannot be queried is left out, so it adds nothing to the total size or the
        // newest change.
        if (info) files.push_back({name, info->size, info->packedTime});
    }
    (void)closeArea(area);
    std::uint64_t size = 0;
    std::uint32_t newest = 0;
    for (const FileFacts& f : files) {
        size += f.size;
        // Packed DOS times order like the times they stand for.
        if (f.packedTime > newest) newest = f.packedTime;
    }
    // False when the base names no files or none could be queried; a total of 0 would then be
    // misleading.
    const bool known = !files.empty();
    if (c.json) {
        std::string fileList = "[";
        for (const FileFacts& f : files) {
            if (fileList.size() > 1) fileList += ',';
            fileList += "{\"name\":" + jsonString(f.name) + ",\"size\":" + std::to_string(f.size) +
                        ",\"lastChange\":" + jsonString(formatPacked(f.packedTime)) + "}";
        }
        fileList += "]";
        std::string kept;
        // Each fact brings its own leading comma because it follows the files array, and its key
        // is written unescaped, so it must contain no quotes or backslashes.
        for (const BaseFact& fact : facts) kept += ",\"" + fact.key + "\":" + jsonValue(fact);
        say("{\"area\":" + jsonString(c.areaId) + ",\"messages\":" + std::to_string(count) +
            ",\"highest\":" + std::to_string(highest) +
            ",\"size\":" + (known ? std::to_string(size) : "null") +
            ",\"lastChange\":" + (known ? jsonString(formatPacked(newest)) : "null") +
            ",\"files\":" + fileList + kept + "}");
        return toolOk;
    }
    say("Area: " + c.areaId);
    say("Messages: " + std::to_string(count));
    say("Highest number: " + std::to_string(highest));
    for (const BaseFact& fact : facts) say(fact.label + ": " + plainValue(fact));
    if (!known) {
        say("Size: not available for this format");
        say("Last change: not available for this format");
        return toolOk;
    }
    say("Size: " + std::to_string(size) + " bytes");
    say("Last change: " + formatPacked(newest));
    for (const FileFacts& f : files) {
        say("File: " + f.name + " " + std::to_string(f.size) + " bytes, " +
            formatPacked(f.packedTime));
    }
    return toolOk;
}

}  // namespace quillon
