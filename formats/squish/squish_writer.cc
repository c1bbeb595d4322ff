// SquishMsgBase: building a message (header fields, attributes, text) and storing it.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "formats/squish/squish_hash.h"
#include "formats/squish/squish_msg_base.h"
#include "support/asciiz_field.h"
#include "support/control_codes.h"
#include "support/date_text.h"
#include "support/dos_time.h"
#include "support/number_text.h"
#include "support/retried_file_io.h"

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
    spool.clear();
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

void SquishMsgBase::appendChar(char ch) { spool.append(ch); }
void SquishMsgBase::appendText(std::string_view text) { spool.append(text); }
void SquishMsgBase::appendLine(std::string_view text) {
    spool.append(text);
    spool.append(carriageReturn);
}

void SquishMsgBase::resetTextPos() {
    spool.clear();
    textPos = 0;
}

// The new frame at its offset: frame header (padded to the base's frameHeaderSize), message
// header, text and its closing NUL. A text held in memory goes in one gathered write with
// the headers (pwritev, nothing copied); a spilled one is copied behind them in blocks.
ErrorCode SquishMsgBase::writeNewFrame(std::uint32_t offset, const SquishFrameHeader& frame) {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    const auto head = frame.encode();
    std::vector<std::uint8_t> padded(frameHeaderSize, 0);
    std::copy(head.begin(), head.end(), padded.begin());
    static constexpr std::array<std::uint8_t, 1> nul{0};
    if (spool.inMemory()) {
        const std::string_view text = spool.memory();
        const std::array<std::span<const std::uint8_t>, 4> pieces{
            std::span<const std::uint8_t>(padded), std::span<const std::uint8_t>(newFrameBody),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            std::span<const std::uint8_t>(nul)};
        return record(writeBlockAt(dataFile, std::int64_t{offset}, pieces));
    }
    const std::array<std::span<const std::uint8_t>, 2> headers{
        std::span<const std::uint8_t>(padded), std::span<const std::uint8_t>(newFrameBody)};
    if (const ErrorCode e = writeBlockAt(dataFile, std::int64_t{offset}, headers);
        e != ErrorCode::none) {
        return record(e);
    }
    if (const ErrorCode e = spool.copyTo(dataFile); e != ErrorCode::none) return record(e);
    if (!writeBlock(dataFile, nul)) return record(dataFile.lastError());
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::writeMessageHeader(std::uint32_t offset) {
    return writeRaw(std::uint64_t{offset} + frameHeaderSize, messageHeader.bytes);
}

ErrorCode SquishMsgBase::writeMessageText(std::uint32_t offset) {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    return record(spool.copyTo(dataFile, std::uint64_t{offset} + frameHeaderSize + msgHeaderBytes));
}

// What a write relies on: the index file holds at least messageCount entries and the last
// of them is the last frame, the data ends inside the file, and the last frame (which gets
// the link) is a message frame. Its nextFrame may be set: a writer that stopped between its
// link and its base header left an unindexed frame there, which the new link replaces. Only
// the tail of the index is looked at, so the check costs the same at every base size.
ErrorCode SquishMsgBase::checkBeforeWrite() {
    if (!indexOpen) return record(noIndex);
    const std::size_t counted =
        indexLoaded ? index.size() : sessionIndexCount + appendedEntries.size();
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

// The end of the frame at offset (behind its frameLength bytes); 0 when it is not a sound
// frame.
std::uint32_t SquishMsgBase::frameEnd(std::uint32_t offset) {
    if (offset == 0) return 0;
    Result<SquishFrameHeader> frame = loadValidFrame(offset, readableFrame);
    if (!frame.ok()) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{offset} + frameHeaderSize + frame->frameLength);
}

// What a writer stopped between its index write and its header write leaves behind (killed,
// or its header write torn by a power cut) is a header behind the index, which readers
// follow: the count, the ends of the message chain and nextUid are brought up to the index.
// Only what such a stop explains is repaired; the message chain must agree with the index:
//   - the count is above the index (a removal cut the index): the last entry's frame ends
//     the message chain, or, with no entry left, the header's last frame is a free frame;
//   - the last entry is not the header's last frame (a trim or a torn header): the last
//     entry's frame ends the chain, or the header's last frame is an unindexed message frame
//     right behind it (a torn header that names an append that never committed).
// An endOfData inside or before a frame the header knows is moved behind it, so that the new
// frame never overwrites a message. Under the lock, before a write; a few reads whatever the
// size of the base. Other damage is left alone, and checkBeforeWrite refuses it.
ErrorCode SquishMsgBase::repairStaleHeader() {
    if (!indexOpen || header.messageCount < 0) return ErrorCode::none;
    const std::size_t counted = sessionIndexCount;
    const bool countBehind = counted < static_cast<std::size_t>(header.messageCount);
    const bool lastBehind = counted > 0
                                ? lastIndexEntry && lastIndexEntry->frameOffset != header.lastFrame
                                : header.lastFrame != 0 || header.firstFrame != 0;
    if ((countBehind || lastBehind) && (counted == 0 || lastIndexEntry)) {
        bool explained = false;
        SquishIndexEntry first{};
        if (counted == 0) {
            explained = header.lastFrame == 0 || loadValidFrame(header.lastFrame, freeFrame).ok();
        } else if (Result<SquishFrameHeader> last =
                       loadValidFrame(lastIndexEntry->frameOffset, messageFrame);
                   last.ok()) {
            explained = last->nextFrame == 0;
            if (!explained && !countBehind && last->nextFrame == header.lastFrame) {
                Result<SquishFrameHeader> named = loadValidFrame(header.lastFrame, messageFrame);
                explained = named.ok() && named->prevFrame == lastIndexEntry->frameOffset;
            }
            // The chain and the index must also agree on the entry before the last one, and
            // the first entry must start the chain.
            std::array<std::uint8_t, indexEntryBytes> raw{};
            std::uint32_t before = 0;
            if (explained && counted >= 2) {
                explained = readExactlyAt(indexFile, static_cast<std::int64_t>(counted - 2), raw) ==
                            ErrorCode::none;
                before = getLe32(raw, entryFrameOffsetAt);
            }
            explained = explained && last->prevFrame == before;
            if (explained && readExactlyAt(indexFile, 0, raw) == ErrorCode::none) {
                first.frameOffset = getLe32(raw, entryFrameOffsetAt);
                Result<SquishFrameHeader> head = loadValidFrame(first.frameOffset, messageFrame);
                explained = head.ok() && head->prevFrame == 0;
            } else {
                explained = false;
            }
        }
        if (explained) {
            header.messageCount = static_cast<std::int32_t>(counted);
            header.highMessage = header.messageCount;
            header.firstFrame = counted > 0 ? first.frameOffset : 0;
            header.lastFrame = counted > 0 ? lastIndexEntry->frameOffset : 0;
            if (counted > 0 && header.nextUid <= lastIndexEntry->uid &&
                lastIndexEntry->uid < 0xFFFFFFFF) {
                header.nextUid = lastIndexEntry->uid + 1;
            }
        }
    }
    std::uint32_t end = std::max<std::uint32_t>(header.endOfData, headerLength);
    end = std::max(end, frameEnd(header.lastFrame));
    end = std::max(end, frameEnd(header.lastFreeFrame));
    if (counted > 0 && lastIndexEntry) end = std::max(end, frameEnd(lastIndexEntry->frameOffset));
    header.endOfData = end;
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

    clearFailure();
    if (isReadOnly()) return record(ErrorCode::accessDenied);
    const bool tookLock = !lock;
    // lockBase keeps the lock's own error (lockViolation) for lastFailure.
    if (tookLock && !lockBase()) return lockNotHad;
    // Memory can run out (or anything throw) between any two steps: the post is then taken
    // back as a failed one is, and the exception goes on to the caller.
    WriteProgress progress;
    try {
        return writeUnderLock(tookLock, progress);
    } catch (...) {
        recoverFromThrow(tookLock, progress);
        throw;
    }
}

ErrorCode SquishMsgBase::writeUnderLock(bool tookLock, WriteProgress& progress) {
    const std::uint64_t messageLength = std::uint64_t{msgHeaderBytes} + spool.size() + 1;
    const bool batched = batchedCommits;
    if (batched && batch && batch->failed) return record(ErrorCode::notEnoughMemory);
    const bool firstOfBatch = batched && !batch;
    if (firstOfBatch) {
        progress.beganBatch = true;
        batch.emplace();
        ErrorCode e = batch->checkpoint.track(dataFile);
        if (e == ErrorCode::none) e = batch->checkpoint.track(indexFile);
        if (e != ErrorCode::none) {
            note(e);
            discardBatch();
            return e;
        }
    }
    std::optional<BatchUndo>& undo = progress.undo;
    if (batched && !firstOfBatch) undo = batchUndo();
    journalFrames = batched;
    frameJournal.clear();

    // Within a batch the base is as its first message found it, with the batch's changes:
    // nothing is read again.
    ErrorCode result = undo ? ErrorCode::none : repairStaleHeader();
    if (result == ErrorCode::none) result = checkBeforeWrite();
    // UIDs only grow: a damaged nextUid never gives a number that is already taken. A number
    // past the highest would wrap or read as negative, and the message would be stored but
    // never listed: the base has no number left for it.
    std::uint64_t nextUid = std::max<std::uint32_t>(header.nextUid, 1);
    if (const SquishIndexEntry* last = lastCountedEntry(); last && nextUid <= last->uid) {
        nextUid = std::uint64_t{last->uid} + 1;
    }
    if (result == ErrorCode::none && nextUid > maxUid) result = record(uidsExhausted);
    // Trimming removes from the front: only then is the whole index read.
    if (result == ErrorCode::none && trimWanted(header.messageCount + 1)) {
        if (const ErrorCode e = ensureIndex(); e != ErrorCode::none) result = record(e);
    }
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (result == ErrorCode::none && spool.error() != ErrorCode::none) result = spool.error();
    if (result == ErrorCode::none && (spool.size() > maxTextBytes || messageLength > maxFrameEnd)) {
        result = record(messageTooLarge);
    }
    if (result == ErrorCode::none) {
        length = static_cast<std::uint32_t>(messageLength);
        findFreeFrame(length, offset);
        if (length == 0 && std::uint64_t{offset} + frameHeaderSize + messageLength > maxFrameEnd) {
            result = messageTooLarge;  // offsets are signed 32-bit values
        }
    }
    if (result == ErrorCode::none) {
        SquishFrameHeader frame;
        frame.prevFrame = header.lastFrame;
        frame.messageLength = static_cast<std::uint32_t>(messageLength);
        frame.frameLength = length == 0 ? frame.messageLength : length;
        frame.frameType = messageFrame;
        if (length == 0) {
            if (journalFrames) {
                const auto it = pendingFrames.find(offset);
                frameJournal.emplace_back(
                    offset, it == pendingFrames.end() ? std::nullopt : std::optional(it->second));
            }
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
        newFrameBody.assign(messageHeader.bytes.begin(), messageHeader.bytes.end());
        if (header.lastFrame != 0) {
            Result<SquishFrameHeader*> last = modifyFrame(header.lastFrame);
            if (last.ok()) {
                last.value()->nextFrame = offset;
                // In a batch: the last frame before it, which the old base ends with.
                if (!linkOffset) linkOffset = header.lastFrame;
            } else {
                result = last.error();
            }
        } else {
            header.firstFrame = offset;
        }
    }
    if (result == ErrorCode::none) {
        header.lastFrame = offset;
        const std::uint32_t uid = static_cast<std::uint32_t>(nextUid);
        const std::string to = fromAsciiz(messageHeader.field(toNameAt, nameWidth));
        const SquishIndexEntry entry{offset, uid, quillon::squishHash(to)};
        if (indexLoaded) {
            markIndexDirty(index.size());
            index.push_back(entry);
        } else {
            appendedEntries.push_back(entry);
        }
        header.messageCount += 1;
        header.nextUid = uid + 1;
        header.highMessage = header.messageCount;
        result = trimBase();
    }
    if (!batched) {
        if (result == ErrorCode::none) result = commitChanges();
        if (result == ErrorCode::none) {
            position = static_cast<std::size_t>(header.messageCount);
        } else {
            if (lastError != result) note(result);  // keeps the file a failed transfer named
            abandonChanges();
        }
        if (tookLock) releaseLock();
        return result;
    }

    if (result == ErrorCode::none) {
        const PendingFrame& p = pendingFrames.at(offset);
        // The free frame a reuse writes over.
        if (p.onDisk) progress.overwritten = p.before;
        progress.frameAt = offset;
        result = writeBatchedFrame(offset);
    }
    journalFrames = false;
    if (result != ErrorCode::none) {
        if (lastError != result) note(result);
        if (undo) {
            progress.undone = true;
            undoBatchedMessage(*undo, progress.frameAt, progress.overwritten);
        } else {
            discardBatch();  // the batch's first message: no batch
        }
        return result;
    }
    // From here on nothing throws: the frame is on disk, and the batch counts it.
    frameJournal.clear();
    batch->messages += 1;
    batchedUid = header.nextUid - 1;
    position = static_cast<std::size_t>(header.messageCount);
    return ErrorCode::none;
}

// A batched message is written whole now, where its frame goes; the links to it, the
// index entry and the base header wait for commitBatch. The free frame a reuse overwrites
// is kept for the batch's roll-back.
ErrorCode SquishMsgBase::writeBatchedFrame(std::uint32_t offset) {
    PendingFrame& p = pendingFrames.at(offset);
    if (p.onDisk) {
        const auto before = p.before.encode();
        if (const ErrorCode e = batch->checkpoint.saveRegion(dataFile, offset, before);
            e != ErrorCode::none) {
            return record(e);
        }
    }
    if (const ErrorCode e = writeNewFrame(offset, p.after); e != ErrorCode::none) return e;
    p.before = p.after;
    p.onDisk = true;
    newFrameOffset.reset();
    newFrameBody.clear();
    return ErrorCode::none;
}

SquishMsgBase::BatchUndo SquishMsgBase::batchUndo() const {
    return {.header = header,
            .freeListLoaded = freeListLoaded,
            .freeCache = freeCache,
            .indexLoaded = indexLoaded,
            .index = indexLoaded ? index : std::vector<SquishIndexEntry>{},
            .indexDirtyFrom = indexDirtyFrom,
            .appendedEntries = appendedEntries,
            .sessionDataSize = sessionDataSize,
            .linkOffset = linkOffset};
}

// Puts the batch back as it was before the failed message: the frames it changed in memory
// from the journal, newest first, and its frame on disk cut off (appended) or given back its
// free frame header (reused; when that write fails, the commit writes it).
void SquishMsgBase::undoBatchedMessage(BatchUndo& undo, std::uint32_t frameAt,
                                       std::optional<SquishFrameHeader> overwritten) noexcept {
    // Every frame the journal names as it was is still pending (nothing drops a pending
    // frame within a message), so the frames go back in place, newest first.
    for (auto it = frameJournal.rbegin(); it != frameJournal.rend(); ++it) {
        if (!it->second) {
            pendingFrames.erase(it->first);
        } else if (const auto p = pendingFrames.find(it->first); p != pendingFrames.end()) {
            p->second = *it->second;
        } else {
            batch->failed = true;
        }
    }
    frameJournal.clear();
    header = undo.header;
    freeListLoaded = undo.freeListLoaded;
    freeCache = std::move(undo.freeCache);
    if (undo.indexLoaded) index = std::move(undo.index);
    if (!undo.indexLoaded && indexLoaded) {
        index.clear();
        indexLoaded = false;
    }
    indexDirtyFrom = undo.indexDirtyFrom;
    appendedEntries = std::move(undo.appendedEntries);
    sessionDataSize = undo.sessionDataSize;
    linkOffset = undo.linkOffset;
    newFrameOffset.reset();
    newFrameBody.clear();
    if (frameAt == 0) return;
    if (!overwritten) {
        // Bytes past endOfData that nothing names; a failed cut leaves only those.
        (void)batch->checkpoint.cutBack(dataFile, frameAt);
        return;
    }
    const auto freeHeader = overwritten->encode();
    if (dataOpen && writeBlockAt(dataFile, std::int64_t{frameAt}, freeHeader) == ErrorCode::none) {
        return;
    }
    // The commit writes it; without the memory to remember that, the batch is undone whole.
    try {
        PendingFrame& p = pendingFrames[frameAt];
        if (p.after != *overwritten || !p.onDisk) {
            p.after = *overwritten;
            p.onDisk = true;
        }
        p.before = p.after;
        p.before.mark = ~p.after.mark;  // differs from the file: the commit writes it
    } catch (...) {
        batch->failed = true;
    }
}

// A writeMessage that threw: a single post is taken back by its checkpoint as the exception
// left commitChanges; what it changed in memory is read afresh. The batch's first message
// takes the batch with it (no batch: the files as before, the lock free). A later one is
// undone alone, as a failed one is, and the batch goes on.
void SquishMsgBase::recoverFromThrow(bool tookLock, WriteProgress& progress) noexcept {
    journalFrames = false;
    if (!batch || progress.beganBatch) {
        if (batch) {
            discardBatch();
            return;
        }
        forgetSession();
        if (tookLock || progress.beganBatch) releaseLock();
        return;
    }
    if (progress.undo && !progress.undone) {
        progress.undone = true;
        undoBatchedMessage(*progress.undo, progress.frameAt, progress.overwritten);
    }
    frameJournal.clear();
}

void SquishMsgBase::forgetSession() noexcept {
    try {
        abandonChanges();
    } catch (...) {
        clearSessionState();
    }
}

bool SquishMsgBase::setBatchedCommits(bool on) {
    if (!on && batch) return false;
    batchedCommits = on;
    return true;
}

// Group commit. A batch of n messages, under the lock its first message takes: each message
// writes its frame whole (at endOfData or into a reused free frame); commitBatch then writes
// the changed frame headers (the links between the batch's frames, free-chain neighbours,
// trimmed frames), the link from the base's last frame, the n index entries in one write,
// syncs the data and index files once (the barrier), writes the base header (the commit
// point of all n) and syncs the data file. A crash before the header leaves the old base.
ErrorCode SquishMsgBase::commitBatch() {
    if (!batch) return ErrorCode::none;
    clearFailure();
    if (batch->messages == 0) {
        discardBatch();
        return ErrorCode::none;
    }
    if (batch->failed) {
        discardBatch();
        return record(ErrorCode::notEnoughMemory);
    }
    committingBatch = true;
    ErrorCode result = ErrorCode::none;
    try {
        result = commitChanges();  // a failure rolls the whole batch back
    } catch (...) {
        // Before the checkpoint's commit (the only step after the header that can throw is
        // its own): the whole batch is undone, as after a failed step.
        committingBatch = false;
        discardBatch();
        throw;
    }
    committingBatch = false;
    batch.reset();
    releaseLock();
    return result;
}

// The pending batch is undone: the files as the last commit left them, the header read again.
void SquishMsgBase::discardBatch() noexcept {
    if (!batch) return;
    (void)batch->checkpoint.rollBack();
    batch.reset();
    journalFrames = false;
    forgetSession();
    releaseLock();
}

}  // namespace quillon
