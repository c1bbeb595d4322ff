// HudsonMsgBase, group commit: many messages under one lock, their commit records written
// together and synced once.
#include "formats/hudson/hudson_msg_base.h"
#include "platform/file_handle.h"
#include "support/byte_order.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// The next number must stay below the deleted marker 0xFFFF.
constexpr std::uint16_t maxHighMsg = hudsonDeletedMsgNum - 1;

Result<std::uint64_t> recordsOf(const DosFile& file) {
    const Result<std::uint64_t> bytes = platform::sizeOf(file.platformHandle());
    if (!bytes) return bytes.error();
    return *bytes / file.recordSize();
}

void appendBytes(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Write order of a batch of n messages, under the lock taken by its first (docs/hudson.md):
// each message writes its text blocks to MSGTXT.BBS and its header to MSGHDR.BBS where the
// previous one ended; commitBatch then writes the n name records and appends the export
// entries, one write each, syncs MSGTXT.BBS, MSGHDR.BBS, MSGTOIDX.BBS and the export lists
// (the first barrier), writes the n index records in one write (the commit point of all of
// them), syncs MSGIDX.BBS (the second barrier), writes the info record with the counts
// raised by n, syncs it (deferred like a single post's last sync) and releases the lock. A
// kill or power cut before the second barrier leaves the old info record and headers past the
// committed ones whose numbers are above its highest (or zeros where a header never reached the
// disk), which the next writer cuts off; one after it leaves whole messages whose counts the next
// writer puts right from the headers (repairLocked).
bool HudsonMsgBase::setBatchedCommits(bool on) {
    if (!on && batch) return false;
    batchedCommits = on;
    return true;
}

std::size_t HudsonMsgBase::batchedMessages() const { return batch ? batch->messages : 0; }

// The first message of a batch: the lock, the info record and the repair, then the file
// sizes, as a single post reads them; nothing of it is read again until commitBatch.
ErrorCode HudsonMsgBase::beginBatch() {
    const bool tookLock = !baseLock;
    if (tookLock) {
        if (const ErrorCode e = acquireLock(); e != ErrorCode::none) {
            return e == ErrorCode::lockViolation ? lockNotHad : e;
        }
    }
    batch.emplace();
    PendingBatch& b = *batch;
    b.tookLock = tookLock;
    b.infoBefore = info;
    for (DosFile* file : {&textFile, &headerFile}) {
        if (const ErrorCode e = b.checkpoint.track(*file); e != ErrorCode::none) {
            (void)fail(e, file->name());
            abandonBatch();
            return e;
        }
    }
    const std::uint64_t headers = b.checkpoint.sizeBefore(headerFile) / headerRecordBytes;
    for (const DosFile* file : {&toIndexFile, &indexFile}) {
        const Result<std::uint64_t> records = recordsOf(*file);
        const ErrorCode e = !records              ? records.error()
                            : *records != headers ? baseIncomplete
                                                  : ErrorCode::none;
        if (e != ErrorCode::none) {
            (void)fail(e, file->name());
            abandonBatch();
            return e;
        }
    }
    b.firstRecord = headers;
    b.blockEnd = b.checkpoint.sizeBefore(textFile) / textBlockBytes;
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::writeBatchedMessage() {
    if (!batch) {
        if (const ErrorCode e = beginBatch(); e != ErrorCode::none) return e;
    }
    PendingBatch& b = *batch;
    const std::uint64_t record = b.firstRecord + b.messages;
    if (record >= maxHeaderRecords) return fail(textFileFull, headerFile.name());
    if (b.blockEnd + header.blockCount > maxTextBlocks) return fail(textFileFull, textFile.name());
    if (info.highMsg >= maxHighMsg) return fail(textFileFull, infoFile.name());
    const std::string_view listName = exportFileFor();
    const std::size_t list = listName == netExportFileName ? 1 : 0;
    if (!listName.empty() && !b.lists[list].isOpen()) {
        if (const ErrorCode e = openExportList(b.checkpoint, b.lists[list], listName);
            e != ErrorCode::none) {
            return fail(e, fullName(listName));
        }
    }

    header.startBlock = static_cast<std::uint16_t>(b.blockEnd);
    header.msgNum = static_cast<std::uint16_t>(info.highMsg + 1);
    // Until this message is whole, what lies past the ends is to be cut.
    const bool cutWasPending = b.cutPending;
    b.cutPending = true;
    const std::span<const std::uint8_t> text(textBuffer.data(),
                                             std::size_t{header.blockCount} * textBlockBytes);
    const DosFile* failed = &textFile;
    ErrorCode e = writeBlockAt(textFile, static_cast<std::int64_t>(b.blockEnd), text);
    if (e == ErrorCode::none) {
        failed = &headerFile;
        e = writeBlockAt(headerFile, static_cast<std::int64_t>(record), encodeHudsonHeader(header));
    }
    if (e != ErrorCode::none) {
        const std::string name = failed->name();
        if (b.messages == 0) {
            abandonBatch();
        } else if (b.checkpoint.cutBack(textFile, b.blockEnd * textBlockBytes) == ErrorCode::none &&
                   b.checkpoint.cutBack(headerFile, record * headerRecordBytes) ==
                       ErrorCode::none) {
            b.cutPending = cutWasPending;  // otherwise commitBatch tries again
        }
        return fail(e, name);
    }
    b.cutPending = cutWasPending;
    appendBytes(b.indexRecords,
                encodeHudsonIndex({.msgNum = header.msgNum, .board = header.board}));
    appendBytes(b.nameRecords, encodeHudsonName(header.whoTo));
    if (!listName.empty()) {
        std::array<std::uint8_t, exportRecordBytes> entry{};
        putLe16(entry, 0, static_cast<std::uint16_t>(record));
        appendBytes(b.exportEntries[list], entry);
    }
    info.highMsg = header.msgNum;
    info.totalActive += 1;
    info.boardActive[boardNumber - 1] += 1;
    b.blockEnd += header.blockCount;
    ++b.messages;
    currentRecord = static_cast<std::uint32_t>(record);
    return ErrorCode::none;
}

// The names and export entries, the barrier, the index records (the commit point), their
// barrier, then the counts and the last sync. The first failure, recorded with its file.
ErrorCode HudsonMsgBase::writeBatchCommitRecords(PendingBatch& b) {
    AppendCheckpoint& checkpoint = b.checkpoint;
    const std::uint64_t records = b.firstRecord + b.messages;
    if (b.cutPending) {
        if (const ErrorCode e = checkpoint.cutBack(textFile, b.blockEnd * textBlockBytes);
            e != ErrorCode::none) {
            return fail(e, textFile.name());
        }
        if (const ErrorCode e = checkpoint.cutBack(headerFile, records * headerRecordBytes);
            e != ErrorCode::none) {
            return fail(e, headerFile.name());
        }
    }
    const auto writeRecords = [&](DosFile& file, std::span<const std::uint8_t> bytes) {
        ErrorCode e = checkpoint.track(file);
        if (e == ErrorCode::none) {
            e = writeBlockAt(file, static_cast<std::int64_t>(b.firstRecord), bytes);
        }
        return e == ErrorCode::none ? e : fail(e, file.name());
    };
    // The names are data: readers list a message from its header and index records alone, so
    // its name must be on disk before its index record.
    if (const ErrorCode e = writeRecords(toIndexFile, b.nameRecords); e != ErrorCode::none) {
        return e;
    }
    for (std::size_t i = 0; i < b.lists.size(); ++i) {
        if (b.exportEntries[i].empty()) continue;
        const std::uint64_t at = checkpoint.sizeBefore(b.lists[i]) / exportRecordBytes;
        if (const ErrorCode e =
                writeBlockAt(b.lists[i], static_cast<std::int64_t>(at), b.exportEntries[i]);
            e != ErrorCode::none) {
            return fail(e, b.lists[i].name());
        }
    }
    // Finished before the commit records: the later barriers need not sync them again.
    for (const DosFile* file : {&textFile, &headerFile, &toIndexFile, &b.lists[0], &b.lists[1]}) {
        checkpoint.settle(*file);
    }
    if (const ErrorCode e = checkpoint.barrier(); e != ErrorCode::none) {
        return fail(e, headerFile.name());
    }

    if (const ErrorCode e = writeRecords(indexFile, b.indexRecords); e != ErrorCode::none) {
        return e;
    }
    // The records on disk before the counts that name them: otherwise a power cut could keep
    // the counts of a batch without its index records, the very picture of index records
    // lost under whole messages, which the next writer makes again (repairLocked) instead of
    // cutting them off. A single post's one header is told apart by its number alone.
    checkpoint.settle(indexFile);
    if (const ErrorCode e = checkpoint.barrier(); e != ErrorCode::none) {
        return fail(e, indexFile.name());
    }
    return writeCountsAndCommit(checkpoint);
}

ErrorCode HudsonMsgBase::commitBatch() {
    if (!batch) return ErrorCode::none;
    failure = {};
    if (batch->messages == 0) {  // only messages that never finished
        abandonBatch();
        return ErrorCode::none;
    }
    if (const ErrorCode e = writeBatchCommitRecords(*batch); e != ErrorCode::none) {
        abandonBatch();  // commit() has rolled back already when its sync failed
        return e;
    }
    releaseBatch();  // committed and synced: a failed close or unlock can lose nothing
    return ErrorCode::none;
}

void HudsonMsgBase::abandonBatch() {
    if (!batch) return;
    (void)batch->checkpoint.rollBack();
    info = batch->infoBefore;
    releaseBatch();
}

void HudsonMsgBase::releaseBatch() {
    for (DosFile& list : batch->lists) {
        if (list.isOpen()) (void)list.fileClose();
    }
    const bool tookLock = batch->tookLock;
    batch.reset();
    if (keptExportList.isOpen()) (void)keptExportList.fileClose();
    if (tookLock && baseLock) {
        // The descriptor's close releases the lock too, so a failed unlock keeps nothing.
        (void)baseLock->unlock();
        baseLock.reset();
    }
}

}  // namespace quillon
