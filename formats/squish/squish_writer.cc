// SquishMsgBase: building a message (header fields, attributes, text) and storing it.
#include <algorithm>

#include "formats/squish/squish_hash.h"
#include "formats/squish/squish_msg_base.h"
#include "support/dos_time.h"
#include "support/text_helpers.h"

namespace quillon {

using namespace squish;

namespace {

// A two-digit number at a fixed place of a date or time text; 0 when the text is too short
// or holds no number there.
std::int32_t numberAt(std::string_view text, std::size_t from) {
    if (text.size() <= from) return 0;
    return strToLong(text.substr(from, 2));
}

void putText(SquishMsgHeader& h, std::size_t at, std::size_t width, std::string_view text) {
    // The field is cleared first so that no byte of an earlier, longer value survives.
    std::span<std::uint8_t> field = h.field(at, width);
    std::fill(field.begin(), field.end(), 0);
    toAsciiz(text, field);
}

void putAddress(SquishMsgHeader& h, std::size_t at, const FidoAddress& a) {
    h.put16(at, a.zone);
    h.put16(at + 2, a.net);
    h.put16(at + 4, a.node);
    h.put16(at + 6, a.point);
}

// The packed value as the header stores it: the date word first, then the time word.
void putStamp(SquishMsgHeader& h, std::size_t at, std::uint32_t packed) {
    h.put16(at, static_cast<std::uint16_t>(packed >> 16));
    h.put16(at + 2, static_cast<std::uint16_t>(packed & 0xFFFF));
}

}  // namespace

void SquishMsgBase::beginNewMessage() {
    messageHeader = {};
    currentFrame = {};
    textBuffer.clear();
    textPos = 0;
    dateText.clear();
    timeText.clear();
    haveCurrent = false;
}

void SquishMsgBase::setFromName(std::string_view name) {
    putText(messageHeader, fromNameAt, nameWidth + 1, name.substr(0, nameWidth - 1));
}
void SquishMsgBase::setToName(std::string_view name) {
    putText(messageHeader, toNameAt, nameWidth + 1, name.substr(0, nameWidth - 1));
}
void SquishMsgBase::setSubject(std::string_view subject) {
    putText(messageHeader, subjectAt, subjectWidth, subject);
}
void SquishMsgBase::setOrigAddress(const FidoAddress& address) {
    putAddress(messageHeader, origAddressAt, address);
}
void SquishMsgBase::setDestAddress(const FidoAddress& address) {
    putAddress(messageHeader, destAddressAt, address);
}
void SquishMsgBase::setReplyTo(std::int32_t msgNum) {
    messageHeader.put32(replyToAt, static_cast<std::uint32_t>(msgNum));
}
void SquishMsgBase::setSeeAlso(std::int32_t msgNum) {
    messageHeader.put32(seeAlsoAt, static_cast<std::uint32_t>(msgNum));
}
void SquishMsgBase::setDate(std::string_view date) { dateText = date.substr(0, 8); }
void SquishMsgBase::setTime(std::string_view time) { timeText = time.substr(0, 8); }

void SquishMsgBase::setAttribute(bool on, std::uint32_t mask) {
    std::uint32_t bits = messageHeader.get32(attributesAt);
    bits = on ? (bits | mask) : (bits & ~mask);
    messageHeader.put32(attributesAt, bits);
}
void SquishMsgBase::setLocal(bool value) { setAttribute(value, attr::local); }
void SquishMsgBase::setReceived(bool value) { setAttribute(value, attr::received); }
void SquishMsgBase::setPrivate(bool value) { setAttribute(value, attr::isPrivate); }
void SquishMsgBase::setCrash(bool value) { setAttribute(value, attr::crash); }
void SquishMsgBase::setKillSent(bool value) { setAttribute(value, attr::killSent); }
void SquishMsgBase::setSent(bool value) { setAttribute(value, attr::sent); }
void SquishMsgBase::setFileAttach(bool value) { setAttribute(value, attr::fileAttach); }
void SquishMsgBase::setReceiptRequest(bool value) { setAttribute(value, attr::receiptRequest); }
void SquishMsgBase::setAuditRequest(bool value) { setAttribute(value, attr::auditRequest); }
void SquishMsgBase::setIsReceipt(bool value) { setAttribute(value, attr::isReceipt); }
void SquishMsgBase::setFileRequest(bool value) { setAttribute(value, attr::fileRequest); }
// The tosser exports what is not yet marked scanned.
void SquishMsgBase::setEchoPending(bool value) { setAttribute(!value, attr::scanned); }

void SquishMsgBase::appendChar(char ch) { textBuffer.push_back(ch); }
void SquishMsgBase::appendText(std::string_view text) { textBuffer.append(text); }
void SquishMsgBase::appendLine(std::string_view text) {
    textBuffer.append(text);
    textBuffer.push_back('\r');
}

void SquishMsgBase::resetTextPos() {
    textBuffer.clear();
    textPos = 0;
}

// Message header, then the text and its closing NUL: everything of the frame after the
// frame header.
std::vector<std::uint8_t> SquishMsgBase::buildFrameBody() const {
    std::vector<std::uint8_t> body(msgHeaderBytes + textBuffer.size() + 1, 0);
    std::copy(messageHeader.bytes.begin(), messageHeader.bytes.end(), body.begin());
    std::copy(textBuffer.begin(), textBuffer.end(), body.begin() + msgHeaderBytes);
    return body;
}

ErrorCode SquishMsgBase::writeMessageHeader(std::uint32_t offset) {
    return writeRaw(std::uint64_t{offset} + frameHeaderSize, messageHeader.bytes);
}

ErrorCode SquishMsgBase::writeMessageText(std::uint32_t offset) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(textBuffer.data());
    return writeRaw(std::uint64_t{offset} + frameHeaderSize + msgHeaderBytes,
                    std::span(bytes, textBuffer.size()));
}

