// SquishMsgBase: moving through the index, reading headers and text, scanning for
// recipients, rewriting and deleting messages, the active count and the last-read file.
#include <algorithm>
#include <limits>

#include "formats/squish/squish_hash.h"
#include "formats/squish/squish_msg_base.h"
#include "support/asciiz_field.h"
#include "support/date_text.h"
#include "support/files_by_name.h"
#include "support/letter_case.h"
#include "support/retried_file_io.h"
#include "support/whole_file_io.h"

namespace quillon {

using namespace squish;

namespace {

void getAddress(const SquishMsgHeader& h, std::size_t at, FidoAddress& a) {
    a.zone = h.get16(at);
    a.net = h.get16(at + 2);
    a.node = h.get16(at + 4);
    a.point = h.get16(at + 6);
}

// Back into the usual packed order (date in the high half).
std::uint32_t getStamp(const SquishMsgHeader& h, std::size_t at) {
    // Widened before the shift: a 16-bit word would otherwise be promoted to a signed int, and a
    // date with its top bit set would be shifted into the sign.
    return (std::uint32_t{h.get16(at)} << 16) | h.get16(at + 2);
}

}  // namespace

// Finds the first message numbered msgNum or higher by a linear walk. With UIDs 3, 7 and 9,
// seekFirst(5) stops at position 2 and seekFirst(10) at 4, one past the last entry.
void SquishMsgBase::seekFirst(std::int32_t msgNum) {
    position = 1;
    // Read afresh; under the lock the whole index is read once a session, on first use.
    if (!lock) (void)loadIndex();
    // Compared as 64-bit signed values, so a negative msgNum stops at the first entry instead of
    // turning into a huge unsigned number.
    while (position <= readableCount() && std::int64_t{index[position - 1].uid} < msgNum) {
        ++position;
    }
}

// Stops one past the last entry, however often it is called; seekPrior stops at 0, before the
// first.
void SquishMsgBase::seekNext() {
    if (position <= readableCount()) ++position;
}

void SquishMsgBase::seekPrior() { position = position < 2 ? 0 : position - 1; }

std::int32_t SquishMsgBase::getMsgNum() {
    // A pending message is not in the index yet; its number needs no read.
    if (batch && batchedUid && position == static_cast<std::size_t>(header.messageCount)) {
        return static_cast<std::int32_t>(*batchedUid);
    }
    const SquishIndexEntry* entry = currentEntry();
    // A UID above maxUid would come out negative here, which seekFound takes as no message.
    return entry ? static_cast<std::int32_t>(entry->uid) : -1;
}

bool SquishMsgBase::seekFound() { return getMsgNum() >= 0; }

std::int32_t SquishMsgBase::getPosition() { return getMsgNum(); }

// Takes a message number, not an ordinal, so a position saved with getPosition survives the
// removal of earlier messages; if the message itself is gone, the next higher one is taken.
void SquishMsgBase::setPosition(std::int32_t msgNum) { seekFirst(msgNum); }

std::int32_t SquishMsgBase::getMsgOrdinal() { return static_cast<std::int32_t>(position); }

// Everything about the previous message is dropped first, so a failure at any step leaves an empty
// header and text. haveCurrent is what rewindText, rewriteHeader and deleteMessage go by.
void SquishMsgBase::readHeader() {
    haveCurrent = false;
    currentFrame = {};
    messageHeader = {};
    textBuffer.clear();
    textPos = 1;
    textEnd = false;
    wrapFlag = false;
    const SquishIndexEntry* entry = currentEntry();
    if (!entry) return;
    // Offset and UID are kept together because a freed frame can be reused: the offset alone would
    // not prove that it still holds this message.
    currentFrameOffset = entry->frameOffset;
    currentUid = entry->uid;
    Result<SquishFrameHeader> frame = loadValidFrame(currentFrameOffset, readableFrame);
    if (!frame.ok()) return;
    currentFrame = frame.value();
    if (readMessageHeader(currentFrameOffset) != ErrorCode::none) {
        // A failed or short read may have left part of a header in the buffer.
        messageHeader = {};
        return;
    }
    // Set before the text is read: a message with damaged or missing text still counts as current,
    // with whatever text arrived.
    haveCurrent = true;
    (void)readMessageText(currentFrameOffset);
}

ErrorCode SquishMsgBase::readMessageHeader(std::uint32_t offset) {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    std::uint32_t got = 0;
    if (const ErrorCode e =
            readBlockAt(dataFile, std::int64_t{offset} + frameHeaderSize, messageHeader.bytes, got);
        e != ErrorCode::none) {
        return record(e);
    }
    if (got < messageHeader.bytes.size()) return record(ErrorCode::shortRead);
    return ErrorCode::none;
}

// The frame's text area (control information, then the text) in one read, cut to what the
// file holds; reading starts behind the control information.
ErrorCode SquishMsgBase::readMessageText(std::uint32_t offset) {
    textBuffer.clear();
    textPos = 1;
    textEnd = false;
    wrapFlag = false;
    // The lengths are unsigned; without this test a messageLength of 200 would wrap round in the
    // subtraction below.
    if (currentFrame.messageLength < msgHeaderBytes) return ErrorCode::none;
    std::uint64_t wanted = currentFrame.messageLength - msgHeaderBytes;
    const std::uint64_t start = std::uint64_t{offset} + frameHeaderSize + msgHeaderBytes;
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(dataSize(), 0));
    ErrorCode result = ErrorCode::none;
    const std::uint64_t available = size > start ? size - start : 0;
    // Cut before the buffer is sized, so a damaged length cannot demand a huge allocation. With a
    // frame at 10000 and a 28-byte frame header the area starts at 10266; a file of 10766 bytes
    // then yields 500 bytes, even if 1000 were wanted.
    if (wanted > available) {
        result = record(damagedBase);
        wanted = available;
    }
    if (wanted > 0) {
        textBuffer.resize(static_cast<std::size_t>(wanted));
        std::uint32_t got = 0;
        auto* bytes = reinterpret_cast<std::uint8_t*>(textBuffer.data());
        if (const ErrorCode e = readBlockAt(dataFile, static_cast<std::int64_t>(start),
                                            std::span(bytes, textBuffer.size()), got);
            e != ErrorCode::none) {
            result = record(e);
        } else if (got < textBuffer.size()) {
            result = record(ErrorCode::shortRead);
        }
        // Drops the zero bytes that resize put in for data that never arrived.
        textBuffer.resize(got);
    }
    std::uint64_t control = currentFrame.controlLength;
    // Control information longer than the area is cut to it; textPos then lies one past the end
    // and the first readChar reports the end of the text.
    if (control > textBuffer.size()) {
        result = record(damagedBase);
        control = textBuffer.size();
    }
    // textPos counts from 1: with 40 control bytes the text starts at 41, and setTextPos(1) leads
    // back to the control information.
    textPos = static_cast<std::uint32_t>(control) + 1;
    return result;
}

