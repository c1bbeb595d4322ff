// PktMsgBase: the packet header, the packed message and the final rename.
#include "formats/pkt/pkt_msg_base.h"

#include <algorithm>
#include <array>

#include "formats/pkt/packet_name.h"
#include "formats/pkt/pkt_records.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/dos_file.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

constexpr std::uint32_t packetBufferBytes = 4000;
constexpr char carriageReturn = 13;
constexpr char controlA = 1;

std::string_view part(std::string_view s, std::size_t from, std::size_t count) {
    return from >= s.size() ? std::string_view{} : s.substr(from, count);
}

}  // namespace

PktMsgBase::PktMsgBase() : packetFile(packetBufferBytes) {
    headerTextPos = pkt::headerTextsOffset;
    writePos = pkt::defaultTextOffset;
}

PktMsgBase::~PktMsgBase() { destroy(); }

void PktMsgBase::destroy() { discardTempFile(); }

void PktMsgBase::discardTempFile() {
    if (!fileCreated) return;
    run.clear();
    (void)packetFile.closeFile();
    (void)eraseFile(tempName);
    fileCreated = false;
}

void PktMsgBase::setBasePath(std::string_view path) {
    // Kept whole: a Linux directory name longer than the DOS field would otherwise point
    // somewhere else.
    packetDir = addBackslash(path);
}

void PktMsgBase::flushRun() {
    if (run.empty()) return;
    if (packetFile.seekTo(runStart)) (void)packetFile.writeBytes(run);
    run.clear();
}

// Every write goes through here. The fixed fields are kept in memory until writeMessage;
// everything from the header texts on goes to the file after the collected text, so the
// bytes land in call order.
void PktMsgBase::writeBytesAt(std::int32_t offset, std::span<const std::uint8_t> bytes) {
    if (offset >= 0 && static_cast<std::size_t>(offset) + bytes.size() <= fixedPart.size()) {
        std::copy(bytes.begin(), bytes.end(), fixedPart.begin() + offset);
        return;
    }
    flushRun();
    if (packetFile.seekTo(offset)) (void)packetFile.writeBytes(bytes);
}

void PktMsgBase::writeWordAt(std::int32_t offset, std::uint16_t value) {
    const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(value),
                                               static_cast<std::uint8_t>(value >> 8)};
    writeBytesAt(offset, bytes);
}

void PktMsgBase::writeByteAt(std::int32_t offset, std::uint8_t value) {
    writeBytesAt(offset, std::span<const std::uint8_t>(&value, 1));
}

void PktMsgBase::writeTextAt(std::int32_t offset, std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    writeBytesAt(offset, bytes);
}

std::uint8_t PktMsgBase::readByteAt(std::int32_t offset) {
    if (offset >= 0 && offset < static_cast<std::int32_t>(fixedPart.size())) {
        return fixedPart[offset];
    }
    if (!run.empty() && offset >= runStart &&
        offset < runStart + static_cast<std::int32_t>(run.size())) {
        return run[offset - runStart];
    }
    flushRun();
    std::array<std::uint8_t, 1> byte{};
    std::uint32_t got = 0;
    if (!packetFile.seekTo(offset) || !packetFile.readBytes(byte, got) || got != 1) return 0;
    return byte[0];
}

void PktMsgBase::beginNewMessage() {
    createError = ErrorCode::none;
    writePos = pkt::defaultTextOffset;
    // A second message of the same object starts its texts afresh too.
    headerTextPos = pkt::headerTextsOffset;
    destAddress.zone = destAddress.point = 0;
    origAddress.zone = origAddress.point = 0;
    finalName.clear();
    discardTempFile();
    fixedPart.fill(0);

    tempName = makeTempName(packetDir);
    if (tempName.empty()) {
        createError = pkt::noTempName;
    } else if (packetFile.openFile(tempName, OpenMode::readWriteDenyNone)) {
        fileCreated = true;
    } else {
        createError = pkt::createFailed;
    }
    if (createError == ErrorCode::none) {
        const std::vector<std::uint8_t> zeros(pkt::initialZeroBytes, 0);
        writeBytesAt(0, zeros);
    }
}

void PktMsgBase::putHeaderText(std::string_view text, std::size_t maxChars) {
    const std::string_view kept = text.substr(0, maxChars);
    writeTextAt(headerTextPos, kept);
    headerTextPos += static_cast<std::int32_t>(kept.size()) + 1;
}

