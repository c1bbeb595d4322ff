// The composition of one message and its result line.
#include "driver/message_composition.h"

#include <chrono>
#include <optional>
#include <string>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "driver/msgid_serials.h"
#include "driver/run_area.h"
#include "driver/save_failure.h"
#include "support/control_codes.h"
#include "support/date_text.h"
#include "support/letter_case.h"
#include "support/number_text.h"

namespace quillon {

namespace {

// The packet header's product fields: revision 1.11, capability word 1, product code 0xFE.
constexpr std::uint8_t productMajor = 1;
constexpr std::uint8_t productMinor = 11;
constexpr std::uint16_t packetCapability = 1;
constexpr std::uint16_t productCode = 0x00FE;

std::string control(std::string_view text) { return controlA + std::string(text); }

void appendTextLine(MessageBase& base, std::string_view line) {
    if (!line.empty() && line.front() == controlA) {
        base.appendKludge(line);
    } else {
        base.appendLine(line);
    }
}

}  // namespace

ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text, RunArea* area) {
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
    if (text != nullptr &&
        !text->lines->appendNextPart([&](std::string_view line) { appendTextLine(base, line); })) {
        // Never written: the format drops what was appended when the base is closed.
        writeFailureStatusLine("Error saving message", normalColour);
        writeReason(text->lines->failureReason());
        return ErrorCode::readFault;
    }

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
