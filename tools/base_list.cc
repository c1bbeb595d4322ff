// quillon-base list and show: messages read through the library (quillon::Area), packets
// through the packet reader.
//
// The line of a message (list): its number (as wide as the area's highest), the date and
// time written in ISO form ("2027-01-03 13:35"; the stored texts when they make no date),
// from (18 columns), to (18), subject (30) and the attributes as the short words sysops know
// from their readers (Pvt Cra Rcv Snt Att K/s Loc Frq Rrq Rrc Arq Del, Pnd for a message
// waiting for export; a packet's Trs Orp Hld). A longer field is cut to its column with a
// mark (… on a UTF-8 terminal, ~ otherwise) and never inside a character or a ^X pair; the
// columns are padded with blanks, no tabs, and no blanks end a line. On a terminal narrower
// than the line, the subject gives up columns first (down to 16), then to and from (down to
// 10 each) so that a message stays one line; into a file or a pipe the columns are fixed.
//
// The block of a message (list --long, show): "Message: <number>", then "From:", "To:",
// "Subject:", "Date:", "Time:", "Orig:", "Dest:" and "Attributes:" lines, "Text:", every
// control and text line indented by two blanks, and an empty line. Control characters are
// shown as ^A (0x01), ^M and so on. Other bytes are code page 437: written as they are, or
// as UTF-8 when the locale is a UTF-8 one.
//
// --json writes one JSON object per message and line (UTF-8): {"number", "from", "to",
// "subject", "date", "time", "writtenIso", "orig", "dest", "attributes": [...], "lines":
// [...]}, "date" and "time" as stored, "writtenIso" the ISO 8601 date and time written
// ("2027-01-03T13:35", with ":SS" where the format gives seconds; null when the stored
// texts make no date), the control lines among "lines" in their place, beginning with
// \u0001. A byte of 0x80 or above is the UTF-8 of its code page 437 character (0x81 is
// "ü"), control characters are \u00XX escapes.
//
// A P identifier (list only) names a packet or a directory of *.PKT files, read with the
// packet reader: per packet a header line or object ({"packet", "orig", "dest", "date",
// "password", "productCode", "revision", "capability", "typeTwoPlus"}), then its packed
// messages as above ("date" holds the packed date-time field whole).
//
// A list that cannot read a message goes on after it, and says on standard error which
// messages it skipped and why (exit 4).
#include <quillon/area.h>
#include <quillon/message.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/pkt/packet_reader.h"
#include "formats/pkt/pkt_records.h"
#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/fido_address.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "support/cp437.h"
#include "support/line_splitter.h"
#include "tools/base_tool.h"
#include "tools/base_tool_parts.h"

