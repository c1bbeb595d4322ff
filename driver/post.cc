// The posting sequence.
#include "driver/post.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "msgbase/area_handle.h"
#include "msgbase/message_base.h"
#include "platform/standard_input.h"
#include "support/dos_file.h"
#include "support/locked_append.h"
#include "support/serial_store.h"
#include "support/text_helpers.h"
#include "support/text_reader.h"

namespace quillon {

namespace {

constexpr char controlMark = '\x01';

// The packet header's product fields: revision 1.11, capability word 1, product code 0xFE.
constexpr std::uint8_t productMajor = 1;
constexpr std::uint8_t productMinor = 11;
constexpr std::uint16_t packetCapability = 1;
constexpr std::uint16_t productCode = 0x00FE;

std::string control(std::string_view text) { return controlMark + std::string(text); }

// Characters from the 1-based position first on (count of them, or all), empty beyond the end.
std::string_view part(std::string_view text, std::size_t first,
                      std::size_t count = std::string_view::npos) {
    if (first > text.size()) return {};
    return text.substr(first - 1, count);
}

// The longest subject of a split part: FTS-0001's 72-byte field with its NUL, the narrowest
// subject field of the formats (packets, *.MSG, Squish), so that " [n/m]" always survives.
constexpr std::size_t splitSubjectLength = 71;
constexpr std::size_t bytesPerKilobyte = 1024;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

void appendTextLines(MessageBase& base, std::span<const std::string> lines) {
    for (const std::string& line : lines) {
        if (!line.empty() && line.front() == controlMark) {
            base.appendKludge(line);
        } else {
            base.appendLine(line);
        }
    }
}

// The letters the registry knows, for the reason of an area whose letter it does not.
std::string knownLetters(const FormatRegistry& registry) {
    std::string text;
    for (const FormatEntry& entry : registry.entries()) {
        if (!text.empty()) text += ", ";
        text += std::string(1, entry.letter) + " (" + std::string(entry.name) + ")";
    }
    return text;
}

// Why openArea failed: the letter, the file and its error, and for a base that is not there
// the command that creates it.
std::string openFailureReason(const BaseFailure& failure, std::string_view areaId,
                              const FormatRegistry& registry) {
    if (areaId.empty() || registry.find(areaId.front()) == nullptr) {
        return "no message base format has the letter " +
               std::string(areaId.empty() ? "" : areaId.substr(0, 1)) +
               "; the format letters are " + knownLetters(registry) +
               ", and R and G look an area up";
    }
    std::string reason = failure.file.empty() ? dosErrorText(failure.code)
                                              : describeFileError(failure.file, failure.code);
    if (failure.code == ErrorCode::fileNotFound || failure.code == ErrorCode::pathNotFound) {
        reason += "; create the base with: quillon-base create " + std::string(areaId);
    }
    return reason;
}

std::string saveFailureReason(const BaseFailure& failure, ErrorCode written,
                              std::chrono::steady_clock::duration waited) {
    const ErrorCode code = failure.isFailure() ? failure.code : written;
    if (code == ErrorCode::lockViolation || written == ErrorCode::lockViolation) {
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() / 100;
        std::string reason = "the base's lock was held by another program for " +
                             std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                             " seconds, and this program gave up";
        if (!failure.file.empty()) reason += " (" + failure.file + ")";
        return reason;
    }
    if (!failure.file.empty()) return describeFileError(failure.file, code);
    return dosErrorText(code);
}

std::string shownName(std::string_view textFile) {
    return textFile == standardInputName ? std::string("standard input") : std::string(textFile);
}

void reportBadUtf8(std::string_view what, std::size_t offset) {
    writeFailureLine("ERROR: " + std::string(what) +
                         " is not valid UTF-8 (first bad byte at offset " + std::to_string(offset) +
                         "); message not saved",
                     errorColour);
}

// The message's names, subject and origin line in the character set they are stored in;
// nullopt (reported) when the run's set is UTF-8 and one of them is not.
std::optional<MessageFields> prepareFields(const PostSettings& s) {
    MessageFields f{s.toName, s.fromName, s.subject, s.originLine};
    if (s.charset == Charset::cp437) return f;
    struct Field {
        std::string_view what;
        std::string* value;
        std::size_t maxLength;
    };
    const Field fields[] = {
        {"the recipient name", &f.toName, fieldLength::name},
        {"the sender name", &f.fromName, fieldLength::name},
        {"the subject", &f.subject, fieldLength::subject},
        {"the origin line", &f.originLine, fieldLength::originLine},
    };
    for (const Field& field : fields) {
        std::string_view value = *field.value;
        // A field cut to its length may end inside a character: that character is dropped.
        if (value.size() == field.maxLength) value = withoutCutSequence(value);
        if (const std::optional<std::size_t> bad = firstInvalidUtf8(value)) {
            reportBadUtf8(field.what, *bad);
            return std::nullopt;
        }
        *field.value = s.charset == Charset::utf8ToCp437 ? utf8ToCp437(value) : std::string(value);
    }
    return f;
}

// The text in the character set it is stored in; nullopt (reported) for invalid UTF-8. A
// byte order mark at the start of UTF-8 input is dropped (offsets still count it).
std::optional<std::string> prepareText(std::string bytes, Charset charset, std::string_view shown) {
    if (charset == Charset::cp437) return bytes;
    std::string_view text = bytes;
    const std::size_t skipped = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    text.remove_prefix(skipped);
    if (const std::optional<std::size_t> bad = firstInvalidUtf8(text)) {
        reportBadUtf8(shown, skipped + *bad);
        return std::nullopt;
    }
    return charset == Charset::utf8ToCp437 ? utf8ToCp437(text) : std::string(text);
}

// The whole text file, or all of standard input.
Result<std::string> loadText(std::string_view textFile) {
    if (textFile == standardInputName) return platform::readStandardInput();
    DosFile file;
    file.fileBind(textFile);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return lastFileError;
    std::string bytes;
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        std::uint32_t got = 0;
        // A read error refuses the text: a message cut short would be saved, and its file
        // erased, as if it were whole.
        if (!readBlock(file, chunk, got)) {
            closeQuietly(file);
            return lastFileError;
        }
        if (got == 0) break;
        bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
    }
    (void)file.fileClose();  // read-only: nothing to lose
    return bytes;
}

std::vector<std::string> textLines(std::string text) {
    std::vector<std::string> lines;
    TextReader reader;
    reader.openBytes(std::move(text));
    for (std::string line = reader.readLine(); reader.hasLine(); line = reader.readLine()) {
        lines.push_back(std::move(line));
    }
    (void)reader.close();
    return lines;
}

// The subject of part n of m: the subject cut so that " [n/m]" fits splitSubjectLength
// (never inside a UTF-8 character when the text is UTF-8).
std::string partSubject(std::string_view subject, const TextPart& part, Charset charset) {
    const std::string suffix =
        " [" + std::to_string(part.number) + "/" + std::to_string(part.count) + "]";
    const std::size_t room =
        suffix.size() < splitSubjectLength ? splitSubjectLength - suffix.size() : 0;
    std::string_view cut = subject.substr(0, room);
    if (charset == Charset::utf8 && cut.size() < subject.size()) cut = withoutCutSequence(cut);
    return std::string(cut) + suffix;
}

std::string formatUtcOffset(int minutes) {
    const bool west = minutes < 0;
    const int magnitude = west ? -minutes : minutes;
    std::string digits = std::to_string(magnitude / 60 * 100 + magnitude % 60);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return (west ? "-" : "") + digits;
}

bool hasTagLine(std::string_view current, std::string_view tag) {
    while (!current.empty()) {
        const std::size_t end = current.find('\n');
        std::string_view line = current.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (upperStr(line) == tag) return true;
        if (end == std::string_view::npos) break;
        current.remove_prefix(end + 1);
    }
    return false;
}

// A line to append to a marker file, after a line end of its own when the file's last line
// has none.
std::string markerLine(std::string_view current, std::string_view line) {
    std::string added;
    if (!current.empty() && current.back() != '\n') added = "\n";
    return added + std::string(line) + "\n";
}

void appendMarker(std::string_view keyword, const std::string& file,
                  const std::function<std::string(std::string_view)>& addition) {
    if (const ErrorCode e = appendUnderLock(file, addition); e != ErrorCode::none) {
        writeWarning("could not add to the " + std::string(keyword) +
                     " file: " + describeFileError(file, e));
    }
}

// The export markers of a saved echomail message: its area tag in the ECHOTOSS file (once),
// and for a JAM area its base path and number in the ECHOMAIL_JAM file.
void appendExportMarkers(const PostSettings& s, std::int32_t msgNum) {
    if (s.mailType != MailType::echo) return;
    if (!s.echoTossFile.empty()) {
        const std::string tag = upperStr(s.areaTag);
        if (tag.empty()) {
            writeWarning("no area tag (/N, AREATAG) for the ECHOTOSS file " + s.echoTossFile);
        } else {
            appendMarker("ECHOTOSS", s.echoTossFile, [&](std::string_view current) {
                return hasTagLine(current, tag) ? std::string() : markerLine(current, tag);
            });
        }
    }
    if (!s.echomailJamFile.empty() && !s.areaId.empty() &&
        upperCharNational(s.areaId.front()) == 'J') {
        const std::string line = s.areaId.substr(1) + " " + std::to_string(msgNum);
        appendMarker("ECHOMAIL_JAM", s.echomailJamFile,
                     [&](std::string_view current) { return markerLine(current, line); });
    }
}

// The messages of a run are complete open-write-close cycles: nothing stays open between
// two posts. The driver's own files (the serial file, the marker files) are each locked and
// given back within one call, never while another lock is taken.
bool postTo(RunState& run, const PostContext& context, const MessageFields& fields,
            const TextPart* text) {
    AreaHandle area;
    BaseFailure failure;
    if (!openArea(area, context.registry, run.settings.areaId, BaseAccess::readWrite, &failure)) {
        writeFailureLine("Unable to open msg base: " + run.settings.areaId);
        writeReason(openFailureReason(failure, run.settings.areaId, context.registry));
        return false;
    }
    if (text != nullptr) {
        std::string posting = "Posting: " + shownName(run.currentTextFile);
        if (text->count > 1) {
            posting +=
                " [" + std::to_string(text->number) + "/" + std::to_string(text->count) + "]";
        }
        writeStatusLine(posting);
    }
    const ErrorCode written = writePostedMessage(area.get(), run, context.clock, fields, text);
    const std::int32_t msgNum = written == ErrorCode::none ? area.get().getMsgNum() : 0;
    (void)closeArea(area);
    if (written != ErrorCode::none) return false;
    appendExportMarkers(run.settings, msgNum);
    return true;
}

// The parts of a text: [first, last) line ranges of at most limit bytes of lines and their
// CRs each, cut at line ends (a part has at least one line); one part when limit is 0 or the
// text fits.
std::vector<std::pair<std::size_t, std::size_t>> splitParts(const std::vector<std::string>& lines,
                                                            std::size_t limit) {
    std::size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 1;
    if (limit == 0 || total <= limit) return {{0, lines.size()}};
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t first = 0, bytes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t size = lines[i].size() + 1;
        if (i > first && bytes + size > limit) {
            parts.emplace_back(first, i);
            first = i;
            bytes = 0;
        }
        bytes += size;
    }
    parts.emplace_back(first, lines.size());
    return parts;
}