// Reads the text from disk again, using the lengths in the frame header that readHeader kept.
void SquishMsgBase::rewindText() {
    if (haveCurrent) {
        (void)readMessageText(currentFrameOffset);
    } else {
        textBuffer.clear();
        textPos = 1;
        textEnd = false;
        wrapFlag = false;
    }
}

// A NUL ends the text just as the end of the buffer does. The position does not move then, so
// further calls keep returning 0.
char SquishMsgBase::readChar() {
    if (textPos >= 1 && textPos <= textBuffer.size() && textBuffer[textPos - 1] != 0) {
        return textBuffer[textPos++ - 1];
    }
    textEnd = true;
    return 0;
}

// Becomes true only when readChar has failed to deliver, not right after the last character.
bool SquishMsgBase::atTextEnd() { return textEnd; }

std::int32_t SquishMsgBase::getTextPos() { return static_cast<std::int32_t>(textPos); }

// A negative position becomes 0, which readChar treats as the end. There is no upper check here; a
// position past the buffer shows up at the next readChar.
void SquishMsgBase::setTextPos(std::int32_t newPosition) {
    textPos = newPosition < 0 ? 0 : static_cast<std::uint32_t>(newPosition);
    textEnd = false;
}

std::string SquishMsgBase::getFromName() {
    return fromAsciiz(messageHeader.field(fromNameAt, nameWidth));
}
std::string SquishMsgBase::getToName() {
    return fromAsciiz(messageHeader.field(toNameAt, nameWidth));
}
std::string SquishMsgBase::getSubject() {
    return fromAsciiz(messageHeader.field(subjectAt, subjectWidth));
}
std::string SquishMsgBase::getDate() { return formatDate(getStamp(messageHeader, dateWrittenAt)); }
std::string SquishMsgBase::getTime() {
    return formatTime(getStamp(messageHeader, dateWrittenAt)).substr(0, 5);
}
std::int32_t SquishMsgBase::getReplyTo() {
    return static_cast<std::int32_t>(messageHeader.get32(replyToAt));
}
std::int32_t SquishMsgBase::getSeeAlso() {
    return static_cast<std::int32_t>(messageHeader.get32(seeAlsoAt));
}
void SquishMsgBase::getOrigAddress(FidoAddress& address) {
    getAddress(messageHeader, origAddressAt, address);
}
void SquishMsgBase::getDestAddress(FidoAddress& address) {
    getAddress(messageHeader, destAddressAt, address);
}