namespace quillon {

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

namespace {

template <class Range>
std::string jsonArrayOf(const Range& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        out += jsonString(item);
    }
    return out + "]";
}

std::string twoDigits(unsigned value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string jsonArray(const std::vector<std::string>& items) { return jsonArrayOf(items); }
std::string jsonArray(const std::vector<std::string_view>& items) { return jsonArrayOf(items); }

std::string isoDateTime(std::chrono::local_seconds when, char separator, bool withSeconds) {
    using namespace std::chrono;
    const local_days day = floor<days>(when);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{when - day};
    std::string text = std::to_string(static_cast<int>(ymd.year())) + "-" +
                       twoDigits(static_cast<unsigned>(ymd.month())) + "-" +
                       twoDigits(static_cast<unsigned>(ymd.day())) + separator +
                       twoDigits(static_cast<unsigned>(time.hours().count())) + ":" +
                       twoDigits(static_cast<unsigned>(time.minutes().count()));
    if (withSeconds) text += ":" + twoDigits(static_cast<unsigned>(time.seconds().count()));
    return text;
}

namespace {

constexpr std::uint16_t maxLineLength = 255;

// The widths of the columns of a message line.
constexpr std::size_t dateColumns = 16;  // "2027-01-03 13:35"
constexpr std::size_t nameColumns = 18;
constexpr std::size_t subjectColumns = 30;

// The attributes in their order: the words of the block and JSON forms, the short word of
// the line.
struct AttributeName {
    Attribute attribute;
    std::string_view name;
    std::string_view flag;
};

constexpr AttributeName attributeNames[] = {
    {Attribute::privateMail, "private", "Pvt"},
    {Attribute::crash, "crash", "Cra"},
    {Attribute::received, "received", "Rcv"},
    {Attribute::sent, "sent", "Snt"},
    {Attribute::fileAttach, "fileAttach", "Att"},
    {Attribute::killSent, "killSent", "K/s"},
    {Attribute::local, "local", "Loc"},
    {Attribute::fileRequest, "fileRequest", "Frq"},
    {Attribute::receiptRequest, "receiptRequest", "Rrq"},
    {Attribute::isReceipt, "isReceipt", "Rrc"},
    {Attribute::auditRequest, "auditRequest", "Arq"},
    {Attribute::deleted, "deleted", "Del"},
    {Attribute::echoPending, "echoPending", "Pnd"},
};

// What list and show print of a message: its header and its lines, control lines among them.
struct Shown {
    const Message& message;
    std::vector<std::string_view> attributes;
    std::vector<std::string_view> flags;
    std::vector<std::string> lines;
    // The stored time has seconds ("HH:MM:SS"): the ISO forms of JSON show them.
    bool withSeconds = false;
};

bool hasSeconds(std::string_view timeText) {
    return std::count(timeText.begin(), timeText.end(), ':') >= 2;
}

// A message read from an area as a reader of its base is given it: the control lines the
// library took apart from the text go back ahead of it.
Shown shownOf(const Message& m, Format format) {
    const NulBytes nulBytes = format == Format::hudson ? NulBytes::kept : NulBytes::dropped;
    Shown shown{m, {}, {}, m.readerLines(maxLineLength, nulBytes), hasSeconds(m.timeText)};
    for (const AttributeName& a : attributeNames) {
        if (!m.attributes.has(a.attribute)) continue;
        shown.attributes.push_back(a.name);
        shown.flags.push_back(a.flag);
    }
    return shown;
}

void printBlock(const Shown& shown, bool utf8) {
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

void printJson(const Shown& shown) {
    const Message& m = shown.message;
    const std::string written =
        m.written ? jsonString(isoDateTime(*m.written, 'T', shown.withSeconds)) : "null";
    say("{\"number\":" + std::to_string(m.number) + ",\"from\":" + jsonString(m.from) +
        ",\"to\":" + jsonString(m.to) + ",\"subject\":" + jsonString(m.subject) +
        ",\"date\":" + jsonString(m.dateText) + ",\"time\":" + jsonString(m.timeText) +
        ",\"writtenIso\":" + written + ",\"orig\":" + jsonString(formatAddress(m.orig)) +
        ",\"dest\":" + jsonString(formatAddress(m.dest)) + ",\"attributes\":" +
        jsonArray(shown.attributes) + ",\"lines\":" + jsonArray(shown.lines) + "}");
}

// The bytes as the terminal shows them, cut to columns with a mark and padded with blanks to
// them. Every byte takes one column (a code page 437 character, also as UTF-8), a control
// character two (^X); a cut never splits one of them.
std::string column(std::string_view bytes, std::size_t columns, bool utf8) {
    std::vector<std::string> cells;
    std::size_t used = 0;
    for (char c : bytes) {
        cells.push_back(readable(std::string_view(&c, 1), utf8));
        used += cells.back().size() == 2 && cells.back()[0] == '^' ? 2 : 1;
    }
    std::string out;
    std::size_t width = 0;
    if (used <= columns) {
        for (const std::string& cell : cells) out += cell;
        width = used;
    } else {
        for (const std::string& cell : cells) {
            const std::size_t cellColumns = cell.size() == 2 && cell[0] == '^' ? 2 : 1;
            if (width + cellColumns > columns - 1) break;
            out += cell;
            width += cellColumns;
        }
        out += utf8 ? "\xE2\x80\xA6" : "~";  // U+2026 HORIZONTAL ELLIPSIS
        ++width;
    }
    out.append(columns - width, ' ');
    return out;
}

// The columns of from, to and subject on a line.
struct NameColumns {
    std::size_t from = nameColumns;
    std::size_t to = nameColumns;
    std::size_t subject = subjectColumns;
};

// What a line narrowed to a terminal keeps at least, and the flags it leaves room for on
// every line (two words, "Snt Loc"), so that the columns stay one below the other.
constexpr std::size_t narrowSubjectColumns = 16;
constexpr std::size_t narrowNameColumns = 10;
constexpr std::size_t roomForFlags = 7;
// A line with more flags than that room may narrow its subject further, down to this.
constexpr std::size_t narrowestSubjectColumns = 8;

// The width of the terminal standard output goes to; nullopt into a file or a pipe, where
// the line keeps its fixed columns.
std::optional<std::size_t> terminalColumns() {
    static const std::optional<std::size_t> columns = []() -> std::optional<std::size_t> {
        if (!platform::standardOutputIsTerminal()) return std::nullopt;
        const std::optional<int> width = platform::standardOutputColumns();
        if (!width) return std::nullopt;
        return static_cast<std::size_t>(*width);
    }();
    return columns;
}

// The columns of a line that fits a terminal of width columns: the subject gives up columns
// first, down to narrowSubjectColumns, then to and from in turn, down to narrowNameColumns,
// then the subject again, down to narrowestSubjectColumns; number, date and flags stay whole.
// A terminal narrower than that gets the narrowest line.
NameColumns fitted(std::size_t width, std::size_t numberColumns, std::size_t flagsColumns) {
    NameColumns c;
    const std::size_t line = numberColumns + 2 + dateColumns + 2 + c.from + 2 + c.to + 2 +
                             c.subject + 2 + std::max(flagsColumns, roomForFlags);
    std::size_t excess = line > width ? line - width : 0;
    const std::size_t fromSubject = std::min(excess, c.subject - narrowSubjectColumns);
    c.subject -= fromSubject;
    excess -= fromSubject;
    while (excess > 0 && (c.from > narrowNameColumns || c.to > narrowNameColumns)) {
        std::size_t& wider = c.to >= c.from ? c.to : c.from;
        --wider;
        --excess;
    }
    c.subject -= std::min(excess, c.subject - narrowestSubjectColumns);
    return c;
}

void printLine(const Shown& shown, std::size_t numberColumns, bool utf8) {
    const Message& m = shown.message;
    std::string number = std::to_string(m.number);
    if (number.size() < numberColumns) number.insert(0, numberColumns - number.size(), ' ');
    std::string flags;
    for (std::string_view flag : shown.flags) {
        if (!flags.empty()) flags += ' ';
        flags += flag;
    }
    const std::optional<std::size_t> width = terminalColumns();
    const NameColumns columns = width ? fitted(*width, number.size(), flags.size()) : NameColumns{};
    const std::string date = m.written ? isoDateTime(*m.written, ' ', false)
                                       : column(m.dateText + " " + m.timeText, dateColumns, utf8);
    std::string line = number + "  " + date + "  " + column(m.from, columns.from, utf8) + "  " +
                       column(m.to, columns.to, utf8) + "  " +
                       column(m.subject, columns.subject, utf8);
    line += "  " + flags;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    say(line);
}

enum class Form { line, block, json };

Form formOf(const Command& c) {
    if (c.json) return Form::json;
    return c.longForm || c.name == "show" ? Form::block : Form::line;
}

void printMessage(const Shown& shown, Form form, std::size_t numberColumns) {
    switch (form) {
        case Form::json:
            printJson(shown);
            break;
        case Form::block:
            printBlock(shown, platform::localeIsUtf8());
            break;
        case Form::line:
            printLine(shown, numberColumns, platform::localeIsUtf8());
            break;
    }
}

std::size_t digitsOf(std::int64_t number) {
    return std::to_string(std::max<std::int64_t>(number, 0)).size();
}

// Packets (P areas): the header and every packed message of one packet, or of every *.PKT
// of a directory in name order, through the packet reader.

struct AttributeBit {
    std::uint16_t mask;
    std::string_view name;
    std::string_view flag;
};

constexpr AttributeBit packedAttributes[] = {
    {pkt::attribute::isPrivate, "private", "Pvt"},
    {pkt::attribute::crash, "crash", "Cra"},
    {pkt::attribute::received, "received", "Rcv"},
    {pkt::attribute::sent, "sent", "Snt"},
    {pkt::attribute::fileAttach, "fileAttach", "Att"},
    {0x0020, "inTransit", "Trs"},
    {0x0040, "orphan", "Orp"},
    {pkt::attribute::killSent, "killSent", "K/s"},
    {pkt::attribute::local, "local", "Loc"},
    {0x0200, "hold", "Hld"},
    {pkt::attribute::fileRequest, "fileRequest", "Frq"},
    {pkt::attribute::receiptRequest, "receiptRequest", "Rrq"},
    {0x2000, "isReceipt", "Rrc"},
    {pkt::attribute::auditRequest, "auditRequest", "Arq"},
};

// A packed message's "DD Mon YY  HH:MM:SS" (a two-digit year below 80 is 20YY); nullopt
// for a field of another layout.
std::optional<std::chrono::local_seconds> packedWritten(std::string_view field) {
    using namespace std::chrono;
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (field.size() < 19 || field[2] != ' ' || field[6] != ' ' || field[9] != ' ' ||
        field[10] != ' ' || field[13] != ':' || field[16] != ':') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at) -> int {
        const char a = field[at] == ' ' ? '0' : field[at];
        const char b = field[at + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
        return (a - '0') * 10 + (b - '0');
    };
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i) {
        if (field.substr(3, 3) == months[i]) month = i + 1;
    }
    const int dd = number(0), yy = number(7), hh = number(11), mi = number(14), ss = number(17);
    if (month == 0 || dd < 0 || yy < 0 || hh < 0 || mi < 0 || ss < 0) return std::nullopt;
    const year_month_day ymd{year{yy < 80 ? 2000 + yy : 1900 + yy}, std::chrono::month{month},
                             day{static_cast<unsigned>(dd)}};
    if (!ymd.ok() || hh > 23 || mi > 59 || ss > 59) return std::nullopt;
    return local_days{ymd} + hours{hh} + minutes{mi} + std::chrono::seconds{ss};
}

// A packed message as the library's value, with the names of its packed attribute bits
// (a packet has bits no base keeps) and its lines as stored.
void printPacked(const pkt::PackedMessage& packed, std::int32_t number, Form form) {
    Message m;
    m.number = number;
    m.from = packed.fromName;
    m.to = packed.toName;
    m.subject = packed.subject;
    m.dateText = packed.dateTime;  // the packed "DD Mon YY  HH:MM:SS" field whole
    m.written = packedWritten(packed.dateTime);
    m.orig = packed.orig;
    m.dest = packed.dest;
    Shown shown{m, {}, {}, splitLines(packed.text, storedTextRules), true};
    for (const AttributeBit& bit : packedAttributes) {
        if ((packed.attributes & bit.mask) == 0) continue;
        shown.attributes.push_back(bit.name);
        shown.flags.push_back(bit.flag);
    }
    printMessage(shown, form, 3);
}

std::string hex4(std::uint16_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0x0F];
    return text;
}

void printPacketHeader(const std::string& name, const pkt::PacketHeader& h, Form form) {
    // The header's month counts from 0 (January).
    const std::string date = std::to_string(h.year) + "-" + twoDigits(h.month + 1u) + "-" +
                             twoDigits(h.day) + " " + twoDigits(h.hour) + ":" +
                             twoDigits(h.minute) + ":" + twoDigits(h.second);
    const std::string revision =
        std::to_string(h.revisionMajor) + "." + std::to_string(h.revisionMinor);
    if (form == Form::json) {
        say("{\"packet\":" + jsonString(name) + ",\"orig\":" + jsonString(formatAddress(h.orig)) +
            ",\"dest\":" + jsonString(formatAddress(h.dest)) + ",\"date\":" + jsonString(date) +
            ",\"password\":" + jsonString(h.password) + ",\"productCode\":" +
            std::to_string(h.productCode) + ",\"revision\":" + jsonString(revision) +
            ",\"capability\":" + std::to_string(h.capability) +
            ",\"typeTwoPlus\":" + (h.isTypeTwoPlus() ? "true" : "false") + "}");
        return;
    }
    const bool utf8 = platform::localeIsUtf8();
    if (form == Form::line) {
        say("Packet " + name + "  " + formatAddress(h.orig) + " -> " + formatAddress(h.dest) +
            "  " + date + (h.isTypeTwoPlus() ? "  type 2+" : "  type 2") +
            (h.password.empty() ? "" : "  password " + readable(h.password, utf8)));
        return;
    }
    say("Packet: " + name);
    say("Orig: " + formatAddress(h.orig));
    say("Dest: " + formatAddress(h.dest));
    say("Date: " + date);
    say("Password: " + readable(h.password, utf8));
    say("Product: " + hex4(h.productCode) + " " + revision);
    say("Capability: " + hex4(h.capability) + (h.isTypeTwoPlus() ? " (type 2+)" : ""));
    say("");
}

// Lists one packet; false after saying why it could not be read to its end.
bool listPacket(const std::string& name, Form form) {
    pkt::PacketReader reader;
    if (const ErrorCode e = reader.open(name); e != ErrorCode::none) {
        reportFailure(toolCannotOpen, "cannot read packet " + name + ": " + failureText({e, {}}));
        return false;
    }
    printPacketHeader(name, reader.header(), form);
    pkt::PackedMessage packed;
    std::int32_t number = 0;
    while (reader.next(packed)) printPacked(packed, ++number, form);
    const ErrorCode ended = reader.error();
    reader.close();
    if (ended != ErrorCode::none) {
        reportFailure(toolCannotOpen,
                      "packet " + name + " ends without its end mark or is damaged after " +
                          std::to_string(number) + " messages: " + failureText({ended, {}}));
        return false;
    }
    return true;
}

int listPackets(const AreaId& id, const Command& c) {
    const std::string path(id.afterLetter());
    const Result<platform::FileInfo> info = platform::queryFile(path);
    if (!info) {
        return reportFailure(toolCannotOpen,
                             "cannot open " + path + ": " + failureText({info.error(), {}}));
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
    for (const std::string& packet : packets) whole = listPacket(packet, formOf(c)) && whole;
    return whole ? toolOk : toolCannotOpen;
}

// Opens the area read-only through the library; nullopt after saying why it would not open
// (as openReadable does for the engine).
std::optional<Area> openAreaForReading(const std::optional<AreaId>& id, int& exitCode) {
    exitCode = toolCannotOpen;
    if (!id) return std::nullopt;
    if (!id->format().canRead) {
        exitCode = reportFailure(toolNotAvailable,
                                 std::string(id->format().name) + " areas cannot be read back");
        return std::nullopt;
    }
    Expected<Area> area = Area::open(id->text(), Area::readOnly);
    if (!area) {
        reportFailure(toolCannotOpen, "cannot open area " + id->text() + ": " +
                                          area.error().message());
        return std::nullopt;
    }
    return std::move(*area);
}

// A read failure that ended a walk: the base could not be read to its end.
int walkFailed(const Command& c, const Error& error) {
    return reportFailure(toolCannotOpen, "cannot read area " + c.areaId + ": " +
                                             error.message());
}

// What the walk passes over after a message it could not read: the engine's seek from
// `from` finds that message, named when its header still gives its number (0 when not), and
// when it is not named, every message after it that is not named either, up to the next one
// whose header names it, where the walk goes on (resumeAt; nullopt when none is left). No
// message at all when the seek finds none from there.
struct PassedOver {
    std::vector<std::int32_t> numbers;
    std::optional<std::int32_t> resumeAt;
};

PassedOver passOver(const AreaId& id, std::int32_t from) {
    PassedOver passed;
    AreaHandle handle;
    if (!openArea(handle, id, BaseAccess::readOnly)) return passed;
    MessageBase& base = handle.get();
    base.seekFirst(from);
    if (base.seekFound()) {
        base.readHeader();
        const std::int32_t first = base.getMsgNum();
        if (first >= from) {
            passed.numbers.push_back(first);
            if (first < 0x7FFFFFFF) passed.resumeAt = first + 1;
        } else {
            passed.numbers.push_back(0);
            for (base.seekNext(); base.seekFound(); base.seekNext()) {
                base.readHeader();
                if (base.getMsgNum() > from) {
                    passed.resumeAt = base.getMsgNum();
                    break;
                }
                passed.numbers.push_back(0);
            }
        }
    }
    (void)closeArea(handle);
    return passed;
}

struct Unreadable {
    std::int32_t number = 0;  // 0: its header gives none
    std::int32_t after = 0;   // the number of the last message shown before it
    std::string reason;
};

// "message 12", or for one whose header gives no number "a message after number 11".
std::string messageText(const Unreadable& u) {
    if (u.number != 0) return "message " + std::to_string(u.number);
    return u.after == 0 ? std::string("a message before the first shown")
                        : "a message after number " + std::to_string(u.after);
}

// Says which messages list skipped and why, and, when the walk could not go on, after which
// message it stopped; the exit code.
int reportSkipped(const Command& c, const std::vector<Unreadable>& skipped,
                  const std::optional<std::string>& stopped, std::int32_t last) {
    std::string text =
        std::to_string(skipped.size()) + (skipped.size() == 1 ? " message" : " messages") + " of " +
        c.areaId + " could not be read and " + (skipped.size() == 1 ? "was" : "were") + " skipped";
    if (stopped) {
        text += "; the messages after " +
                (last == 0 ? std::string("the start") : "number " + std::to_string(last)) +
                " could not be reached: " + *stopped;
    }
    if (c.json) {
        std::string list = "[";
        for (const Unreadable& u : skipped) {
            if (list.size() > 1) list += ',';
            list += "{\"number\":" + (u.number == 0 ? "null" : std::to_string(u.number)) +
                    ",\"after\":" + std::to_string(u.after) +
                    ",\"reason\":" + jsonString(u.reason) + "}";
        }
        std::string extra =
            ",\"skipped\":" + std::to_string(skipped.size()) + ",\"unreadable\":" + list + "]";
        if (stopped) extra += ",\"stoppedAfter\":" + std::to_string(last);
        return reportFailure(toolRefused, text, extra);
    }
    for (const Unreadable& u : skipped) {
        reportFailure(toolRefused,
                      messageText(u) + " of " + c.areaId + " cannot be read: " + u.reason);
    }
    return reportFailure(toolRefused, text);
}

}  // namespace

// Every message the base holds, the deleted ones a format keeps among them. A message that
// cannot be read is skipped: the walk stops at it, the engine names it, and a walk on a
// fresh open goes on after it (the engine keeps its last failure, which would hide a second
// failure of the same kind in the same file).
int listCommand(const FormatRegistry& registry, const Command& c) {
    const std::optional<AreaId> id = areaOf(registry, c.areaId);
    if (id && id->format().writesPackets) return listPackets(*id, c);
    int exitCode = toolOk;
    std::optional<Area> area = openAreaForReading(id, exitCode);
    if (!area) return exitCode;
    const Form form = formOf(c);
    const std::size_t numberColumns = digitsOf(area->highestNumber());
    std::vector<Unreadable> skipped;
    std::optional<std::string> stopped;
    std::int32_t from = 1;
    std::int32_t last = 0;
    for (;;) {
        bool shownAny = false;
        MessageRange range = area->messagesWithDeleted(from);
        for (const Message& m : range) {
            printMessage(shownOf(m, area->format()), form, numberColumns);
            last = m.number;
            shownAny = true;
        }
        if (!range.error().isFailure()) break;
        const std::string reason = range.error().message();
        if (shownAny) {
            // The walk read messages before it failed: the next one is tried again on its
            // own, so that a failure of the seek past the last one costs no message.
            from = last + 1;
        } else {
            const PassedOver passed = passOver(*id, from);
            if (passed.numbers.empty()) {
                stopped = reason;
                break;
            }
            for (std::int32_t number : passed.numbers) skipped.push_back({number, last, reason});
            if (!passed.resumeAt) break;
            from = *passed.resumeAt;
        }
        Expected<Area> reopened = Area::open(id->text(), Area::readOnly);
        if (!reopened) {
            stopped = reopened.error().message();
            break;
        }
        area = std::move(*reopened);
    }
    if (skipped.empty() && !stopped) return toolOk;
    return reportSkipped(c, skipped, stopped, last);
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
    if (found) printMessage(shownOf(*first, area->format()), formOf(c), 0);
    if (!found) {
        return reportFailure(toolRefused,
                             "area " + c.areaId + " has no message " + std::to_string(*c.number));
    }
    return toolOk;
}

}  // namespace quillon