// Posts the text as one message, or as its parts; stops at the first part not saved.
bool postText(RunState& run, const PostContext& context, std::string bytes) {
    const std::optional<MessageFields> fields = prepareFields(run.settings);
    if (!fields) return false;
    std::optional<std::string> text =
        prepareText(std::move(bytes), run.settings.charset, shownName(run.currentTextFile));
    if (!text) return false;
    const std::vector<std::string> lines = textLines(std::move(*text));
    const auto parts =
        splitParts(lines, std::size_t{run.settings.splitKilobytes} * bytesPerKilobyte);
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const TextPart part{.lines = std::span<const std::string>(lines).subspan(
                                parts[n].first, parts[n].second - parts[n].first),
                            .number = static_cast<int>(n + 1),
                            .count = static_cast<int>(parts.size())};
        if (!postTo(run, context, *fields, &part)) return false;
    }
    return true;
}

}  // namespace

std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks) {
    std::uint32_t serial = packed | ticks;
    if (run.lastSerial && serial <= *run.lastSerial) serial = *run.lastSerial + 1;
    run.lastSerial = serial;
    return serial;
}

std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock) {
    if (clock.storedSerial && !run.serialFileFailed) {
        ErrorCode why = ErrorCode::fileNotFound;  // no place for the file at all
        if (!run.serialFile.empty()) {
            if (run.serialFileIsDefault) (void)makeParentDirectories(run.serialFile);
            const Result<std::uint32_t> stored = clock.storedSerial(run.serialFile);
            if (stored) return *stored;
            why = stored.error();
        }
        run.serialFileFailed = true;
        writeWarning("MSGID serial file " +
                     (run.serialFile.empty() ? std::string("(no place)") : run.serialFile) +
                     " cannot be used (error " + std::to_string(toNumber(why)) +
                     "); serials come from the clock");
    }
    return nextMsgIdSerial(run, clock.nowPacked(), clock.tickCount());
}

ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text) {
    const PostSettings& s = run.settings;
    base.beginNewMessage();
    base.setToName(fields.toName);
    base.setFromName(fields.fromName);
    base.setSubject(text != nullptr && text->count > 1
                        ? partSubject(fields.subject, *text, s.charset)
                        : fields.subject);
    if (s.packetMode) {
        base.setPacketRevision(productMajor, productMinor);
        base.setPacketCapability(packetCapability);
        base.setPacketProductCode(productCode);
        base.setPacketPassword(s.packetPassword);
        if (s.packetFrom || s.packetTo) {
            base.setPacketAddresses(s.packetFrom.value_or(s.origAddress),
                                    s.packetTo.value_or(s.destAddress));
        }
        if (!s.areaTag.empty()) base.appendKludge(control("AREA:" + s.areaTag));
    }
    // Some classes add their INTL/FMPT/TOPT lines as the addresses are set, so these come
    // before the driver's own control lines.
    base.setOrigAddress(s.origAddress);
    base.setDestAddress(s.destAddress);
    if (!s.origAddress.isEmpty()) {
        const std::uint32_t serial = takeMsgIdSerial(run, clock);
        base.appendKludge(
            control("MSGID: " + formatAddress(s.origAddress) + " " + lowerStr(hexLong(serial))));
    }
    base.appendKludge(control("PID: " + std::string(programTitle)));
    if (s.tzutc) {
        const int offset = clock.utcOffsetMinutes ? clock.utcOffsetMinutes() : 0;
        base.appendKludge(control("TZUTC: " + formatUtcOffset(offset)));
    }
    if (const std::string_view chrs = chrsValue(s.charset); !chrs.empty()) {
        base.appendKludge(control("CHRS: " + std::string(chrs)));
    }
    if (text != nullptr) appendTextLines(base, text->lines);

    base.setPrivate(s.flags.has(postFlag::privateMail));
    base.setDate(formatDate(clock.nowPacked()));
    base.setTime(formatTime(clock.nowPacked()));
    base.setLocal(true);
    // Echomail and netmail are mail still to be sent: Sent stays clear, which is what a
    // tosser's scan looks for, and the export mark (echo-pending, or the netmail counterpart
    // the format keeps for the mail type) is set. Only local mail is stored as sent.
    const bool leavesTheSystem = s.flags.has(postFlag::echomail) || s.mailType == MailType::net;
    base.setEchoPending(leavesTheSystem);
    base.setSent(!leavesTheSystem);
    base.setCrash(s.flags.has(postFlag::crash));
    base.setFileRequest(s.flags.has(postFlag::fileRequest));
    base.setFileAttach(s.flags.has(postFlag::fileAttach));
    base.setKillSent(s.flags.has(postFlag::killSent));
    base.setReceiptRequest(s.flags.has(postFlag::receiptRequest));
    base.setMailType(s.mailType);
    if (!fields.originLine.empty()) {
        base.appendLine("---");
        base.appendLine(" * Origin: " + fields.originLine + " (" + formatAddress(s.origAddress) +
                        ")");
    }

    // The write waits for the base's lock as long as the format's retries allow; the time
    // it took is how long another program held it when it fails with a lock violation.
    const auto writeStart = std::chrono::steady_clock::now();
    const ErrorCode written = base.writeMessage();
    const auto writeTime = std::chrono::steady_clock::now() - writeStart;
    if (written != ErrorCode::none) {
        writeFailureStatusLine("Error saving message", normalColour);
        writeReason(saveFailureReason(base.lastFailure(), written, writeTime));
    } else {
        writeStatusLine("Message Saved to " + describeArea(s.areaId, s.areaTag));
    }
    return written;
}