namespace {
bool hasBits(const SquishMsgHeader& h, std::uint32_t mask) {
    return (h.get32(attributesAt) & mask) != 0;
}
}  // namespace

bool SquishMsgBase::isLocal() { return hasBits(messageHeader, attr::local); }
bool SquishMsgBase::isCrash() { return hasBits(messageHeader, attr::crash); }
bool SquishMsgBase::isKillSent() { return hasBits(messageHeader, attr::killSent); }
bool SquishMsgBase::isSent() { return hasBits(messageHeader, attr::sent); }
bool SquishMsgBase::isFileAttach() { return hasBits(messageHeader, attr::fileAttach); }
bool SquishMsgBase::isReceiptRequest() { return hasBits(messageHeader, attr::receiptRequest); }
bool SquishMsgBase::isAuditRequest() { return hasBits(messageHeader, attr::auditRequest); }
bool SquishMsgBase::isReceipt() { return hasBits(messageHeader, attr::isReceipt); }
bool SquishMsgBase::isFileRequest() { return hasBits(messageHeader, attr::fileRequest); }
bool SquishMsgBase::isReceived() { return hasBits(messageHeader, attr::received); }
bool SquishMsgBase::isPrivate() { return hasBits(messageHeader, attr::isPrivate); }
// The bit is inverted, so with the zeroed header left by a failed readHeader this is true while
// the other flags are false.
bool SquishMsgBase::isEchoPending() { return !hasBits(messageHeader, attr::scanned); }

void SquishMsgBase::seekFirstTo(std::string_view name, std::string_view secondName) {
    // Before the first entry, because seekNextTo steps forward before it looks.
    position = 0;
    if (!lock) (void)loadIndex();
    searchName1 = upperStr(name.substr(0, nameWidth));
    searchName2 = upperStr(secondName.substr(0, nameWidth));
    searchHash1 = quillon::squishHash(name);
    searchHash2 = quillon::squishHash(secondName);
    seekNextTo();
}

// The index's name hashes skip most messages without a read; a header is read only where
// a hash matches, and a received message is passed over.
void SquishMsgBase::seekNextTo() {
    // Steps off the current match, which would otherwise be found again.
    if (position <= readableCount()) ++position;
    while (position <= readableCount()) {
        while (position <= readableCount() && index[position - 1].nameHash != searchHash1 &&
               index[position - 1].nameHash != searchHash2) {
            ++position;
        }
        if (position > readableCount()) break;
        // Leaves the match loaded as the current message. A candidate that is passed over stays
        // loaded too, so callers must go by seekToFound to learn whether the scan succeeded.
        readHeader();
        if (haveCurrent && !isReceived()) {
            // Different names can share a hash, so the name itself decides.
            const std::string to = upperStr(getToName());
            if (to == searchName1 || to == searchName2) return;
        }
        ++position;
    }
}

bool SquishMsgBase::seekToFound() { return position >= 1 && position <= readableCount(); }