// What a write relies on: the index file holds at least messageCount entries and the last
// of them is the last frame, the data ends inside the file, and the last frame (which gets
// the link) is a message frame. Its nextFrame may be set: a writer that stopped between its
// link and its base header left an unindexed frame there, which the new link replaces. Only
// the tail of the index is looked at, so the check costs the same at every base size.
ErrorCode SquishMsgBase::checkBeforeWrite() {
    if (!indexOpen) return record(noIndex);
    const std::size_t counted = indexLoaded ? index.size() : sessionIndexCount;
    if (header.messageCount < 0 || counted != static_cast<std::size_t>(header.messageCount)) {
        return record(damagedBase);
    }
    if (header.messageCount > 0) {
        const SquishIndexEntry* last = lastCountedEntry();
        if (!last) return lastError != ErrorCode::none ? lastError : record(damagedBase);
        if (last->frameOffset != header.lastFrame) return record(damagedBase);
    }
    if (header.endOfData < headerLength ||
        static_cast<std::int64_t>(header.endOfData) > sessionDataSize) {
        return record(damagedBase);
    }
    if ((header.messageCount == 0) != (header.lastFrame == 0)) return record(damagedBase);
    if (header.lastFrame != 0 && !loadValidFrame(header.lastFrame, messageFrame).ok()) {
        return record(damagedBase);
    }
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::writeMessage() {
    DateTimeRec written;
    written.month = static_cast<std::uint16_t>(numberAt(dateText, 0));
    written.day = static_cast<std::uint16_t>(numberAt(dateText, 3));
    const std::int32_t year = numberAt(dateText, 6);
    written.year = static_cast<std::uint16_t>(year + (year <= 79 ? 2000 : 1900));
    written.hour = static_cast<std::uint16_t>(numberAt(timeText, 0));
    written.minute = static_cast<std::uint16_t>(numberAt(timeText, 3));
    written.second = 0;
    const std::string fidoDate = formatDateTemplate(written, "DD NNN YY  ") +
                                 std::string(std::string_view(timeText).substr(0, 5)) + ":00";
    putText(messageHeader, fidoDateAt, fidoDateWidth, fidoDate);
    putStamp(messageHeader, dateWrittenAt, packDateTime(written));
    putStamp(messageHeader, dateArrivedAt, nowPacked());

    const std::uint64_t messageLength = std::uint64_t{msgHeaderBytes} + textBuffer.size() + 1;
    const bool tookLock = !lock;
    if (tookLock && !lockBase()) return record(lockNotHad);

    ErrorCode result = checkBeforeWrite();
    // Trimming removes from the front: only then is the whole index read.
    if (result == ErrorCode::none && trimWanted(header.messageCount + 1)) {
        if (const ErrorCode e = ensureIndex(); e != ErrorCode::none) result = record(e);
    }
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (result == ErrorCode::none && messageLength > 0x7FFFFFFF) result = ErrorCode::diskFull;
    if (result == ErrorCode::none) {
        length = static_cast<std::uint32_t>(messageLength);
        findFreeFrame(length, offset);
        if (length == 0 && std::uint64_t{offset} + frameHeaderSize + messageLength > 0x7FFFFFFF) {
            result = ErrorCode::diskFull;  // offsets are signed 32-bit values
        }
    }
    if (result == ErrorCode::none) {
        SquishFrameHeader frame;
        frame.prevFrame = header.lastFrame;
        frame.messageLength = static_cast<std::uint32_t>(messageLength);
        frame.frameLength = length == 0 ? frame.messageLength : length;
        frame.frameType = messageFrame;
        if (length == 0) {
            PendingFrame& p = pendingFrames[offset];
            p.after = frame;
            p.onDisk = false;
            header.endOfData = offset + frameHeaderSize + frame.frameLength;
        } else {
            Result<SquishFrameHeader*> reused = modifyFrame(offset);
            if (reused.ok()) {
                *reused.value() = frame;
            } else {
                result = reused.error();
            }
        }
        sessionDataSize = std::max<std::int64_t>(
            sessionDataSize, std::int64_t{offset} + frameHeaderSize + frame.frameLength);
    }
    if (result == ErrorCode::none) {
        newFrameOffset = offset;
        newFrameBody = buildFrameBody();
        if (header.lastFrame != 0) {
            Result<SquishFrameHeader*> last = modifyFrame(header.lastFrame);
            if (last.ok()) {
                last.value()->nextFrame = offset;
                linkOffset = header.lastFrame;
            } else {
                result = last.error();
            }
        } else {
            header.firstFrame = offset;
        }
    }
    if (result == ErrorCode::none) {
        header.lastFrame = offset;
        // UIDs only grow: a damaged nextUid never gives a number that is already taken.
        std::uint32_t uid = std::max<std::uint32_t>(header.nextUid, 1);
        if (const SquishIndexEntry* last = lastCountedEntry(); last && uid <= last->uid) {
            uid = last->uid + 1;
        }
        const std::string to = fromAsciiz(messageHeader.field(toNameAt, nameWidth));
        const SquishIndexEntry entry{offset, uid, quillon::squishHash(to)};
        if (indexLoaded) {
            markIndexDirty(index.size());
            index.push_back(entry);
        } else {
            appendedEntry = entry;
        }
        header.messageCount += 1;
        header.nextUid = uid + 1;
        header.highMessage = header.messageCount;
        result = trimBase();
    }
    if (result == ErrorCode::none) result = commitChanges();
    if (result == ErrorCode::none) {
        position = static_cast<std::size_t>(header.messageCount);
    } else {
        record(result);
        abandonChanges();
    }
    if (tookLock) releaseLock();
    return result;
}

}  // namespace quillon
