// quillon-base's commands. list and show open the area read-only through the library
// (quillon::Area) and read its messages as quillon::Message values; create, check and info,
// which the library has no operation for, open the base read-only (BaseAccess::readOnly)
// through the factory and use the MessageBase contract. Looking at a base never makes or
// changes a file.
//
// Plain output of a message: "Message: <number>", then "From:", "To:", "Subject:", "Date:",
// "Time:", "Orig:", "Dest:" and "Attributes:" lines, "Text:", every control and text line
// indented by two blanks, and an empty line. Control characters are shown as ^A (0x01), ^M
// and so on. Other bytes are code page 437: written as they are, or as UTF-8 when the
// locale is a UTF-8 one.
//
// --json writes one JSON object per message and line (UTF-8): {"number", "from", "to",
// "subject", "date", "time", "orig", "dest", "attributes": [...], "lines": [...]}, the
// control lines among "lines" in their place, beginning with \u0001. A byte of 0x80 or
// above is the UTF-8 of its code page 437 character (0x81 is "ü"), control characters are
// \u00XX escapes.
//
// A P identifier (list only) names a packet or a directory of *.PKT files, read with the
// packet reader: per packet a header line or object ({"packet", "orig", "dest", "date",
// "password", "productCode", "revision", "capability", "typeTwoPlus"}), then its packed
// messages as above ("date" holds the packed date-time field whole).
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
#include <utility>
#include <vector>

#include "formats/pkt/packet_reader.h"
#include "formats/pkt/pkt_records.h"
#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/fido_address.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "support/cp437.h"
#include "support/dos_time.h"
#include "support/line_splitter.h"

namespace quillon {
namespace {

constexpr std::uint8_t plainColour = 7;
constexpr std::uint16_t maxLineLength = 255;
constexpr std::string_view toolVersion = "quillon-base (Quillon) 1.11";

constexpr std::string_view usageText[] = {
    "usage: quillon-base COMMAND AREA-ID [options]",
    "",
    "  create AREA-ID [--max-messages N] [--days N]",
    "                        make an empty base (never over an existing one); Squish keeps",
    "                        the maximum number of messages and the days to keep",
    "  check AREA-ID         read-only structural check: one line per fault",
    "  info AREA-ID          message count, highest number, size and last change",
    "  list AREA-ID          every message with its header and text",
    "  show AREA-ID N        message number N with its control lines",
    "",
    "  --json                JSON lines in UTF-8 (check, info, list, show)",
    "  --help, -h            this text;  --version  the name and version",
    "",
    "AREA-ID is a message area identifier as quillon takes it: J<path/base> (JAM),",
    "S<path/base> (Squish), H<3-digit board><path> (Hudson), E<4-digit board><path> (Ezycom),",
    "F<path> (Fido *.MSG); list also takes P<packet or directory of packets>.",
    "",
    "Exit codes: 0 done; 1 usage; 2 the area cannot be opened or created; 3 the format cannot",
    "do this; 4 the base exists (create), faults found (check), no such message (show).",
};

void say(std::string_view line) { platform::writeConsoleLine(line, plainColour); }

// The program's name in its own messages: quillon-base, or quillon-dump for the alias.
std::string programName = "quillon-base";

// "<program>: text", the form of every complaint.
void complain(std::string_view text) { say(programName + ": " + std::string(text)); }

// The attribute names of the plain and JSON output, in their order.
constexpr std::pair<Attribute, std::string_view> attributeNames[] = {
    {Attribute::privateMail, "private"},
    {Attribute::crash, "crash"},
    {Attribute::received, "received"},
    {Attribute::sent, "sent"},
    {Attribute::fileAttach, "fileAttach"},
    {Attribute::killSent, "killSent"},
    {Attribute::local, "local"},
    {Attribute::fileRequest, "fileRequest"},
    {Attribute::receiptRequest, "receiptRequest"},
    {Attribute::isReceipt, "isReceipt"},
    {Attribute::auditRequest, "auditRequest"},
    {Attribute::deleted, "deleted"},
    {Attribute::echoPending, "echoPending"},
};

std::vector<std::string_view> namesOf(Attributes attributes) {
    std::vector<std::string_view> names;
    for (const auto& [attribute, name] : attributeNames) {
        if (attributes.has(attribute)) names.push_back(name);
    }
    return names;
}

// What list and show print of a message: its header and its lines, control lines among them.
struct Shown {
    const Message& message;
    std::vector<std::string_view> attributes;
    std::vector<std::string> lines;
};

// A message read from an area as a reader of its base is given it: the control lines the
// library took apart from the text go back ahead of it.
Shown shownOf(const Message& m, Format format) {
    const NulBytes nulBytes = format == Format::hudson ? NulBytes::kept : NulBytes::dropped;
    return {m, namesOf(m.attributes), m.readerLines(maxLineLength, nulBytes)};
}

// Control characters as ^X; the rest as stored, or as UTF-8 for a UTF-8 terminal.
std::string readable(std::string_view bytes, bool utf8) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20) {
            out += '^';
            out += static_cast<char>(b + 0x40);
        } else if (b == 0x7F) {
            out += "^?";
        } else if (b >= 0x80 && utf8) {
            appendUtf8(out, cp437ToUnicode(b));
        } else {
            out += c;
        }
    }
    return out;
}

