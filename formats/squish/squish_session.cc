// SquishMsgBase: the lock on byte 0 of the data file and the commit of everything changed
// under it, in an order that keeps the base readable at every step and can be undone.
#include <algorithm>

#include "formats/squish/squish_msg_base.h"
#include "support/append_checkpoint.h"
#include "support/retried_file_io.h"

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
    Result<RangeLock> taken = RangeLock::acquire(dataFile, lockOffset, lockLength, lockWait());
    if (!taken.ok()) {
        note(taken.error());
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
    if (batch) return commitBatch() == ErrorCode::none;
    const ErrorCode e = commitChanges();
    releaseLock();
    return e == ErrorCode::none;
}

// Another program may have written since the last look: the header is the truth, and the
// index in memory and the free-frame cache are forgotten. Only the index's size and its last
// counted entry are read now; the rest waits for ensureIndex.
void SquishMsgBase::clearSessionState() noexcept {
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    appendedEntries.clear();
    frameJournal.clear();
    freeListLoaded = false;
    freeCache.clear();
    index.clear();
    indexLoaded = false;
}

void SquishMsgBase::startSession() {
    clearSessionState();
    (void)readBaseHeader();
    diskHeader = headerBuffer;
    (void)readIndexTail();
    sessionDataSize = dataSize();
}

// Records past messageCount are left-overs of an interrupted writer; they do not count, and
// the next commit cuts them off.
ErrorCode SquishMsgBase::readIndexTail() {
    lastIndexEntry.reset();
    sessionIndexCount = 0;
    if (!indexOpen) return record(noIndex);
    const Result<std::uint64_t> bytes = platform::sizeOf(indexFile.platformHandle());
    indexFileBytes = bytes ? *bytes : 0;
    indexFileRecords = static_cast<std::int64_t>(indexFileBytes / indexEntryBytes);
    const std::int64_t counted =
        std::min<std::int64_t>(std::max<std::int32_t>(header.messageCount, 0), indexFileRecords);
    sessionIndexCount = static_cast<std::size_t>(counted);
    if (counted == 0) return ErrorCode::none;
    std::array<std::uint8_t, indexEntryBytes> raw{};
    std::uint32_t got = 0;
    if (indexFile.fileSeek(counted - 1) != ErrorCode::none) return record(indexSeekFailed);
    if (!readBlock(indexFile, raw, got)) return record(indexFile.lastError());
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
    if (!appendedEntries.empty()) {
        markIndexDirty(index.size());
        index.insert(index.end(), appendedEntries.begin(), appendedEntries.end());
        appendedEntries.clear();
    }
    return ErrorCode::none;
}

// The last entry that counts, as it will be after the commit.
const SquishIndexEntry* SquishMsgBase::lastCountedEntry() const {
    if (indexLoaded) return index.empty() ? nullptr : &index.back();
    if (!appendedEntries.empty()) return &appendedEntries.back();
    return lastIndexEntry ? &*lastIndexEntry : nullptr;
}

void SquishMsgBase::releaseLock() {
    pendingFrames.clear();
    newFrameOffset.reset();
    newFrameBody.clear();
    linkOffset.reset();
    indexDirtyFrom = noDirtyEntry;
    appendedEntries.clear();
    frameJournal.clear();
    batchedUid.reset();
    if (lock) {
        (void)lock->unlock();
        lock.reset();
    }
}

void SquishMsgBase::abandonChanges() {
    const ErrorCode first = lastError;
    std::string firstFile = lastErrorFile;
    const int firstCause = lastErrorCause;
    startSession();
    lastError = first;
    lastErrorFile = std::move(firstFile);
    lastErrorCause = firstCause;
}

// Every change only ever touches entries from its position on, so the entries before the
// lowest changed position are still those on disk.
void SquishMsgBase::markIndexDirty(std::size_t from) {
    indexDirtyFrom = std::min(indexDirtyFrom, from);
}