void PktMsgBase::setToName(std::string_view name) { putHeaderText(name, pkt::maxNameChars); }

void PktMsgBase::setFromName(std::string_view name) { putHeaderText(name, pkt::maxNameChars); }

void PktMsgBase::setSubject(std::string_view subject) {
    putHeaderText(subject, pkt::maxSubjectChars);
    writePos = headerTextPos;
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
    writeBytesAt(pkt::dateTimeOffset,
                 std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(field.data()),
                                               field.size()));
}

void PktMsgBase::setTime(std::string_view time) {
    timeText = std::string(part(time, 0, 5));
    std::string field(time);
    field += ":00";
    field.resize(std::min(field.size(), pkt::timePartChars));
    writeTextAt(pkt::timeOffset, field);
}

void PktMsgBase::setAttribute(std::uint16_t mask, bool value) {
    // Each bit lives in one of the word's two bytes; only that byte is read and written.
    const bool highByte = mask > 0x00FF;
    const std::int32_t at = static_cast<std::int32_t>(pkt::attributeOffset) + (highByte ? 1 : 0);
    const auto bit = static_cast<std::uint8_t>(highByte ? mask >> 8 : mask);
    std::uint8_t byte = readByteAt(at);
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

// Before each address control line: the text so far must end a line. At the start of the
// text the byte before is the subject's zero, so an empty first line comes first.
void PktMsgBase::ensureLineStart() {
    if (writePos != static_cast<std::int32_t>(pkt::defaultTextOffset) &&
        readByteAt(writePos - 1) != carriageReturn) {
        appendChar(carriageReturn);
    }
}

// Both zones, whichever setter ran first: a tosser takes the origin zone from 34/46.
void PktMsgBase::writeZones() {
    if (origAddress.zone == 0 || destAddress.zone == 0) return;
    writeWordAt(pkt::origZoneOffset, origAddress.zone);
    writeWordAt(pkt::origZone2Offset, origAddress.zone);
    writeWordAt(pkt::destZoneOffset, destAddress.zone);
    writeWordAt(pkt::destZone2Offset, destAddress.zone);
}

void PktMsgBase::appendIntl() {
    ensureLineStart();
    std::string line(1, controlA);
    line += "INTL ";
    line += formatAddress(destAddress);
    line += ' ';
    line += formatAddress(origAddress);
    appendLine(line);
}

void PktMsgBase::setOrigAddress(const FidoAddress& address) {
    origAddress = address;
    writeWordAt(pkt::auxNetOffset, address.net);
    writeWordAt(pkt::origNetOffset, address.net);
    writeWordAt(pkt::origNodeOffset, address.node);
    writeWordAt(pkt::msgOrigNetOffset, address.net);
    writeWordAt(pkt::msgOrigNodeOffset, address.node);
    if (address.point != 0) {
        // Type 2+: a point origin shows as net 0xFFFF; the real net is the auxiliary net.
        writeWordAt(pkt::origNetOffset, pkt::pointOrigNet);
        writeWordAt(pkt::origPointOffset, address.point);
        ensureLineStart();
        appendLine(std::string(1, controlA) + "FMPT " + longToStr(address.point));
    }
    writeZones();
    if (destAddress.zone != 0) appendIntl();
}

void PktMsgBase::setDestAddress(const FidoAddress& address) {
    destAddress = address;
    writeWordAt(pkt::msgDestNetOffset, address.net);
    writeWordAt(pkt::msgDestNodeOffset, address.node);
    writeWordAt(pkt::destNetOffset, address.net);
    writeWordAt(pkt::destNodeOffset, address.node);
    if (address.point != 0) {
        writeWordAt(pkt::destPointOffset, address.point);
        ensureLineStart();
        appendLine(std::string(1, controlA) + "TOPT " + longToStr(address.point));
    }
    writeZones();
    if (origAddress.zone != 0) appendIntl();
}

void PktMsgBase::appendChar(char ch) {
    if (!run.empty() && runStart + static_cast<std::int32_t>(run.size()) != writePos) flushRun();
    if (run.empty()) runStart = writePos;
    run.push_back(static_cast<std::uint8_t>(ch));
    ++writePos;
    if (run.size() >= pkt::textFlushBytes) flushRun();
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

void PktMsgBase::setPacketPassword(std::string_view password) {
    packetPassword = std::string(password.substr(0, pkt::passwordBytes));
}

void PktMsgBase::setPacketAddresses(const FidoAddress& orig, const FidoAddress& dest) {
    hasHeaderAddresses = true;
    headerOrig = orig;
    headerDest = dest;
}

// Last, so that the link's values replace the message's in the packet header only.
void PktMsgBase::writePacketHeaderFields() {
    std::array<std::uint8_t, pkt::passwordBytes> password{};
    std::copy(packetPassword.begin(), packetPassword.end(), password.begin());
    writeBytesAt(pkt::passwordOffset, password);
    if (!hasHeaderAddresses) return;
    writeWordAt(pkt::origNodeOffset, headerOrig.node);
    writeWordAt(pkt::origNetOffset, headerOrig.point != 0 ? pkt::pointOrigNet : headerOrig.net);
    writeWordAt(pkt::auxNetOffset, headerOrig.net);
    writeWordAt(pkt::origPointOffset, headerOrig.point);
    writeWordAt(pkt::origZoneOffset, headerOrig.zone);
    writeWordAt(pkt::origZone2Offset, headerOrig.zone);
    writeWordAt(pkt::destNodeOffset, headerDest.node);
    writeWordAt(pkt::destNetOffset, headerDest.net);
    writeWordAt(pkt::destPointOffset, headerDest.point);
    writeWordAt(pkt::destZoneOffset, headerDest.zone);
    writeWordAt(pkt::destZone2Offset, headerDest.zone);
}

ErrorCode PktMsgBase::writeMessage() {
    const std::int32_t yy = strToLong(part(dateText, 6, 2));
    const auto year = static_cast<std::uint16_t>(yy > 79 ? yy + 1900 : yy + 2000);
    const auto month = static_cast<std::uint16_t>(strToLong(part(dateText, 0, 2)));
    const auto day = static_cast<std::uint16_t>(strToLong(part(dateText, 3, 2)));
    const auto hour = static_cast<std::uint16_t>(strToLong(part(timeText, 0, 2)));
    const auto minute = static_cast<std::uint16_t>(strToLong(part(timeText, 3, 2)));
    writeWordAt(pkt::messageTypeOffset, pkt::messageType);
    writeWordAt(pkt::yearOffset, year);
    writeWordAt(pkt::monthOffset, month);
    writeWordAt(pkt::dayOffset, day);
    writeWordAt(pkt::hourOffset, hour);
    writeWordAt(pkt::minuteOffset, minute);
    writeWordAt(pkt::secondOffset, 0);
    writeWordAt(pkt::baudOffset, 0);
    writeWordAt(pkt::packetTypeOffset, pkt::packetType);
    writePacketHeaderFields();
    appendChar(0);  // ends the message text
    // The end of the packet, directly after that zero byte; writePos stays on it.
    run.insert(run.end(), {0, 0});
    flushRun();
    if (packetFile.seekTo(0)) (void)packetFile.writeBytes(fixedPart);

    if (createError != ErrorCode::none) return createError;
    if (!packetFile.closeFile()) {
        return lastFileError != ErrorCode::none ? lastFileError : ErrorCode::writeFault;
    }
    return publishPacket();
}

// Two packets of the same hundredth (a fast machine, or parallel posters) would want the
// same name; the rename never replaces, and a taken name sends us to the next hundredths.
ErrorCode PktMsgBase::publishPacket() {
    const platform::LocalTime now = platform::localNow();
    for (int step = 0; step < pkt::packetNameAttempts; ++step) {
        const std::string target = packetDir + pkt::packetName(now, step);
        DosFile packet;
        packet.fileBind(tempName);
        const ErrorCode e = packet.fileRename(target);
        if (e == ErrorCode::none) {
            fileCreated = false;  // the name is the packet's now; nothing to remove
            finalName = target;
            return ErrorCode::none;
        }
        // Access denied also means a directory we may not write: only a name that is taken
        // is a reason to try the next one.
        if (e != ErrorCode::accessDenied || !platform::queryFile(target)) return e;
    }
    return pkt::noFreePacketName;
}

}  // namespace quillon
