// The fixed order of one message's MessageBase calls.
#include "library/message_writer.h"

#include "support/control_codes.h"

namespace quillon {

namespace {

// The packet header's product fields: revision 1.11, capability word 1, product code 0xFE.
constexpr std::uint8_t productMajor = 1;
constexpr std::uint8_t productMinor = 11;
constexpr std::uint16_t packetCapability = 1;
constexpr std::uint16_t productCode = 0x00FE;

std::string_view tagOf(std::string_view line) {
    return line.substr(0, std::min(line.find(' '), line.find(':')));
}

bool isAddressingLine(std::string_view line) {
    const std::string_view tag = tagOf(line);
    return tag == "INTL" || tag == "FMPT" || tag == "TOPT";
}

void appendControl(MessageBase& base, std::string& scratch, std::string_view line) {
    scratch.assign(1, controlA);
    scratch += line;
    base.appendKludge(scratch);
}

// A line of the body: a control line where it begins with 0x01, else an ordinary one.
void appendTextLine(MessageBase& base, std::string_view line) {
    if (!line.empty() && line.front() == controlA) {
        base.appendKludge(line);
    } else {
        base.appendLine(line);
    }
}

// The text line by line as it is (a control line in it stays text); a last piece without
// its CR is appended as it is.
void appendText(MessageBase& base, std::string_view text) {
    while (!text.empty()) {
        const std::size_t cr = text.find(carriageReturn);
        if (cr == std::string_view::npos) {
            base.appendText(text);
            return;
        }
        base.appendLine(text.substr(0, cr));
        text.remove_prefix(cr + 1);
    }
}

std::string twoDigits(unsigned value) {
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::pair<std::string, std::string> engineDateAndTime(std::chrono::local_seconds when) {
    using namespace std::chrono;
    const local_days day = floor<days>(when);
    const year_month_day ymd{day};
    const hh_mm_ss hms{when - day};
    const auto yy = static_cast<unsigned>(static_cast<int>(ymd.year()) % 100);
    return {twoDigits(static_cast<unsigned>(ymd.month())) + "-" +
                twoDigits(static_cast<unsigned>(ymd.day())) + "-" + twoDigits(yy),
            twoDigits(static_cast<unsigned>(hms.hours().count())) + ":" +
                twoDigits(static_cast<unsigned>(hms.minutes().count())) + ":" +
                twoDigits(static_cast<unsigned>(hms.seconds().count()))};
}

bool stageMessage(MessageBase& base, const Message& m, const MessageWrite& how) {
    base.beginNewMessage();
    base.setToName(m.to);
    base.setFromName(m.from);
    base.setSubject(m.subject);
    if (how.packet != nullptr) {
        base.setPacketRevision(productMajor, productMinor);
        base.setPacketCapability(packetCapability);
        base.setPacketProductCode(productCode);
        base.setPacketPassword(how.packet->password);
        if (how.packet->from || how.packet->to) {
            base.setPacketAddresses(how.packet->from.value_or(m.orig),
                                    how.packet->to.value_or(m.dest));
        }
    }
    // An AREA line stays the first line; the INTL/FMPT/TOPT lines some classes add as the
    // addresses are set come after it and before the other control lines.
    std::string scratch;
    std::size_t next = 0;
    for (; next < m.controlLines.size() && m.controlLines[next].starts_with("AREA:"); ++next) {
        appendControl(base, scratch, m.controlLines[next]);
    }
    base.setOrigAddress(m.orig);
    base.setDestAddress(m.dest);
    for (; next < m.controlLines.size(); ++next) {
        const std::string& line = m.controlLines[next];
        if (how.skipAddressingLines && isAddressingLine(line)) continue;
        appendControl(base, scratch, line);
    }
    if (how.body != nullptr &&
        !(*how.body)([&](std::string_view line) { appendTextLine(base, line); })) {
        return false;
    }

    const Attributes a = m.attributes;
    base.setPrivate(a.has(Attribute::privateMail));
    const auto [date, time] =
        m.written ? engineDateAndTime(*m.written) : how.dateAndTime();
    base.setDate(date);
    base.setTime(time);
    base.setLocal(a.has(Attribute::local));
    base.setEchoPending(a.has(Attribute::echoPending));
    base.setSent(a.has(Attribute::sent));
    base.setCrash(a.has(Attribute::crash));
    base.setFileRequest(a.has(Attribute::fileRequest));
    base.setFileAttach(a.has(Attribute::fileAttach));
    base.setKillSent(a.has(Attribute::killSent));
    base.setReceiptRequest(a.has(Attribute::receiptRequest));
    // The rest keep what beginNewMessage gave them (clear, 0) unless the message has them.
    if (a.has(Attribute::received)) base.setReceived(true);
    if (a.has(Attribute::isReceipt)) base.setIsReceipt(true);
    if (a.has(Attribute::auditRequest)) base.setAuditRequest(true);
    if (m.cost != 0) base.setCost(m.cost);
    if (m.replyTo != 0) base.setReplyTo(m.replyTo);
    if (m.seeAlso != 0) base.setSeeAlso(m.seeAlso);
    base.setMailType(m.mailType.value_or(how.mailType));
    appendText(base, m.text);
    return true;
}

}  // namespace quillon