Result<SquishFrameHeader*> SquishMsgBase::modifyFrame(std::uint32_t offset) {
    if (auto it = pendingFrames.find(offset); it != pendingFrames.end()) {
        if (journalFrames) frameJournal.emplace_back(offset, it->second);
        return &it->second.after;
    }
    Result<SquishFrameHeader> onDisk = readFrameFromDisk(offset);
    if (!onDisk.ok()) return record(onDisk.error());
    if (journalFrames) frameJournal.emplace_back(offset, std::nullopt);
    PendingFrame& p = pendingFrames[offset];
    p.before = onDisk.value();
    p.after = onDisk.value();
    p.onDisk = true;
    return &p.after;
}

ErrorCode SquishMsgBase::writeRaw(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    return record(writeBlockAt(dataFile, static_cast<std::int64_t>(offset), bytes));
}

// The order of writes and syncs; the base header is the commit point.
//   1. the changed frame headers that no reader of the old base follows: free-chain
//      neighbours of a reused frame, trimmed frames and their neighbours;
//   2. the new frame: frame header and message header, then the text, then its NUL;
//   3. the link from the previous last frame to the new one;
//   4. the index from its first changed entry (an append writes its one entry past the
//      count), and records past the new count cut off;
//   barrier: data and index file synced;
//   5. the base header (count, ends of both chains, nextUid, endOfData);
//   barrier: the commit.
// Readers go by the index and count min(messageCount, index records): before step 5 they see
// the old messages (a new frame, link or index record past the count is ignored and reused
// by the next writer), after it the new ones whole, because the barrier put everything the
// header points at on disk first. A failure is undone by the checkpoint (saved records
// written back, the files cut back to their sizes).
ErrorCode SquishMsgBase::commitChanges() {
    if (!lock) return ErrorCode::none;
    // Changes made while a batch is pending are committed with it.
    if (batch) return committingBatch ? commitChangesWith(batch->checkpoint) : ErrorCode::none;
    AppendCheckpoint checkpoint;
    return commitChangesWith(checkpoint);
}