void printPlain(const Shown& shown, bool utf8) {
    const Message& m = shown.message;
    say("Message: " + std::to_string(m.number));
    say("From: " + readable(m.from, utf8));
    say("To: " + readable(m.to, utf8));
    say("Subject: " + readable(m.subject, utf8));
    say("Date: " + readable(m.dateText, utf8));
    say("Time: " + readable(m.timeText, utf8));
    say("Orig: " + formatAddress(m.orig));
    say("Dest: " + formatAddress(m.dest));
    std::string attributes = "Attributes:";
    for (std::string_view name : shown.attributes) {
        attributes += ' ';
        attributes += name;
    }
    say(attributes);
    say("Text:");
    for (const std::string& line : shown.lines) say("  " + readable(line, utf8));
    say("");
}

// A JSON string of code-page-437 bytes, as UTF-8.
std::string jsonString(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            appendUtf8(out, cp437ToUnicode(b));
        }
    }
    return out + "\"";
}

template <class Range>
std::string jsonArray(const Range& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        out += jsonString(item);
    }
    return out + "]";
}

void printJson(const Shown& shown) {
    const Message& m = shown.message;
    say("{\"number\":" + std::to_string(m.number) + ",\"from\":" + jsonString(m.from) +
        ",\"to\":" + jsonString(m.to) + ",\"subject\":" + jsonString(m.subject) +
        ",\"date\":" + jsonString(m.dateText) + ",\"time\":" + jsonString(m.timeText) +
        ",\"orig\":" + jsonString(formatAddress(m.orig)) +
        ",\"dest\":" + jsonString(formatAddress(m.dest)) +
        ",\"attributes\":" + jsonArray(shown.attributes) +
        ",\"lines\":" + jsonArray(shown.lines) + "}");
}

void printMessage(const Shown& shown, bool json) {
    if (json) {
        printJson(shown);
    } else {
        printPlain(shown, platform::localeIsUtf8());
    }
}

// The parsed command line.
struct Command {
    std::string name;
    std::string areaId;
    std::optional<std::int32_t> number;  // show
    std::uint16_t maxMessages = 0;       // create
    std::uint16_t daysToKeep = 0;
    bool json = false;
};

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

// The failure in the system's words, with its file and what keeps it from being used.
std::string failureText(const BaseFailure& failure) {
    return Error(failure.code, failure.file, 0, failure.systemError).message();
}

// The identifier read, or nullopt after saying that no format has its letter.
std::optional<AreaId> areaOf(const FormatRegistry& registry, const std::string& areaId) {
    std::optional<AreaId> id = AreaId::parse(registry, areaId);
    if (!id) complain("no message base format has the letter of " + areaId);
    return id;
}

// Opens the area read-only; false after saying why it would not open.
bool openForReading(AreaHandle& area, const AreaId& id) {
    BaseFailure failure;
    if (openArea(area, id, BaseAccess::readOnly, &failure)) return true;
    complain("cannot open area " + id.text() + ": " + failureText(failure));
    return false;
}

