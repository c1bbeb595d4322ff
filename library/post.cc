// Composing a post as the program does, and storing it.
#include <quillon/post.h>

#include <algorithm>

#include "library/area_state.h"
#include "library/message_writer.h"
#include "library/post_composition.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/wall_clock.h"
#include "support/control_codes.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/parent_directories.h"
#include "support/serial_store.h"

namespace quillon {

namespace {

std::chrono::local_seconds localClock() {
    using namespace std::chrono;
    const platform::LocalTime now = platform::localNow();
    const year_month_day ymd{year{now.year}, month{static_cast<unsigned>(now.month)},
                             day{static_cast<unsigned>(now.day)}};
    return local_days{ymd} + hours{now.hour} + minutes{now.minute} + seconds{now.second};
}

// The serial file's next serial (the default place's directories made when the file is
// not there, as the program makes them); a random one (never 0) when it cannot be used.
std::uint32_t storedOrRandomSerial() {
    const std::string file = serialFileFromEnvironment();
    if (!file.empty()) {
        Result<std::uint32_t> serial = takeSerial(file, platform::secondsSinceEpoch());
        if (!serial && file == defaultSerialFile() &&
            (serial.error() == ErrorCode::pathNotFound ||
             serial.error() == ErrorCode::fileNotFound) &&
            makeParentDirectories(file) == ErrorCode::none) {
            serial = takeSerial(file, platform::secondsSinceEpoch());
        }
        if (serial) return *serial;
    }
    for (;;) {
        if (const std::uint32_t serial = platform::randomBits32(); serial != 0) return serial;
    }
}

// The text as the formats store the program's lines: each ended by CR, the last one too; a
// control line in it where the format's appendKludge puts it.
std::string storedBody(Message& m, Format format, std::string_view text) {
    std::string body;
    body.reserve(text.size() + 1);
    while (!text.empty()) {
        const std::size_t cr = std::min(text.find(carriageReturn), text.size());
        std::string_view line = text.substr(0, cr);
        text.remove_prefix(std::min(cr + 1, text.size()));
        if (line.starts_with(controlA)) {
            if (format == Format::jam) {
                m.controlLines.emplace_back(line.substr(1));
                continue;
            }
            if (format == Format::packet && line.substr(1).starts_with("AREA:")) {
                line.remove_prefix(1);
            }
        }
        body += line;
        body += carriageReturn;
    }
    return body;
}

PacketFields packetFieldsOf(const PostOptions& options) {
    return {.password = options.packetPassword, .from = options.packetFrom, .to = options.packetTo};
}

}  // namespace

std::string formatUtcOffset(int minutes) {
    const bool west = minutes < 0;
    const int magnitude = west ? -minutes : minutes;
    std::string digits = std::to_string(magnitude / 60 * 100 + magnitude % 60);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return (west ? "-" : "") + digits;
}

Message composePostFrame(const PostOptions& o, bool packetMode,
                         const std::function<std::uint32_t()>& serial,
                         const std::function<int()>& utcOffsetMinutes) {
    Message m;
    m.to = o.to;
    m.from = o.from;
    m.subject = o.subject;
    m.orig = o.orig;
    m.dest = o.dest;
    if (packetMode && !o.areaTag.empty()) m.controlLines.push_back("AREA:" + o.areaTag);
    if (!o.orig.isEmpty()) {
        m.controlLines.push_back("MSGID: " + formatAddress(o.orig) + " " +
                                 lowerStr(hexLong(serial())));
    }
    m.controlLines.push_back("PID: " + std::string(programTitle));
    if (o.tzutc) {
        const int offset = utcOffsetMinutes();
        m.controlLines.push_back("TZUTC: " + formatUtcOffset(offset));
        m.utcOffset = std::chrono::minutes{offset};
    }
    if (const std::string_view chrs = chrsValue(o.charset); !chrs.empty()) {
        m.controlLines.push_back("CHRS: " + std::string(chrs));
    }
    for (const Attribute a :
         {Attribute::privateMail, Attribute::crash, Attribute::fileRequest, Attribute::fileAttach,
          Attribute::killSent, Attribute::receiptRequest}) {
        m.attributes.set(a, o.attributes.has(a));
    }
    m.attributes.set(Attribute::local);
    // Echomail and netmail are mail still to be sent: Sent stays clear, which is what a
    // tosser's scan looks for, and the export mark (echo-pending, or the netmail counterpart
    // the format keeps for the mail type) is set. Only local mail is stored as sent.
    const bool leavesTheSystem = o.echomail || o.mailType == MailType::net;
    m.attributes.set(Attribute::echoPending, leavesTheSystem);
    m.attributes.set(Attribute::sent, !leavesTheSystem);
    m.mailType = o.mailType;
    if (!o.originLine.empty()) {
        m.text = "---";
        m.text += carriageReturn;
        m.text += " * Origin: " + o.originLine + " (" + formatAddress(o.orig) + ")";
        m.text += carriageReturn;
    }
    return m;
}

Message composePost(const PostOptions& options, Format format, std::string_view text,
                    const PostSources& sources) {
    const auto serial = [&] {
        return sources.msgIdSerial ? sources.msgIdSerial() : storedOrRandomSerial();
    };
    const auto offset = [&] {
        return sources.utcOffset ? static_cast<int>(sources.utcOffset().count())
                                 : platform::utcOffsetMinutes();
    };
    Message m = composePostFrame(options, format == Format::packet, serial, offset);
    m.written = sources.now ? sources.now() : localClock();
    m.text.insert(0, storedBody(m, format, text));
    return m;
}

Expected<std::int32_t> post(Area& area, const PostOptions& options, std::string_view text,
                            const PostSources& sources) {
    const PacketFields packet = packetFieldsOf(options);
    return area.appendWith(composePost(options, area.format(), text, sources), &packet);
}

Expected<std::vector<std::int32_t>> postText(Area& area, const PostOptions& options,
                                             std::string_view fileText, std::size_t splitBytes,
                                             const PostSources& sources) {
    const StoredText stored = storedLines(fileText, options.charset);
    if (stored.badByte) return ErrorCode::invalidParameter;
    const std::vector<PostPart> parts =
        splitForPost(stored.lines, options.subject, splitBytes, options.charset);
    // The parts of a split text are committed one by one, so that a part not saved stops
    // the text: a batch the caller began is committed first and ends.
    if (parts.size() > 1) {
        if (Expected<void> committed = area.commitBatch(); !committed) return committed.error();
    }
    std::vector<std::int32_t> numbers;
    PostOptions part = options;
    for (const PostPart& p : parts) {
        part.subject = p.subject;
        // Each part is stored before the next is composed: its MSGID serial is taken then.
        Expected<std::int32_t> number = post(area, part, p.text, sources);
        if (!number) return number.error();
        numbers.push_back(*number);
    }
    return numbers;
}

}  // namespace quillon
