// quillon-dump AREA-ID [--json]: lists every message of an area through the reading side of
// the MessageBase contract.
//
// Plain output, per message: "Message: <number>", then "From:", "To:", "Subject:", "Date:",
// "Time:", "Orig:", "Dest:" and "Attributes:" lines, "Text:", every control and text line
// indented by two blanks, and an empty line. Control characters are shown as ^A (0x01),
// ^M and so on; other bytes are written as they are (code page 437).
//
// --json prints one JSON object per message and line: {"number", "from", "to", "subject",
// "date", "time", "orig", "dest", "attributes": [...], "lines": [...]}, the control lines
// among "lines" in their place, beginning with \u0001. The output is plain ASCII: a byte of
// 0x80 or above is written as \u00XX with XX the byte's value, so a reader recovers the
// code page 437 bytes by taking each code point as one byte.
//
// Exit codes: 0 the area was listed; 1 usage; 2 the area cannot be opened (no format has its
// letter, or the base does not open); 3 the area's format cannot be read back.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/fido_address.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "platform/console.h"

namespace quillon {
namespace {

constexpr int exitListed = 0;
constexpr int exitUsage = 1;
constexpr int exitCannotOpen = 2;
constexpr int exitCannotRead = 3;

constexpr std::uint8_t plainColour = 7;
constexpr std::uint16_t maxLineLength = 255;

struct Message {
    std::int32_t number = 0;
    std::string from, to, subject, date, time;
    FidoAddress orig, dest;
    std::vector<std::string_view> attributes;
    std::vector<std::string> lines;
};

void say(std::string_view line) { platform::writeConsoleLine(line, plainColour); }

std::vector<std::string_view> attributeNames(MessageBase& base) {
    const std::pair<bool, std::string_view> attributes[] = {
        {base.isPrivate(), "private"},
        {base.isCrash(), "crash"},
        {base.isReceived(), "received"},
        {base.isSent(), "sent"},
        {base.isFileAttach(), "fileAttach"},
        {base.isKillSent(), "killSent"},
        {base.isLocal(), "local"},
        {base.isFileRequest(), "fileRequest"},
        {base.isReceiptRequest(), "receiptRequest"},
        {base.isReceipt(), "isReceipt"},
        {base.isAuditRequest(), "auditRequest"},
        {base.isDeleted(), "deleted"},
        {base.isEchoPending(), "echoPending"},
    };
    std::vector<std::string_view> names;
    for (const auto& [set, name] : attributes) {
        if (set) names.push_back(name);
    }
    return names;
}

// The current message, header and text; the seek has found it.
Message readMessage(MessageBase& base) {
    base.readHeader();
    Message m;
    m.number = base.getMsgNum();
    m.from = base.getFromName();
    m.to = base.getToName();
    m.subject = base.getSubject();
    m.date = base.getDate();
    m.time = base.getTime();
    base.getOrigAddress(m.orig);
    base.getDestAddress(m.dest);
    m.attributes = attributeNames(base);
    while (!base.atTextEnd()) {
        std::string line = base.readLine(maxLineLength);
        // The call that runs into the end of the text delivers an empty piece that is no line
        // of the message (a real empty line ends with its CR before the end).
        if (line.empty() && base.atTextEnd()) break;
        m.lines.push_back(std::move(line));
    }
    return m;
}

std::string readable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20) {
            out += '^';
            out += static_cast<char>(b + 0x40);
        } else if (b == 0x7F) {
            out += "^?";
        } else {
            out += c;
        }
    }
    return out;
}

void printPlain(const Message& m) {
    say("Message: " + std::to_string(m.number));
    say("From: " + readable(m.from));
    say("To: " + readable(m.to));
    say("Subject: " + readable(m.subject));
    say("Date: " + readable(m.date));
    say("Time: " + readable(m.time));
    say("Orig: " + formatAddress(m.orig));
    say("Dest: " + formatAddress(m.dest));
    std::string attributes = "Attributes:";
    for (std::string_view name : m.attributes) {
        attributes += ' ';
        attributes += name;
    }
    say(attributes);
    say("Text:");
    for (const std::string& line : m.lines) say("  " + readable(line));
    say("");
}

std::string jsonString(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += c;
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

void printJson(const Message& m) {
    say("{\"number\":" + std::to_string(m.number) + ",\"from\":" + jsonString(m.from) +
        ",\"to\":" + jsonString(m.to) + ",\"subject\":" + jsonString(m.subject) +
        ",\"date\":" + jsonString(m.date) + ",\"time\":" + jsonString(m.time) + ",\"orig\":" +
        jsonString(formatAddress(m.orig)) + ",\"dest\":" + jsonString(formatAddress(m.dest)) +
        ",\"attributes\":" + jsonArray(m.attributes) + ",\"lines\":" + jsonArray(m.lines) + "}");
}

int dump(std::string_view areaId, bool json) {
    FormatRegistry registry;
    (void)registerAllFormats(registry);
    const FormatEntry* format = areaId.empty() ? nullptr : registry.find(areaId.front());
    if (format == nullptr) {
        say("quillon-dump: no message base format has the letter of " + std::string(areaId));
        return exitCannotOpen;
    }
    if (!format->canRead) {
        say("quillon-dump: " + std::string(format->name) + " areas cannot be read back");
        return exitCannotRead;
    }
    AreaHandle area;
    if (!openArea(area, registry, areaId)) {
        say("quillon-dump: cannot open area " + std::string(areaId));
        return exitCannotOpen;
    }
    MessageBase& base = area.get();
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        const Message m = readMessage(base);
        if (json) {
            printJson(m);
        } else {
            printPlain(m);
        }
    }
    (void)closeArea(area);
    return exitListed;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
    std::string_view areaId;
    bool json = false;
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (areaId.empty() && !arg.empty() && arg.front() != '-') {
            areaId = arg;
        } else {
            usable = false;
        }
    }
    if (!usable || areaId.empty()) {
        quillon::say("usage: quillon-dump AREA-ID [--json]");
        return quillon::exitUsage;
    }
    return quillon::dump(areaId, json);
}
