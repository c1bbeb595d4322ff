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
        indexLoaded = false;  // read afresh when the reading side next needs it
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

// Another program may have written since the last look: the header is the truth, and the
// index in memory and the free-frame cache are forgotten. Only the index's size and its last
// counted entry are read now; the rest waits for ensureIndex.
void SquishMsgBase::startSession() {
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    savedIndexTail.clear();
    savedLeftovers.clear();
    appendedEntry.reset();
    freeListLoaded = false;
    freeCache.clear();
    (void)readBaseHeader();
    diskHeader = headerBuffer;
    index.clear();
    indexLoaded = false;
    (void)readIndexTail();
    sessionDataSize = dataSize();
}

// Records past messageCount are left-overs of an interrupted writer; they do not count, and
// the next commit cuts them off.
ErrorCode SquishMsgBase::readIndexTail() {
    lastIndexEntry.reset();
    sessionIndexCount = 0;
    if (!indexOpen) return record(noIndex);
    indexFileRecords = std::max<std::int64_t>(indexFile.fileSize(), 0);
    const std::int64_t counted =
        std::min<std::int64_t>(std::max<std::int32_t>(header.messageCount, 0), indexFileRecords);
    sessionIndexCount = static_cast<std::size_t>(counted);
    if (counted == 0) return ErrorCode::none;
    std::array<std::uint8_t, indexEntryBytes> raw{};
    std::uint32_t got = 0;
    if (indexFile.fileSeek(counted - 1) != ErrorCode::none) return record(indexSeekFailed);
    if (!readBlock(indexFile, raw, got)) return record(lastFileError);
    if (got < 1) return record(ErrorCode::shortRead);
    lastIndexEntry = SquishIndexEntry{getLe32(raw, entryFrameOffsetAt), getLe32(raw, entryUidAt),
                                      getLe32(raw, entryNameHashAt)};
    return ErrorCode::none;
}

// The whole index, for what needs more than its tail. Under the lock it is read once per
// session (the lock keeps other writers out), cut to the counted entries, and an append
// already made without it is carried over.
ErrorCode SquishMsgBase::ensureIndex() {
    if (indexLoaded) return ErrorCode::none;
    if (!lock) return loadIndex();
    const ErrorCode e = loadIndex();
    // damagedBase here is a header counting more messages than the index holds: the reading
    // side lives with it (it counts the smaller number); writers refuse it on their own.
    if (e != ErrorCode::none && e != damagedBase) {
        index.clear();
        indexLoaded = false;
        return e;
    }
    if (index.size() > sessionIndexCount) index.resize(sessionIndexCount);
    if (appendedEntry) {
        markIndexDirty(index.size());
        index.push_back(*appendedEntry);
        appendedEntry.reset();
    }
    return ErrorCode::none;
}

// The last entry that counts, as it will be after the commit.
const SquishIndexEntry* SquishMsgBase::lastCountedEntry() const {
    if (indexLoaded) return index.empty() ? nullptr : &index.back();
    if (appendedEntry) return &*appendedEntry;
    return lastIndexEntry ? &*lastIndexEntry : nullptr;
}

void SquishMsgBase::releaseLock() {
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    savedIndexTail.clear();
    savedLeftovers.clear();
    appendedEntry.reset();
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

    // The index from its first changed entry: with the whole index loaded, everything from
    // there; after a plain append, the one new entry at its position.
    const std::size_t newCount =
        indexLoaded ? index.size() : sessionIndexCount + (appendedEntry ? 1 : 0);
    std::size_t writeFrom = 0;
    std::vector<std::uint8_t> raw;
    if (indexLoaded && indexDirtyFrom < index.size()) {
        writeFrom = indexDirtyFrom;
        raw = encodeEntries(std::span(index).subspan(indexDirtyFrom));
    } else if (!indexLoaded && appendedEntry) {
        writeFrom = sessionIndexCount;
        raw = encodeEntries(std::span(&*appendedEntry, 1));
    }
    const std::int64_t writeEnd =
        static_cast<std::int64_t>(writeFrom + raw.size() / indexEntryBytes);
    const bool cut = std::max(indexFileRecords, writeEnd) > static_cast<std::int64_t>(newCount);
    const std::int64_t counted = static_cast<std::int64_t>(sessionIndexCount);
    if ((!raw.empty() || cut) && indexFileRecords > counted) {
        // Left-over records past the counted ones (an interrupted writer's) are overwritten
        // or cut off below: they are kept, so that a roll-back restores them.
        savedLeftovers.assign(
            static_cast<std::size_t>(indexFileRecords - counted) * indexEntryBytes, 0);
        std::uint32_t got = 0;
        if (indexFile.fileSeek(counted) != ErrorCode::none) return fail(indexSeekFailed);
        if (!readBlock(indexFile, savedLeftovers, got)) return fail(lastFileError);
        savedLeftovers.resize(std::size_t{got} * indexEntryBytes);
    }
    if (!raw.empty()) {
        indexWritten = true;
        if (indexFile.fileSeek(static_cast<std::int64_t>(writeFrom)) != ErrorCode::none) {
            return fail(indexSeekFailed);
        }
        if (!writeBlock(indexFile, raw)) return fail(lastFileError);
    }
    // Records past the new count are cut off before the header changes: readers count
    // min(messageCount, records), so a base whose header write fails still reads as the old
    // or the new set of messages.
    if (cut) {
        indexWritten = true;
        if (indexFile.fileSeek(static_cast<std::int64_t>(newCount)) != ErrorCode::none ||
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

    if (const SquishIndexEntry* last = lastCountedEntry()) {
        lastIndexEntry = *last;
    } else {
        lastIndexEntry.reset();
    }
    headerBuffer = newHeader;
    diskHeader = newHeader;
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    savedIndexTail.clear();
    savedLeftovers.clear();
    appendedEntry.reset();
    indexFileRecords =
        cut ? static_cast<std::int64_t>(newCount) : std::max(indexFileRecords, writeEnd);
    sessionIndexCount = newCount;
    sessionDataSize = dataSize();
    return ErrorCode::none;
}

// Best effort, newest first: the first error is the one reported, and a disk that refuses
// even these writes keeps the base header and index it had, which is what readers follow.
void SquishMsgBase::rollBack(const std::vector<std::pair<std::uint32_t, SquishFrameHeader>>& frames,
                             bool headerWritten, bool indexWritten) {
    const ErrorCode first = lastError;
    if (indexWritten) {
        bool restored = true;
        if (indexLoaded && indexDirtyFrom != noDirtyEntry && !savedIndexTail.empty()) {
            const auto raw = encodeEntries(savedIndexTail);
            restored =
                indexFile.fileSeek(static_cast<std::int64_t>(indexDirtyFrom)) == ErrorCode::none &&
                writeBlock(indexFile, raw);
        }
        if (restored && !savedLeftovers.empty()) {
            restored = indexFile.fileSeek(static_cast<std::int64_t>(sessionIndexCount)) ==
                           ErrorCode::none &&
                       writeBlock(indexFile, savedLeftovers);
        }
        // Also when the size looks unchanged: a short write may have added part of a record.
        if (restored && indexFile.fileSeek(indexFileRecords) == ErrorCode::none) {
            (void)indexFile.fileTruncate();
        }
    }
    if (headerWritten) (void)writeRaw(0, std::span(diskHeader.data(), headerLength));
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        (void)writeRaw(it->first, it->second.encode());
    }
    lastError = first;
}

}  // namespace quillon