// Overwrites the message header in place, then commits the changed name hash in the index.
void SquishMsgBase::rewriteHeader() {
    if (!haveCurrent) return;
    if (isReadOnly()) {
        note(ErrorCode::accessDenied);
        return;
    }
    // A lock the caller already holds stays held, along with the other changes of its session.
    const bool tookLock = !lock;
    if (tookLock && !lockBase()) {
        note(lockNotHad);
        return;
    }
    // The message may have been moved or removed by another program since it was read.
    if (const ErrorCode e = ensureIndex(); e != ErrorCode::none) {
        note(e);
        if (tookLock) releaseLock();
        return;
    }
    auto found = std::find_if(index.begin(), index.end(), [&](const SquishIndexEntry& e) {
        return e.frameOffset == currentFrameOffset && e.uid == currentUid;
    });
    // The header is written outside the commit's checkpoint, so its old bytes are kept here to be
    // put back if the commit fails.
    std::array<std::uint8_t, msgHeaderBytes> old{};
    std::uint32_t got = 0;
    bool ready = found != index.end() && loadValidFrame(currentFrameOffset, messageFrame).ok();
    if (found == index.end()) note(ErrorCode::fileNotFound);
    if (ready) {
        ready = readBlockAt(dataFile, std::int64_t{currentFrameOffset} + frameHeaderSize, old,
                            got) == ErrorCode::none &&
                got == old.size();
        if (!ready) note(ErrorCode::shortRead);
    }
    if (ready && writeMessageHeader(currentFrameOffset) == ErrorCode::none) {
        const std::size_t k = static_cast<std::size_t>(found - index.begin());
        // Without this the commit would not write the new hash. It rewrites the index from k on:
        // for the third of 100 entries k is 2 and 98 entries are written.
        markIndexDirty(k);
        // A received message drops out of recipient scans.
        found->nameHash = isReceived() ? 0 : quillon::squishHash(getToName());
        // A failed commit clears the index in memory, so found must not be used from here on.
        if (commitChanges() != ErrorCode::none) {
            (void)writeRaw(std::uint64_t{currentFrameOffset} + frameHeaderSize, old);
        }
    }
    if (tookLock) releaseLock();
}

void SquishMsgBase::deleteMessage() {
    if (!haveCurrent) return;
    if (isReadOnly()) {
        note(ErrorCode::accessDenied);
        return;
    }
    // Cleared only on success: after a failure the message stays current and the call can be
    // repeated.
    if (removeMessageByUid(currentUid) == ErrorCode::none) haveCurrent = false;
}

// Reads the count from the file itself, not from the header in memory, so changes not yet
// committed are not included. A failed read gives 0.
std::int32_t SquishMsgBase::getActiveCount() {
    std::array<std::uint8_t, defaultHeaderLength> bytes{};
    if (readFileAt(fileName(FileKind::data), bytes) != ErrorCode::none) return 0;
    return static_cast<std::int32_t>(getLe32(bytes, messageCountAt));
}

namespace {
// Byte offset of a user's last-read value and the size the file needs for it; nothing for a
// user number the file cannot hold.
std::optional<std::uint32_t> lastReadOffset(std::int32_t user) {
    constexpr std::int64_t limit = std::numeric_limits<std::uint32_t>::max();
    // Tests the end of the entry, in 64 bits: user 1073741822 ends at 4294967292 and fits, the
    // next one would end at 4294967296 and does not.
    if (user < 0 || (std::int64_t{user} + 1) * lastReadEntryBytes > limit) return std::nullopt;
    return static_cast<std::uint32_t>(user) * lastReadEntryBytes;
}
}  // namespace

std::int32_t SquishMsgBase::getLastRead(std::int32_t user) {
    const std::optional<std::uint32_t> at = lastReadOffset(user);
    if (!at) return 0;
    const std::string name = fileName(FileKind::lastRead);
    // User 5 has bytes 20 to 23, so a file under 24 bytes has no value for that user and the
    // answer is 0, as for a bad user number or a failed read.
    if (getFileSize(name) < std::int64_t{*at} + lastReadEntryBytes) return 0;
    std::array<std::uint8_t, lastReadEntryBytes> bytes{};
    if (readFileAt(name, bytes, *at) != ErrorCode::none) return 0;
    return static_cast<std::int32_t>(getLe32(bytes, 0));
}

void SquishMsgBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
    const std::optional<std::uint32_t> at = lastReadOffset(user);
    if (!at || isReadOnly()) return;
    const std::string name = fileName(FileKind::lastRead);
    // The file must reach the end of the entry before it is written, as this user may lie beyond
    // those stored so far.
    if (growFile(name, *at + lastReadEntryBytes) != ErrorCode::none) return;
    std::array<std::uint8_t, lastReadEntryBytes> bytes{};
    putLe32(bytes, 0, static_cast<std::uint32_t>(msgNum));
    (void)writeFileAt(name, bytes, *at);
}

}  // namespace quillon
