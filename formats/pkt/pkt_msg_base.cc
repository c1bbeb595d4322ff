// PktMsgBase: the packet header, the packed message and the final rename.
#include "formats/pkt/pkt_msg_base.h"

#include <algorithm>
#include <array>

#include "formats/pkt/packet_name.h"
#include "formats/pkt/pkt_records.h"
#include "msgbase/address_lines.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/control_codes.h"
#include "support/date_text.h"
#include "support/number_text.h"
#include "support/path_text.h"

namespace quillon {

namespace {

std::string_view part(std::string_view s, std::size_t from, std::size_t count) {
    return from >= s.size() ? std::string_view{} : s.substr(from, count);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

PktMsgBase::PktMsgBase() = default;

PktMsgBase::~PktMsgBase() { destroy(); }

void PktMsgBase::destroy() {
    (void)work.discard();
    discardBatch();
    composing = false;
}

void PktMsgBase::setBasePath(std::string_view path) {
    // Kept whole: a Linux directory name longer than the DOS field would otherwise point
    // somewhere else.
    discardBatch();
    packetDir = addBackslash(path);
    staleRemoved = false;
}

void PktMsgBase::noteFailure(ErrorCode code, std::string file) {
    if (failure.isFailure()) return;
    failure = {code, std::move(file)};
}

// The fixed fields are kept in memory until writeMessage.
void PktMsgBase::writeBytesAt(std::size_t offset, std::span<const std::uint8_t> bytes) {
    if (offset + bytes.size() > fixedPart.size()) return;
    std::copy(bytes.begin(), bytes.end(), fixedPart.begin() + offset);
}

void PktMsgBase::writeWordAt(std::size_t offset, std::uint16_t value) {
    const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(value),
                                               static_cast<std::uint8_t>(value >> 8)};
    writeBytesAt(offset, bytes);
}

void PktMsgBase::writeByteAt(std::size_t offset, std::uint8_t value) {
    writeBytesAt(offset, std::span<const std::uint8_t>(&value, 1));
}

void PktMsgBase::beginNewMessage() {
    destAddress.zone = destAddress.point = 0;
    origAddress.zone = origAddress.point = 0;
    finalName.clear();
    (void)work.discard();
    fixedPart.fill(0);
    headerTexts.clear();
    pending.clear();
    bodyFlushed = 0;
    bodyBytes = 0;
    lastBodyChar = 0;
    dateText.clear();
    timeText.clear();
    writeError = ErrorCode::none;
    failure = {};
    // The work file is created by the first write.
    composing = true;
}

void PktMsgBase::putHeaderText(std::string_view text, std::size_t maxChars) {
    if (bodyBytes != 0) return;  // the text has begun right after the subject
    headerTexts += text.substr(0, maxChars);
    headerTexts.push_back('\0');
}

void PktMsgBase::setToName(std::string_view name) { putHeaderText(name, pkt::maxNameChars); }

void PktMsgBase::setFromName(std::string_view name) { putHeaderText(name, pkt::maxNameChars); }

void PktMsgBase::setSubject(std::string_view subject) {
    putHeaderText(subject, pkt::maxSubjectChars);
}

void PktMsgBase::setCost(std::uint16_t cost) { writeWordAt(pkt::costOffset, cost); }

void PktMsgBase::setDate(std::string_view date) {
    dateText = std::string(part(date, 0, 8));
    std::string field;
    field += part(dateText, 3, 2);
    field += ' ';
    field += monthName(strToLong(part(dateText, 0, 2)));
    field += ' ';
    field += part(dateText, 6, 2);
    field += "  ";
    field.resize(pkt::datePartChars, ' ');
    writeBytesAt(pkt::dateTimeOffset, bytesOf(field));
}

void PktMsgBase::setTime(std::string_view time) {
    timeText = std::string(part(time, 0, 5));
    std::string field(time);
    field += ":00";
    field.resize(std::min(field.size(), pkt::timePartChars));
    field.push_back('\0');
    writeBytesAt(pkt::timeOffset, bytesOf(field));
}

void PktMsgBase::setAttribute(std::uint16_t mask, bool value) {
    // Each bit lives in one of the word's two bytes; only that byte is read and written.
    const bool highByte = mask > 0x00FF;
    const std::size_t at = pkt::attributeOffset + (highByte ? 1 : 0);
    const auto bit = static_cast<std::uint8_t>(highByte ? mask >> 8 : mask);
    std::uint8_t byte = fixedPart[at];
    byte = value ? (byte | bit) : (byte & ~bit);
    writeByteAt(at, byte);
}

void PktMsgBase::setPrivate(bool value) { setAttribute(pkt::attribute::isPrivate, value); }
void PktMsgBase::setCrash(bool value) { setAttribute(pkt::attribute::crash, value); }
void PktMsgBase::setReceived(bool value) { setAttribute(pkt::attribute::received, value); }
void PktMsgBase::setSent(bool value) { setAttribute(pkt::attribute::sent, value); }
void PktMsgBase::setFileAttach(bool value) { setAttribute(pkt::attribute::fileAttach, value); }
void PktMsgBase::setKillSent(bool value) { setAttribute(pkt::attribute::killSent, value); }
void PktMsgBase::setLocal(bool value) { setAttribute(pkt::attribute::local, value); }
void PktMsgBase::setFileRequest(bool value) { setAttribute(pkt::attribute::fileRequest, value); }
void PktMsgBase::setReceiptRequest(bool value) {
    setAttribute(pkt::attribute::receiptRequest, value);
}
void PktMsgBase::setAuditRequest(bool value) { setAttribute(pkt::attribute::auditRequest, value); }

void PktMsgBase::setPacketRevision(std::uint8_t major, std::uint8_t minor) {
    writeByteAt(pkt::revisionMajorOffset, major);
    writeByteAt(pkt::revisionMinorOffset, minor);
}

void PktMsgBase::setPacketCapability(std::uint16_t capability) {
    writeWordAt(pkt::capabilityOffset, capability);
    writeByteAt(pkt::capabilityCopyHighOffset, static_cast<std::uint8_t>(capability >> 8));
    writeByteAt(pkt::capabilityCopyLowOffset, static_cast<std::uint8_t>(capability));
}

void PktMsgBase::setPacketProductCode(std::uint16_t productCode) {
    writeByteAt(pkt::productCodeHighOffset, static_cast<std::uint8_t>(productCode >> 8));
    writeByteAt(pkt::productCodeLowOffset, static_cast<std::uint8_t>(productCode));
}

void PktMsgBase::setPacketPassword(std::string_view text) {
    password = std::string(text.substr(0, pkt::passwordChars));
}

void PktMsgBase::setPacketAddresses(const FidoAddress& orig, const FidoAddress& dest) {
    packetAddressesSet = true;
    packetOrig = orig;
    packetDest = dest;
}

// Before each address control line: the text so far must end a line. At the start of the
// text the byte before is the subject's zero, so an empty first line comes first (unless the
// text starts at the offset the longest header texts end at, as it always did).
void PktMsgBase::ensureLineStart() {
    const std::uint64_t at = pkt::headerTextsOffset + headerTexts.size() + bodyBytes;
    const char before = bodyBytes != 0 ? lastBodyChar : '\0';
    if (at != pkt::defaultTextOffset && before != carriageReturn) appendChar(carriageReturn);
}

// The packet header's addresses: those of setPacketAddresses, else the message's. Zones
// only when both ends have one: a tosser takes the origin zone from 34/46.
void PktMsgBase::writeHeaderAddresses() {
    const FidoAddress& orig = packetAddressesSet ? packetOrig : origAddress;
    const FidoAddress& dest = packetAddressesSet ? packetDest : destAddress;
    writeWordAt(pkt::origNodeOffset, orig.node);
    writeWordAt(pkt::auxNetOffset, orig.net);
    // Type 2+: a point origin shows as net 0xFFFF; the real net is the auxiliary net.
    writeWordAt(pkt::origNetOffset, orig.point != 0 ? pkt::pointOrigNet : orig.net);
    writeWordAt(pkt::origPointOffset, orig.point);
    writeWordAt(pkt::destNodeOffset, dest.node);
    writeWordAt(pkt::destNetOffset, dest.net);
    writeWordAt(pkt::destPointOffset, dest.point);
    if (orig.zone != 0 && dest.zone != 0) {
        writeWordAt(pkt::origZoneOffset, orig.zone);
        writeWordAt(pkt::origZone2Offset, orig.zone);
        writeWordAt(pkt::destZoneOffset, dest.zone);
        writeWordAt(pkt::destZone2Offset, dest.zone);
    }
    std::array<std::uint8_t, pkt::passwordChars> field{};
    std::copy(password.begin(), password.end(), field.begin());
    writeBytesAt(pkt::passwordOffset, field);
}

void PktMsgBase::setOrigAddress(const FidoAddress& address) {
    origAddress = address;
    writeWordAt(pkt::msgOrigNetOffset, address.net);
    writeWordAt(pkt::msgOrigNodeOffset, address.node);
    for (const std::string& line : addressLines(AddressEnd::orig, origAddress, destAddress)) {
        ensureLineStart();
        appendLine(line);
    }
}

void PktMsgBase::setDestAddress(const FidoAddress& address) {
    destAddress = address;
    writeWordAt(pkt::msgDestNetOffset, address.net);
    writeWordAt(pkt::msgDestNodeOffset, address.node);
    for (const std::string& line : addressLines(AddressEnd::dest, origAddress, destAddress)) {
        ensureLineStart();
        appendLine(line);
    }
}

void PktMsgBase::appendChar(char ch) {
    pending.push_back(ch);
    lastBodyChar = ch;
    ++bodyBytes;
    if (pending.size() >= pkt::textFlushBytes) flushBody();
}

void PktMsgBase::appendText(std::string_view text) {
    for (const char ch : text) appendChar(ch);
}

void PktMsgBase::appendLine(std::string_view text) {
    appendText(text);
    appendChar(carriageReturn);
}

void PktMsgBase::appendKludge(std::string_view text) {
    if (text.starts_with(pkt::areaKludge)) text.remove_prefix(1);
    appendLine(text);
}

// Once per open base, before the first create, the directory is read: the work files of
// killed posts are removed (a killed batch can leave work files of random names, beyond the
// slot names), and the packet names spelled in another case are noted (DirectoryNames).
ErrorCode PktMsgBase::createWorkFile() {
    if (!staleRemoved) {
        seenNames.clear();
        constexpr auto everyFile = static_cast<std::uint8_t>(
            platform::attr::readOnly | platform::attr::hidden | platform::attr::archive);
        if (const auto names = platform::findFileNames(packetDir + "*", everyFile)) {
            (void)removeStaleWorkFiles(packetDir, *names);
            for (const std::string& name : *names) seenNames.note(name);
        }
        staleRemoved = true;
    }
    return batched ? batch.create(work, packetDir) : work.create(packetDir);
}

// The first write carries the fixed part as it is so far and the header texts, so that the
// file has no hole; writeMessage writes the final fixed part over it.
void PktMsgBase::flushBody() {
    if (writeError != ErrorCode::none) {
        bodyFlushed += pending.size();
        pending.clear();
        return;
    }
    ErrorCode e = ErrorCode::none;
    if (!work.isOpen()) {
        if (access == BaseAccess::readOnly) {
            e = ErrorCode::accessDenied;
        } else if (e = createWorkFile(); e != ErrorCode::none) {
            writeError = pkt::noTempName;  // the DOS error is in lastFailure
            noteFailure(e, packetDir);
            bodyFlushed += pending.size();
            pending.clear();
            return;
        }
    }
    if (e == ErrorCode::none) {
        if (work.size() == 0) {
            std::string first(fixedPart.begin(), fixedPart.end());
            first += headerTexts;
            first += pending;
            e = work.writeAt(0, bytesOf(first));
        } else {
            e = work.writeAt(pkt::headerTextsOffset + headerTexts.size() + bodyFlushed,
                             bytesOf(pending));
        }
    }
    if (e != ErrorCode::none) {
        writeError = e;
        noteFailure(e, work.isOpen() ? work.name() : packetDir);
    }
    bodyFlushed += pending.size();
    pending.clear();
}

ErrorCode PktMsgBase::writeMessage() {
    if (access == BaseAccess::readOnly) {
        noteFailure(ErrorCode::accessDenied, packetDir);
        return ErrorCode::accessDenied;
    }
    if (!composing) return pkt::createFailed;
    const std::int32_t yy = strToLong(part(dateText, 6, 2));
    const auto year = static_cast<std::uint16_t>(yy > 79 ? yy + 1900 : yy + 2000);
    const auto month = strToLong(part(dateText, 0, 2));
    const auto day = static_cast<std::uint16_t>(strToLong(part(dateText, 3, 2)));
    const auto hour = static_cast<std::uint16_t>(strToLong(part(timeText, 0, 2)));
    const auto minute = static_cast<std::uint16_t>(strToLong(part(timeText, 3, 2)));
    writeWordAt(pkt::messageTypeOffset, pkt::messageType);
    writeWordAt(pkt::yearOffset, year);
    // The packet header counts months from 0 (January) to 11.
    writeWordAt(pkt::monthOffset, static_cast<std::uint16_t>(month >= 1 ? month - 1 : 0));
    writeWordAt(pkt::dayOffset, day);
    writeWordAt(pkt::hourOffset, hour);
    writeWordAt(pkt::minuteOffset, minute);
    writeWordAt(pkt::secondOffset, 0);
    writeWordAt(pkt::baudOffset, 0);
    writeWordAt(pkt::packetTypeOffset, pkt::packetType);
    writeHeaderAddresses();
    // The zero that ends the message text, then the zero word that ends the packet.
    pending.append(3, '\0');
    const bool firstWrite = !work.isOpen();
    flushBody();  // the whole packet in one write when nothing was written before
    if (writeError == ErrorCode::none && !firstWrite) {
        if (const ErrorCode e = work.writeAt(0, fixedPart); e != ErrorCode::none) {
            writeError = e;
            noteFailure(e, work.name());
        }
    }
    composing = false;
    if (writeError != ErrorCode::none) {
        (void)work.discard();
        return writeError;
    }
    if (batched) return holdForBatch();
    const ErrorCode published = publishPacket();
    (void)work.discard();  // nothing left after a publish; the work file after a failure
    return published;
}

bool PktMsgBase::setBatchedCommits(bool on) {
    if (!on && !batch.empty()) return false;
    batched = on;
    return true;
}

// The packet waits for commitBatch, which names the batch's packets in order.
ErrorCode PktMsgBase::holdForBatch() {
    batch.add(std::move(work));
    work = WorkFile();
    finalName.clear();
    return ErrorCode::none;
}

void PktMsgBase::discardBatch() { batch.discard(); }

// The names are given at the link, one after the other (pkt::nextPacketName), so that they
// sort in the order of the packets even when one is refused.
std::optional<std::string> PktMsgBase::nameFor(const platform::LocalTime& now, int attempt) const {
    if (attempt >= pkt::packetNameAttempts) return std::nullopt;
    return pkt::nextPacketName(now, seenNames, attempt > 0);
}

ErrorCode PktMsgBase::commitBatch() {
    if (batch.empty()) return ErrorCode::none;
    const platform::LocalTime now = platform::localNow();
    const Result<std::vector<std::string>> published =
        batch.commit([&](std::size_t, int attempt) { return nameFor(now, attempt); });
    if (!published) {
        const ErrorCode e =
            published.error() == ErrorCode::fileExists ? pkt::noFreePacketName : published.error();
        failure = {e, packetDir};
        finalName.clear();
        return e;
    }
    finalName = packetDir + published->back();
    return ErrorCode::none;
}

ErrorCode PktMsgBase::publishPacket() {
    const platform::LocalTime now = platform::localNow();
    const Result<std::string> published =
        work.publish([&](int attempt) { return nameFor(now, attempt); });
    if (!published) {
        const ErrorCode e =
            published.error() == ErrorCode::fileExists ? pkt::noFreePacketName : published.error();
        noteFailure(e, packetDir);
        return e;
    }
    finalName = packetDir + *published;
    return ErrorCode::none;
}

}  // namespace quillon