int createCommand(const FormatRegistry& registry, const Command& c) {
    const std::optional<AreaId> id = areaOf(registry, c.areaId);
    if (!id) return toolCannotOpen;
    const FormatEntry* format = &id->format();
    if (format->canRead) {
        // A base that opens is there; creating would overwrite it.
        AreaHandle existing;
        if (openArea(existing, *id, BaseAccess::readOnly)) {
            (void)closeArea(existing);
            complain("area " + c.areaId + " already exists; nothing was changed");
            return toolRefused;
        }
    }
    AreaHandle area;
    if (!createArea(area, *id)) {
        complain("cannot make a " + std::string(format->name) + " object for " + c.areaId);
        return toolCannotOpen;
    }
    // A base that does not open may still have files (a damaged one): the format knows.
    if (area.get().baseExists()) {
        destroyArea(area);
        complain("area " + c.areaId + " already exists; nothing was changed");
        return toolRefused;
    }
    const ErrorCode made = area.get().createBase(c.maxMessages, c.daysToKeep);
    BaseFailure failure = area.get().lastFailure();
    destroyArea(area);
    if (made == ErrorCode::fileExists) {
        complain("area " + c.areaId + " already exists (" + failure.file +
                 "); nothing was changed");
        return toolRefused;
    }
    if (made != ErrorCode::none) {
        if (!failure.isFailure()) failure.code = made;
        complain("cannot create area " + c.areaId + ": " + failureText(failure));
        return toolCannotOpen;
    }
    // A format without files of its own (packets), or one whose create makes nothing yet,
    // leaves a base that still does not open.
    AreaHandle check;
    if (!format->canRead || !openArea(check, *id, BaseAccess::readOnly)) {
        complain("create is not available for " + std::string(format->name) +
                 " areas in this build (nothing was made for " + c.areaId + ")");
        return toolNotAvailable;
    }
    (void)closeArea(check);
    say("Created " + std::string(format->name) + " area " + c.areaId);
    return toolOk;
}

// Opens for a reading command; nullopt when it is open, else the exit code.
std::optional<int> openReadable(AreaHandle& area, const std::optional<AreaId>& id) {
    if (!id) return toolCannotOpen;
    if (!id->format().canRead) {
        complain("" + std::string(id->format().name) + " areas cannot be read back");
        return toolNotAvailable;
    }
    if (!openForReading(area, *id)) return toolCannotOpen;
    return std::nullopt;
}

std::optional<int> openReadable(AreaHandle& area, const FormatRegistry& registry,
                                const Command& c) {
    return openReadable(area, areaOf(registry, c.areaId));
}

