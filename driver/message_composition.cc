// The composition of one message and its result line.
#include "driver/message_composition.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "driver/msgid_serials.h"
#include "driver/run_area.h"
#include "driver/save_failure.h"
#include "library/message_writer.h"
#include "library/post_composition.h"
#include "library/post_parts.h"
#include "support/date_text.h"

namespace quillon {

namespace {

PostOptions postOptionsOf(const PostSettings& s, const MessageFields& fields,
                          const TextPart* text) {
    PostOptions o;
    o.to = fields.toName;
    o.from = fields.fromName;
    o.subject = text != nullptr && text->count > 1
                    ? partSubject(fields.subject, text->number, text->count, s.charset)
                    : fields.subject;
    o.originLine = fields.originLine;
    o.orig = s.origAddress;
    o.dest = s.destAddress;
    o.mailType = s.mailType;
    o.echomail = s.flags.has(postFlag::echomail);
    o.attributes.set(Attribute::privateMail, s.flags.has(postFlag::privateMail))
        .set(Attribute::crash, s.flags.has(postFlag::crash))
        .set(Attribute::fileRequest, s.flags.has(postFlag::fileRequest))
        .set(Attribute::fileAttach, s.flags.has(postFlag::fileAttach))
        .set(Attribute::killSent, s.flags.has(postFlag::killSent))
        .set(Attribute::receiptRequest, s.flags.has(postFlag::receiptRequest));
    o.areaTag = s.areaTag;
    o.tzutc = s.tzutc;
    o.charset = s.charset;
    o.packetPassword = s.packetPassword;
    o.packetFrom = s.packetFrom;
    o.packetTo = s.packetTo;
    return o;
}

}  // namespace

ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text, RunArea* area) {
    const PostSettings& s = run.settings;
    // The library composes the message; its text (the tear and origin lines) follows the
    // attributes, and the text file's lines are streamed ahead of them, never held whole.
    const PostOptions options = postOptionsOf(s, fields, text);
    const Message message = composePostFrame(
        options, s.packetMode, [&] { return takeMsgIdSerial(run, clock); },
        [&] { return clock.utcOffsetMinutes ? clock.utcOffsetMinutes() : 0; });
    const PacketFields packet{
        .password = s.packetPassword, .from = s.packetFrom, .to = s.packetTo};
    const LineFeed body = [&](const LineSink& sink) {
        return text->lines->appendNextPart(sink);
    };
    const MessageWrite how{
        .mailType = s.mailType,
        .packet = s.packetMode ? &packet : nullptr,
        .body = text != nullptr ? &body : nullptr,
        .dateAndTime = [&] {
            // Two readings, each at its step.
            std::string date = formatDate(clock.nowPacked());
            return std::pair{std::move(date), formatTime(clock.nowPacked())};
        }};
    if (!stageMessage(base, message, how)) {
        // Never written: the format drops what was appended when the base is closed.
        writeFailureStatusLine("Error saving message", normalColour);
        writeReason(text->lines->failureReason());
        return ErrorCode::readFault;
    }

    // The write waits for the base's lock as long as the format's retries allow; the time
    // it took is how long another program held it when it fails with a lock violation.
    const auto writeStart = std::chrono::steady_clock::now();
    const ErrorCode written = base.writeMessage();
    const auto writeTime = std::chrono::steady_clock::now() - writeStart;
    if (written != ErrorCode::none && area != nullptr &&
        area->retriesAfterSettle(failureCause(base, written))) {
        return written;  // tried again once the batch has given its files back
    }
    if (written != ErrorCode::none) {
        writeFailureStatusLine("Error saving message", normalColour);
        writeReason(saveFailureReason(s.areaId, base.lastFailure(), written, writeTime));
        return written;
    }
    std::string savedLine =
        "Message Saved to " + (run.area ? describeArea(*run.area, s.areaTag) : std::string());
    if (area == nullptr || !area->holdSaved(savedLine, base.getMsgNum())) {
        writeStatusLine(savedLine);
    }
    return written;
}

std::string describeArea(const AreaId& area, std::string_view areaTag) {
    const FormatEntry& format = area.format();
    if (format.areaLabel.empty()) return {};
    std::string text(format.areaLabel);
    if (format.writesPackets && !areaTag.empty()) text += " (Area: " + std::string(areaTag) + ")";
    text += ": ";
    if (format.boardDigits > 0) text += std::string(area.board()) + " in ";
    return text + std::string(area.path());
}

}  // namespace quillon
