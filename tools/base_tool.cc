// quillon-base's commands. list and show open the area read-only through the library
// (quillon::Area) and read its messages as quillon::Message values (base_list.cc); create,
// check and info (base_info.cc), which the library has no operation for, open the base
// read-only (BaseAccess::readOnly) through the factory and use the MessageBase contract.
// Looking at a base never makes or changes a file.
//
// This file holds the command line, the dispatch, the failure lines and create and check.
// Results go to standard output; usage and failure lines to standard error, with --json as
// one object a failure: {"error", "area", "code"} (code: the exit code), list's skipped
// messages with "skipped" and "unreadable" beside them.
#include "tools/base_tool.h"

#include <quillon/area.h>
#include <quillon/error.h>
#include <quillon/message.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "platform/console.h"
#include "platform/log_file.h"
#include "tools/base_tool_parts.h"
#include "tools/base_copy.h"

namespace quillon {
namespace {

constexpr std::uint8_t plainColour = 7;
constexpr std::string_view toolVersion = "quillon-base (Quillon) 1.11";

constexpr std::string_view usageText[] = {
    "usage: quillon-base COMMAND AREA-ID [options]",
    "",
    "  create AREA-ID [--max-messages N] [--days N]",
    "                        make an empty base (never over an existing one); Squish keeps",
    "                        the maximum number of messages and the days to keep",
    "  check AREA-ID         read-only structural check: one line per fault",
    "  info AREA-ID          counts, size, last change and what the format keeps of the base",
    "  list AREA-ID [--long] one line per message; --long: every message with its text",
    "  show AREA-ID N        message number N with its control lines",
    "  copy SRC DST [--mail-type local|echo|net]",
    "                        every message of SRC appended to DST (made when missing)",
    "",
    "  --json                JSON lines in UTF-8 (check, info, list, show; failures too)",
    "  --help, -h            this text;  --version  the name and version",
    "",
    "AREA-ID is a message area identifier as quillon takes it: J<path/base> (JAM),",
    "S<path/base> (Squish), H<3-digit board><path> (Hudson), E<4-digit board><path> (Ezycom),",
    "F<path> (Fido *.MSG); list also takes P<packet or directory of packets>.",
    "",
    "Exit codes: 0 done; 1 usage; 2 the area cannot be opened or created; 3 the format cannot",
    "do this; 4 the base exists (create), faults found (check), no such message (show),",
    "messages that could not be read (list), the copy stopped at a message or DST is SRC",
    "(copy).",
};

// The program's name in its own messages: quillon-base, or quillon-dump for the alias.
std::string programName = "quillon-base";
// What reportFailure needs of the command line: the form of failures and the area.
bool jsonFailures = false;
std::string failureArea;

}  // namespace

void say(std::string_view line) { platform::writeConsoleLine(line, plainColour); }

int reportFailure(int code, std::string_view text, std::string_view jsonExtra) {
    if (!jsonFailures) {
        platform::writeErrorLine(programName + ": " + std::string(text));
        return code;
    }
    std::string object = "{\"error\":" + jsonString(text);
    if (!failureArea.empty()) object += ",\"area\":" + jsonString(failureArea);
    object += ",\"code\":" + std::to_string(code);
    object += jsonExtra;
    platform::writeErrorLine(object + "}");
    return code;
}

namespace {

std::optional<std::uint32_t> parseCount(std::string_view text, std::uint32_t limit) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// nullopt for a command line that does not fit the usage.
std::optional<Command> parseCommand(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    Command command;
    command.name = args.front();
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--json") {
            command.json = true;
        } else if (arg == "--long" && command.name == "list") {
            command.longForm = true;
        } else if ((arg == "--max-messages" || arg == "--days") && hasValue &&
                   command.name == "create") {
            const std::optional<std::uint32_t> value = parseCount(args[++i], 65535);
            if (!value) return std::nullopt;
            (arg == "--days" ? command.daysToKeep : command.maxMessages) =
                static_cast<std::uint16_t>(*value);
        } else if (!arg.empty() && arg.front() == '-') {
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    const std::size_t wanted = command.name == "show" ? 2 : 1;
    if (positional.size() != wanted || positional.front().empty()) return std::nullopt;
    command.areaId = positional.front();
    if (command.name == "show") {
        const std::optional<std::uint32_t> number = parseCount(positional[1], 0x7FFFFFFF);
        if (!number) return std::nullopt;
        command.number = static_cast<std::int32_t>(*number);
    }
    return command;
}

}  // namespace

// The failure in the system's words, with its file and what keeps it from being used.
std::string failureText(const BaseFailure& failure) {
    return Error(failure.code, failure.file, 0, failure.systemError).message();
}

std::optional<AreaId> areaOf(const FormatRegistry& registry, const std::string& areaId) {
    std::optional<AreaId> id = AreaId::parse(registry, areaId);
    if (!id) reportFailure(toolCannotOpen, "no message base format has the letter of " + areaId);
    return id;
}

namespace {

// Opens the area read-only; false after saying why it would not open.
bool openForReading(AreaHandle& area, const AreaId& id) {
    BaseFailure failure;
    if (openArea(area, id, BaseAccess::readOnly, &failure)) return true;
    reportFailure(toolCannotOpen, "cannot open area " + id.text() + ": " + failureText(failure));
    return false;
}

// True when the path ends in a separator: its last component, which a JAM or Squish
// identifier takes as the common stem of the base's files (J/srv/ftn/jam/news: news.jhr,
// news.jdt, ... beside a directory news/ if there is one), is empty, and the files would be
// hidden ones (.jhr) inside the directory.
bool endsInSeparator(std::string_view path) {
    return path.empty() || path.back() == '/' || path.back() == '\\';
}

// An area that opens and has no file of its own (an empty *.MSG directory) is no base yet:
// create takes it, and the format's createBase decides.
bool holdsABase(AreaHandle& opened) { return !opened.get().baseFiles().empty(); }

int createCommand(const FormatRegistry& registry, const Command& c) {
    const std::optional<AreaId> id = areaOf(registry, c.areaId);
    if (!id) return toolCannotOpen;
    const FormatEntry* format = &id->format();
    if (format->canRead) {
        // A base that opens is there; creating would overwrite it.
        AreaHandle existing;
        if (openArea(existing, *id, BaseAccess::readOnly)) {
            const bool exists = holdsABase(existing);
            (void)closeArea(existing);
            if (exists) {
                return reportFailure(toolRefused,
                                     "area " + c.areaId + " already exists; nothing was changed");
            }
        }
    }
    const bool namedByStem = format->letter == 'J' || format->letter == 'S';
    if (namedByStem && endsInSeparator(id->afterLetter())) {
        return reportFailure(toolCannotOpen,
                             c.areaId + " names a directory; a " + std::string(format->name) +
                                 " area is named by its files without their extension (" +
                                 std::string(1, format->letter) +
                                 "<directory>/<name>); nothing was made");
    }
    AreaHandle area;
    if (!createArea(area, *id)) {
        return reportFailure(toolCannotOpen, "cannot make a " + std::string(format->name) +
                                                 " object for " + c.areaId);
    }
    // A base that does not open may still have files (a damaged one): the format knows.
    if (area.get().baseExists()) {
        destroyArea(area);
        return reportFailure(toolRefused,
                             "area " + c.areaId + " already exists; nothing was changed");
    }
    const ErrorCode made = area.get().createBase(c.maxMessages, c.daysToKeep);
    BaseFailure failure = area.get().lastFailure();
    destroyArea(area);
    if (made == ErrorCode::fileExists) {
        return reportFailure(toolRefused, "area " + c.areaId + " already exists (" + failure.file +
                                              "); nothing was changed");
    }
    if (made != ErrorCode::none) {
        if (!failure.isFailure()) failure.code = made;
        return reportFailure(toolCannotOpen,
                             "cannot create area " + c.areaId + ": " + failureText(failure));
    }
    // A format without files of its own (packets), or one whose create makes nothing yet,
    // leaves a base that still does not open.
    AreaHandle check;
    if (!format->canRead || !openArea(check, *id, BaseAccess::readOnly)) {
        return reportFailure(toolNotAvailable,
                             "create is not available for " + std::string(format->name) +
                                 " areas in this build (nothing was made for " + c.areaId + ")");
    }
    (void)closeArea(check);
    say("Created " + std::string(format->name) + " area " + c.areaId);
    return toolOk;
}

}  // namespace

std::optional<int> openReadable(AreaHandle& area, const std::optional<AreaId>& id) {
    if (!id) return toolCannotOpen;
    if (!id->format().canRead) {
        return reportFailure(toolNotAvailable,
                             std::string(id->format().name) + " areas cannot be read back");
    }
    if (!openForReading(area, *id)) return toolCannotOpen;
    return std::nullopt;
}

namespace {

int checkCommand(const FormatRegistry& registry, const Command& c) {
    AreaHandle area;
    if (const std::optional<int> ended = openReadable(area, areaOf(registry, c.areaId))) {
        return *ended;
    }
    std::vector<std::string> faults;
    const ErrorCode checked = area.get().checkBase(faults);
    const BaseFailure failure = area.get().lastFailure();
    (void)closeArea(area);
    if (checked == ErrorCode::invalidFunction) {
        return reportFailure(toolNotAvailable,
                             "check is not available for this format (" + c.areaId + ")");
    }
    if (checked != ErrorCode::none) {
        return reportFailure(
            toolCannotOpen,
            "the check of " + c.areaId + " could not read the base: " +
                failureText(failure.code == checked ? failure : BaseFailure{checked, {}}));
    }
    if (c.json) {
        say("{\"area\":" + jsonString(c.areaId) + ",\"clean\":" +
            (faults.empty() ? "true" : "false") + ",\"faults\":" + jsonArray(faults) + "}");
    } else {
        for (const std::string& fault : faults) say(fault);
        if (faults.empty()) say(c.areaId + ": no faults found");
    }
    return faults.empty() ? toolOk : toolRefused;
}

}  // namespace

int runBaseTool(const std::vector<std::string>& args, std::string_view program) {
    programName = std::string(program);
    jsonFailures = false;
    failureArea.clear();
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            for (std::string_view line : usageText) say(line);
            return toolOk;
        }
        if (arg == "--version") {
            say(toolVersion);
            return toolOk;
        }
        if (arg == "--json") jsonFailures = true;
    }
    if (!args.empty() && args.front() == "copy") return copyCommand(args, programName);
    const std::optional<Command> command = parseCommand(args);
    if (!command) {
        if (jsonFailures) {
            return reportFailure(
                toolUsage, std::string(usageText[0]) + " (quillon-base --help for the commands)");
        }
        platform::writeErrorLine(usageText[0]);
        platform::writeErrorLine("       quillon-base --help for the commands");
        return toolUsage;
    }
    failureArea = command->areaId;
    FormatRegistry registry;
    (void)registerAllFormats(registry);
    // A base too large for memory (or any other failure that throws) ends as a clear line and
    // the code of a base that could not be read, never as an abort.
    try {
        if (command->name == "create") return createCommand(registry, *command);
        if (command->name == "check") return checkCommand(registry, *command);
        if (command->name == "info") return infoCommand(registry, *command);
        if (command->name == "list") return listCommand(registry, *command);
        if (command->name == "show") return showCommand(registry, *command);
    } catch (const std::bad_alloc&) {
        return reportFailure(toolCannotOpen, "out of memory");
    } catch (const std::exception& e) {
        return reportFailure(toolCannotOpen, std::string("failed: ") + e.what());
    }
    return reportFailure(toolUsage, "unknown command " + command->name);
}

}  // namespace quillon
