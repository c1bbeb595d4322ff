// SquishMsgBase: the lock on byte 0 of the data file and the commit of everything changed
// under it, in an order that keeps the base readable at every step and can be undone.
#include <algorithm>

#include "formats/squish/squish_msg_base.h"

namespace quillon {

using namespace squish;

namespace {

std::vector<std::uint8_t> encodeEntries(std::span<const SquishIndexEntry> entries) {
    std::vector<std::uint8_t> raw(entries.size() * indexEntryBytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::span<std::uint8_t> r(raw.data() + i * indexEntryBytes, indexEntryBytes);
        putLe32(r, entryFrameOffsetAt, entries[i].frameOffset);
        putLe32(r, entryUidAt, entries[i].uid);
        putLe32(r, entryNameHashAt, entries[i].nameHash);
    }
    return raw;
}

}  // namespace

bool SquishMsgBase::lockBase() {
    if (lock) return true;
    if (!dataOpen) return false;
    Result<RangeLock> taken = RangeLock::acquire(dataFile, lockOffset, lockLength);
    if (!taken.ok()) {
        record(taken.error());
        (void)readBaseHeader();
        (void)loadIndex();
        freeListLoaded = false;
        return false;
    }
    lock.emplace(std::move(taken.value()));
    startSession();
    return true;
}

bool SquishMsgBase::unlockBase() {
    if (!lock) return false;
    const ErrorCode e = commitChanges();
    releaseLock();
    return e == ErrorCode::none;
}

// Another program may have written since the last look: header and index are read afresh,
// and the free-frame cache is forgotten.
void SquishMsgBase::startSession() {
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    savedIndexTail.clear();
    freeListLoaded = false;
    freeCache.clear();
    (void)readBaseHeader();
    diskHeader = headerBuffer;
    (void)loadIndex();
    // Records past messageCount are left-overs; the commit cuts them off.
    index.resize(readableCount());
    sessionIndexCount = index.size();
    sessionDataSize = dataSize();
}

void SquishMsgBase::releaseLock() {
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    savedIndexTail.clear();
    if (lock) {
        (void)lock->unlock();
        lock.reset();
    }
}

void SquishMsgBase::abandonChanges() {
    const ErrorCode first = lastError;
    startSession();
    lastError = first;
}

// Every change only ever touches entries from its position on, so the entries before the
// lowest changed position are still those on disk; the ones from there to the old end are
// kept for a roll-back.
void SquishMsgBase::markIndexDirty(std::size_t from) {
    if (from >= indexDirtyFrom) return;
    const std::size_t end = std::min(indexDirtyFrom, sessionIndexCount);
    if (from < end) {
        savedIndexTail.insert(savedIndexTail.begin(), index.begin() + static_cast<long>(from),
                              index.begin() + static_cast<long>(end));
    }
    indexDirtyFrom = from;
}

Result<SquishFrameHeader*> SquishMsgBase::modifyFrame(std::uint32_t offset) {
    if (auto it = pendingFrames.find(offset); it != pendingFrames.end()) return &it->second.after;
    Result<SquishFrameHeader> onDisk = readFrameFromDisk(offset);
    if (!onDisk.ok()) return record(onDisk.error());
    PendingFrame& p = pendingFrames[offset];
    p.before = onDisk.value();
    p.after = onDisk.value();
    p.onDisk = true;
    return &p.after;
}

ErrorCode SquishMsgBase::writeRaw(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    if (const ErrorCode e = dataFile.fileSeek(static_cast<std::int64_t>(offset));
        e != ErrorCode::none) {
        return record(e);
    }
    if (!writeBlock(dataFile, bytes)) return record(lastFileError);
    return ErrorCode::none;
}

// The order: the new frame (header, message header and text in one write), then the other
// changed frame headers, then the link from the previous last frame, then the index from
// its first changed entry, then the base header. Until the link is written no chain reaches
// the new frame; readers go by the index and count min(messageCount, index entries), so
// after every prefix of these writes they see either the old or the new set of messages,
// even when a full disk also refuses the roll-back.
ErrorCode SquishMsgBase::commitChanges() {
    if (!lock) return ErrorCode::none;
    std::vector<std::pair<std::uint32_t, SquishFrameHeader>> written;
    bool headerWritten = false;
    bool indexWritten = false;
    const auto fail = [&](ErrorCode e) {
        rollBack(written, headerWritten, indexWritten);
        lastError = e;
        abandonChanges();
        return e;
    };

    if (newFrameOffset) {
        const PendingFrame& p = pendingFrames.at(*newFrameOffset);
        std::vector<std::uint8_t> bytes(frameHeaderSize + newFrameBody.size(), 0);
        const auto head = p.after.encode();
        std::copy(head.begin(), head.end(), bytes.begin());
        std::copy(newFrameBody.begin(), newFrameBody.end(), bytes.begin() + frameHeaderSize);
        if (p.onDisk) written.emplace_back(*newFrameOffset, p.before);
        if (const ErrorCode e = writeRaw(*newFrameOffset, bytes); e != ErrorCode::none) {
            return fail(e);
        }
    }
    const auto writeFrame = [&](std::uint32_t offset, const PendingFrame& p) {
        if (p.after == p.before && p.onDisk) return ErrorCode::none;
        written.emplace_back(offset, p.before);
        return writeRaw(offset, p.after.encode());
    };
    for (const auto& [offset, p] : pendingFrames) {
        if (offset == newFrameOffset || offset == linkOffset) continue;
        if (const ErrorCode e = writeFrame(offset, p); e != ErrorCode::none) return fail(e);
    }
    if (linkOffset) {
        if (const ErrorCode e = writeFrame(*linkOffset, pendingFrames.at(*linkOffset));
            e != ErrorCode::none) {
            return fail(e);
        }
    }

    if (indexDirtyFrom < index.size()) {
        indexWritten = true;
        const auto raw = encodeEntries(std::span(index).subspan(indexDirtyFrom));
        if (indexFile.fileSeek(static_cast<std::int64_t>(indexDirtyFrom)) != ErrorCode::none) {
            return fail(indexSeekFailed);
        }
        if (!writeBlock(indexFile, raw)) return fail(lastFileError);
    }
    if (indexFileRecords > static_cast<std::int64_t>(index.size())) {
        indexWritten = true;
        if (indexFile.fileSeek(static_cast<std::int64_t>(index.size())) != ErrorCode::none ||
            indexFile.fileTruncate() != ErrorCode::none) {
            return fail(indexSeekFailed);
        }
    }

    std::array<std::uint8_t, maxHeaderLength> newHeader = headerBuffer;
    header.encode(newHeader);
    if (!std::equal(newHeader.begin(), newHeader.begin() + headerLength, diskHeader.begin())) {
        headerWritten = true;
        if (const ErrorCode e = writeRaw(0, std::span(newHeader.data(), headerLength));
            e != ErrorCode::none) {
            return fail(e);
        }
    }

    headerBuffer = newHeader;
    diskHeader = newHeader;
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    savedIndexTail.clear();
    indexFileRecords = static_cast<std::int64_t>(index.size());
    sessionIndexCount = index.size();
    sessionDataSize = dataSize();
    return ErrorCode::none;
}

// Best effort, newest first: the first error is the one reported, and a disk that refuses
// even these writes keeps the base header and index it had, which is what readers follow.
void SquishMsgBase::rollBack(const std::vector<std::pair<std::uint32_t, SquishFrameHeader>>& frames,
                             bool headerWritten, bool indexWritten) {
    const ErrorCode first = lastError;
    if (indexWritten && indexDirtyFrom != noDirtyEntry) {
        const auto raw = encodeEntries(savedIndexTail);
        if (indexFile.fileSeek(static_cast<std::int64_t>(indexDirtyFrom)) == ErrorCode::none &&
            writeBlock(indexFile, raw)) {
            const std::int64_t oldCount =
                static_cast<std::int64_t>(indexDirtyFrom + savedIndexTail.size());
            if (indexFile.fileSize() > oldCount &&
                indexFile.fileSeek(oldCount) == ErrorCode::none) {
                (void)indexFile.fileTruncate();
            }
        }
    }
    if (headerWritten) (void)writeRaw(0, std::span(diskHeader.data(), headerLength));
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        (void)writeRaw(it->first, it->second.encode());
    }
    lastError = first;
}

}  // namespace quillon