bool postTextFile(RunState& run, const PostContext& context) {
    bool saved = false;
    Result<std::string> bytes = loadText(run.currentTextFile);
    if (!bytes) {
        writeFailureLine("Unable to open msg text file: " + shownName(run.currentTextFile));
        writeReason(run.currentTextFile == standardInputName
                        ? dosErrorText(bytes.error())
                        : describeFileError(run.currentTextFile, bytes.error()));
    } else {
        saved = postText(run, context, std::move(*bytes));
    }
    if (!saved) {
        // A text file whose message was not saved is never erased.
        run.messageNotSaved = true;
        return false;
    }
    // Standard input is never erased.
    if (run.settings.flags.has(postFlag::eraseTextFile) &&
        run.currentTextFile != standardInputName && eraseFile(run.currentTextFile)) {
        writeStatusLine("Erasing " + run.currentTextFile);
    }
    return true;
}

bool postWithoutText(RunState& run, const PostContext& context) {
    const std::optional<MessageFields> fields = prepareFields(run.settings);
    const bool saved = fields && postTo(run, context, *fields, nullptr);
    if (!saved) run.messageNotSaved = true;
    return saved;
}

std::string describeArea(std::string_view areaId, std::string_view areaTag) {
    if (areaId.empty()) return {};
    std::string rest(part(areaId, 2));
    switch (upperCharNational(areaId.front())) {
        case 'J':
            return "JAM Area: " + rest;
        case 'H':
            return "Hudson Board: " + std::string(part(areaId, 2, 3)) + " in " +
                   std::string(part(areaId, 5));
        case 'E':
            return "Ezycom Board: " + std::string(part(areaId, 2, 4)) + " in " +
                   std::string(part(areaId, 6));
        case 'F':
            return "Fido Area: " + rest;
        case 'S':
            return "Squish Area: " + rest;
        case 'P':
            if (areaTag.empty()) return "PKT File: " + rest;
            return "PKT File (Area: " + std::string(areaTag) + "): " + rest;
        default:
            return {};
    }
}

}  // namespace quillon