int checkCommand(const FormatRegistry& registry, const Command& c) {
    AreaHandle area;
    if (const std::optional<int> ended = openReadable(area, registry, c)) return *ended;
    std::vector<std::string> faults;
    const ErrorCode checked = area.get().checkBase(faults);
    const BaseFailure failure = area.get().lastFailure();
    (void)closeArea(area);
    if (checked == ErrorCode::invalidFunction) {
        complain("check is not available for this format (" + c.areaId + ")");
        return toolNotAvailable;
    }
    if (checked != ErrorCode::none) {
        complain("the check of " + c.areaId + " could not read the base: " +
                 failureText(failure.code == checked ? failure : BaseFailure{checked, {}}));
        return toolCannotOpen;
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

std::string twoDigits(unsigned value) { return (value < 10 ? "0" : "") + std::to_string(value); }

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

int infoCommand(const FormatRegistry& registry, const Command& c) {
    AreaHandle area;
    if (const std::optional<int> ended = openReadable(area, registry, c)) return *ended;
    MessageBase& base = area.get();
    std::int32_t count = 0;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) ++count;
    const std::int32_t highest = base.getHighMsgNum();
    std::vector<FileFacts> files;
    for (const std::string& name : base.baseFiles()) {
        const Result<platform::FileInfo> info = platform::queryFile(name);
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
    const bool known = !files.empty();
    if (c.json) {
        std::string fileList = "[";
        for (const FileFacts& f : files) {
            if (fileList.size() > 1) fileList += ',';
            fileList += "{\"name\":" + jsonString(f.name) + ",\"size\":" + std::to_string(f.size) +
                        ",\"lastChange\":" + jsonString(formatPacked(f.packedTime)) + "}";
        }
        fileList += "]";
        say("{\"area\":" + jsonString(c.areaId) + ",\"messages\":" + std::to_string(count) +
            ",\"highest\":" + std::to_string(highest) +
            ",\"size\":" + (known ? std::to_string(size) : "null") + ",\"lastChange\":" +
            (known ? jsonString(formatPacked(newest)) : "null") + ",\"files\":" + fileList + "}");
        return toolOk;
    }
    say("Area: " + c.areaId);
    say("Messages: " + std::to_string(count));
    say("Highest number: " + std::to_string(highest));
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

// Packets (P areas): the header and every packed message of one packet, or of every *.PKT
// of a directory in name order, through the packet reader.

struct AttributeBit {
    std::uint16_t mask;
    std::string_view name;
};

constexpr AttributeBit packedAttributes[] = {
    {pkt::attribute::isPrivate, "private"},
    {pkt::attribute::crash, "crash"},
    {pkt::attribute::received, "received"},
    {pkt::attribute::sent, "sent"},
    {pkt::attribute::fileAttach, "fileAttach"},
    {0x0020, "inTransit"},
    {0x0040, "orphan"},
    {pkt::attribute::killSent, "killSent"},
    {pkt::attribute::local, "local"},
    {0x0200, "hold"},
    {pkt::attribute::fileRequest, "fileRequest"},
    {pkt::attribute::receiptRequest, "receiptRequest"},
    {0x2000, "isReceipt"},
    {pkt::attribute::auditRequest, "auditRequest"},
};

// A packed message as the library's value, with the names of its packed attribute bits
// (a packet has bits no base keeps) and its lines as stored.
void printPacked(const pkt::PackedMessage& packed, std::int32_t number, bool json) {
    Message m;
    m.number = number;
    m.from = packed.fromName;
    m.to = packed.toName;
    m.subject = packed.subject;
    m.dateText = packed.dateTime;  // the packed "DD Mon YY  HH:MM:SS" field whole
    m.orig = packed.orig;
    m.dest = packed.dest;
    Shown shown{m, {}, splitLines(packed.text, storedTextRules)};
    for (const AttributeBit& bit : packedAttributes) {
        if ((packed.attributes & bit.mask) != 0) shown.attributes.push_back(bit.name);
    }
    printMessage(shown, json);
}

std::string hex4(std::uint16_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0x0F];
    return text;
}

void printPacketHeader(const std::string& name, const pkt::PacketHeader& h, bool json) {
    // The header's month counts from 0 (January).
    const std::string date = std::to_string(h.year) + "-" + twoDigits(h.month + 1u) + "-" +
                             twoDigits(h.day) + " " + twoDigits(h.hour) + ":" +
                             twoDigits(h.minute) + ":" + twoDigits(h.second);
    const std::string revision =
        std::to_string(h.revisionMajor) + "." + std::to_string(h.revisionMinor);
    if (json) {
        say("{\"packet\":" + jsonString(name) + ",\"orig\":" + jsonString(formatAddress(h.orig)) +
            ",\"dest\":" + jsonString(formatAddress(h.dest)) + ",\"date\":" + jsonString(date) +
            ",\"password\":" + jsonString(h.password) + ",\"productCode\":" +
            std::to_string(h.productCode) + ",\"revision\":" + jsonString(revision) +
            ",\"capability\":" + std::to_string(h.capability) +
            ",\"typeTwoPlus\":" + (h.isTypeTwoPlus() ? "true" : "false") + "}");
        return;
    }
    say("Packet: " + name);
    say("Orig: " + formatAddress(h.orig));
    say("Dest: " + formatAddress(h.dest));
    say("Date: " + date);
    say("Password: " + readable(h.password, platform::localeIsUtf8()));
    say("Product: " + hex4(h.productCode) + " " + revision);
    say("Capability: " + hex4(h.capability) + (h.isTypeTwoPlus() ? " (type 2+)" : ""));
    say("");
}

// Lists one packet; false after saying why it could not be read to its end.
bool listPacket(const std::string& name, bool json) {
    pkt::PacketReader reader;
    if (const ErrorCode e = reader.open(name); e != ErrorCode::none) {
        complain("cannot read packet " + name + ": " + failureText({e, {}}));
        return false;
    }
    printPacketHeader(name, reader.header(), json);
    pkt::PackedMessage packed;
    std::int32_t number = 0;
    while (reader.next(packed)) printPacked(packed, ++number, json);
    const ErrorCode ended = reader.error();
    reader.close();
    if (ended != ErrorCode::none) {
        complain("packet " + name + " ends without its end mark or is damaged after " +
                 std::to_string(number) + " messages: " + failureText({ended, {}}));
        return false;
    }
    return true;
}

int listPackets(const AreaId& id, const Command& c) {
    const std::string path(id.afterLetter());
    const Result<platform::FileInfo> info = platform::queryFile(path);
    if (!info) {
        complain("cannot open " + path + ": " + failureText({info.error(), {}}));
        return toolCannotOpen;
    }
    std::vector<std::string> packets;
    if ((info->attributes & platform::attr::directory) == 0) {
        packets.push_back(path);
    } else {
        const std::string directory = path.ends_with('/') ? path : path + "/";
        const Result<std::vector<platform::FindEntry>> found =
            platform::findFiles(directory + "*.PKT", 0);
        if (found) {
            for (const platform::FindEntry& entry : *found)
                packets.push_back(directory + entry.name);
        }
    }
    bool whole = true;
    for (const std::string& packet : packets) whole = listPacket(packet, c.json) && whole;
    return whole ? toolOk : toolCannotOpen;
}

// Opens the area read-only through the library; nullopt after saying why it would not open
// (as openReadable does for the engine).
std::optional<Area> openAreaForReading(const std::optional<AreaId>& id, int& exitCode) {
    exitCode = toolCannotOpen;
    if (!id) return std::nullopt;
    if (!id->format().canRead) {
        complain("" + std::string(id->format().name) + " areas cannot be read back");
        exitCode = toolNotAvailable;
        return std::nullopt;
    }
    Expected<Area> area = Area::open(id->text(), Area::readOnly);
    if (!area) {
        complain("cannot open area " + id->text() + ": " +
                 failureText({area.error().code(), area.error().file()}));
        return std::nullopt;
    }
    return std::move(*area);
}

// A read failure that ended a walk: the base could not be read to its end.
int walkFailed(const Command& c, const Error& error) {
    complain("cannot read area " + c.areaId + ": " + failureText({error.code(), error.file()}));
    return toolCannotOpen;
}

// Every message the base holds, the deleted ones a format keeps among them.
int listCommand(const FormatRegistry& registry, const Command& c) {
    const std::optional<AreaId> id = areaOf(registry, c.areaId);
    if (id && id->format().writesPackets) return listPackets(*id, c);
    int exitCode = toolOk;
    std::optional<Area> area = openAreaForReading(id, exitCode);
    if (!area) return exitCode;
    for (const Message& m : area->messagesWithDeleted()) {
        printMessage(shownOf(m, area->format()), c.json);
    }
    if (area->walkError().isFailure()) return walkFailed(c, area->walkError());
    return toolOk;
}

int showCommand(const FormatRegistry& registry, const Command& c) {
    int exitCode = toolOk;
    std::optional<Area> area = openAreaForReading(areaOf(registry, c.areaId), exitCode);
    if (!area) return exitCode;
    // The walk finds the first message from the number on; only that number itself counts
    // (a deleted one a format keeps is shown too, as list shows it).
    MessageRange from = area->messagesWithDeleted(*c.number);
    const auto first = from.begin();
    if (from.error().isFailure()) return walkFailed(c, from.error());
    const bool found = first != from.end() && first->number == *c.number;
    if (found) printMessage(shownOf(*first, area->format()), c.json);
    if (!found) {
        complain("area " + c.areaId + " has no message " + std::to_string(*c.number));
        return toolRefused;
    }
    return toolOk;
}

}  // namespace

int runBaseTool(const std::vector<std::string>& args, std::string_view program) {
    programName = std::string(program);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            for (std::string_view line : usageText) say(line);
            return toolOk;
        }
        if (arg == "--version") {
            say(toolVersion);
            return toolOk;
        }
    }
    const std::optional<Command> command = parseCommand(args);
    if (!command) {
        say(usageText[0]);
        say("       quillon-base --help for the commands");
        return toolUsage;
    }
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
        complain("out of memory");
        return toolCannotOpen;
    } catch (const std::exception& e) {
        complain(std::string("failed: ") + e.what());
        return toolCannotOpen;
    }
    complain("unknown command " + command->name);
    return toolUsage;
}

}  // namespace quillon