ErrorCode SquishMsgBase::commitChangesWith(AppendCheckpoint& checkpoint) {
    const auto fail = [&](ErrorCode e) {
        (void)checkpoint.rollBack();
        if (lastError != e) note(e);
        abandonChanges();
        return e;
    };
    if (const ErrorCode e = checkpoint.track(dataFile); e != ErrorCode::none) return fail(e);
    if (const ErrorCode e = checkpoint.track(indexFile); e != ErrorCode::none) return fail(e);

    const auto writeFrame = [&](std::uint32_t offset, const PendingFrame& p) {
        if (p.after == p.before && p.onDisk) return ErrorCode::none;
        if (const ErrorCode e = checkpoint.saveRegion(dataFile, offset, frameHeaderBytes);
            e != ErrorCode::none) {
            return e;
        }
        return writeRaw(offset, p.after.encode());
    };
    for (const auto& [offset, p] : pendingFrames) {
        if (offset == newFrameOffset || offset == linkOffset) continue;
        if (const ErrorCode e = writeFrame(offset, p); e != ErrorCode::none) return fail(e);
    }
    if (newFrameOffset) {
        const PendingFrame& p = pendingFrames.at(*newFrameOffset);
        // A reused free frame: only its header matters to the old base (its body is unused).
        if (p.onDisk) {
            if (const ErrorCode e =
                    checkpoint.saveRegion(dataFile, *newFrameOffset, frameHeaderBytes);
                e != ErrorCode::none) {
                return fail(e);
            }
        }
        if (const ErrorCode e = writeNewFrame(*newFrameOffset, p.after); e != ErrorCode::none) {
            return fail(e);
        }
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
        indexLoaded ? index.size() : sessionIndexCount + appendedEntries.size();
    std::size_t writeFrom = newCount;
    std::vector<std::uint8_t> raw;
    if (indexLoaded && indexDirtyFrom != noDirtyEntry) {
        writeFrom = std::min(indexDirtyFrom, index.size());
        raw = encodeEntries(std::span(index).subspan(writeFrom));
    } else if (!indexLoaded && !appendedEntries.empty()) {
        writeFrom = sessionIndexCount;
        raw = encodeEntries(appendedEntries);
    }
    const std::int64_t writeEnd =
        static_cast<std::int64_t>(writeFrom + raw.size() / indexEntryBytes);
    // Kept for a roll-back: the counted entries from writeFrom on, and the few records past
    // the count that the new entries overwrite. The rest of the records past the count are
    // left-overs no reader counts (an interrupted writer's); they are never read.
    const std::int64_t saveEnd = std::min(
        std::max(writeEnd, static_cast<std::int64_t>(sessionIndexCount)), indexFileRecords);
    if (static_cast<std::int64_t>(writeFrom) < saveEnd) {
        if (const ErrorCode e = checkpoint.saveRegion(
                indexFile, std::uint64_t{writeFrom} * indexEntryBytes,
                static_cast<std::size_t>(saveEnd - static_cast<std::int64_t>(writeFrom)) *
                    indexEntryBytes);
            e != ErrorCode::none) {
            return fail(record(e));
        }
    }
    if (!raw.empty()) {
        if (const ErrorCode e = writeBlockAt(indexFile, static_cast<std::int64_t>(writeFrom), raw);
            e != ErrorCode::none) {
            return fail(record(e, FileKind::index));
        }
    }
    // When the count shrinks, the entries past the new count are cut before the header
    // changes: readers count min(messageCount, records), so a base whose header write never
    // happens reads as the new set of messages, not as the new set plus a stale entry.
    const bool shrinks = newCount < sessionIndexCount;
    if (shrinks) {
        if (const ErrorCode e = platform::truncateTo(indexFile.platformHandle(),
                                                     std::uint64_t{newCount} * indexEntryBytes);
            e != ErrorCode::none) {
            return fail(record(e, FileKind::index));
        }
    }
    // A batch writes the index only here: its one sync is the barrier's.
    if (batch) checkpoint.settle(indexFile);
    if (const ErrorCode e = checkpoint.barrier(); e != ErrorCode::none) return fail(record(e));

    std::array<std::uint8_t, maxHeaderLength> newHeader = headerBuffer;
    header.encode(newHeader);
    if (!std::equal(newHeader.begin(), newHeader.begin() + headerLength, diskHeader.begin())) {
        if (const ErrorCode e = checkpoint.saveRegion(dataFile, 0, headerLength);
            e != ErrorCode::none) {
            return fail(record(e));
        }
        if (const ErrorCode e = writeRaw(0, std::span(newHeader.data(), headerLength));
            e != ErrorCode::none) {
            return fail(e);
        }
    }
    if (const ErrorCode e = checkpoint.commit(); e != ErrorCode::none) {
        // commit() has rolled the change back already.
        note(e);
        abandonChanges();
        return e;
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
    appendedEntries.clear();
    const std::uint64_t countedBytes = std::uint64_t{newCount} * indexEntryBytes;
    indexFileRecords =
        shrinks ? static_cast<std::int64_t>(newCount) : std::max(indexFileRecords, writeEnd);
    indexFileBytes = shrinks ? countedBytes
                             : std::max<std::uint64_t>(indexFileBytes,
                                                       std::uint64_t(writeEnd) * indexEntryBytes);
    // Left-overs past the new count (whole records, or the part of one that a torn write of
    // several entries left) are removed once the message is committed. A failure here costs
    // nothing: no reader counts them, and the next writer tries again.
    if (indexFileBytes > countedBytes &&
        platform::truncateTo(indexFile.platformHandle(), countedBytes) == ErrorCode::none) {
        indexFileRecords = static_cast<std::int64_t>(newCount);
        indexFileBytes = countedBytes;
    }
    sessionIndexCount = newCount;
    sessionDataSize = dataSize();
    return ErrorCode::none;
}

}  // namespace quillon
