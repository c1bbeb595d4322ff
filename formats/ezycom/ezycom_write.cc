// EzycomMsgBase, writing side: building the text and storing a message with its fast index
// entry, export flag and count.
#include <algorithm>
#include <array>

#include "formats/ezycom/ezycom_msg_base.h"
#include "platform/file_handle.h"
#include "support/append_checkpoint.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/crc32.h"
#include "support/dos_time.h"
#include "support/files_by_name.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/range_lock.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// Characters pos to pos + count - 1 of s (0-based), fewer or none near its end.
std::string_view part(std::string_view s, std::size_t pos, std::size_t count) {
    return pos < s.size() ? s.substr(pos, count) : std::string_view{};
}

}  // namespace

void EzycomMsgBase::beginNewMessage() {
    header = EzycomMsgHeader{};
    headerMsgNum = 0;
    text.clear();
    textLoaded = false;
    textPosition = 0;
    textOverflow = false;
    echoPendingRequest = false;
    // A new text ends with nothing yet, so writeMessage adds its CR.
    endsWithCr = false;
}

void EzycomMsgBase::appendChar(char ch) {
    if (text.size() >= ezycomMaxTextBytes) {
        textOverflow = true;
        return;
    }
    if (ch == carriageReturn) {
        endsWithCr = true;
    } else if (ch != lineFeed) {
        endsWithCr = false;
    }
    text.push_back(static_cast<std::uint8_t>(ch));
}

void EzycomMsgBase::appendText(std::string_view s) {
    if (text.size() + s.size() > ezycomMaxTextBytes) {
        for (const char ch : s) appendChar(ch);
        return;
    }
    // The common case in one step; the CR flag follows the last character that is not LF.
    const auto last = s.find_last_not_of(lineFeed);
    if (last != std::string_view::npos) endsWithCr = s[last] == carriageReturn;
    text.insert(text.end(), s.begin(), s.end());
}

void EzycomMsgBase::appendLine(std::string_view s) {
    appendText(s);
    appendChar(carriageReturn);
}

void EzycomMsgBase::finishText() {
    if (!endsWithCr) appendChar(carriageReturn);
    appendChar(0);
}

void EzycomMsgBase::applyEchoPending() {
    if (mailType == MailType::net) {
        setBit(header.msgAttr, ezycomMsgAttr::netPending, echoPendingRequest);
    } else if (mailType == MailType::echo) {
        setBit(header.msgAttr, ezycomMsgAttr::echoPending, echoPendingRequest);
    }
}

bool EzycomMsgBase::isExportPending() const {
    return (mailType == MailType::echo && (header.msgAttr & ezycomMsgAttr::echoPending)) ||
           (mailType == MailType::net && (header.msgAttr & ezycomMsgAttr::netPending));
}

void EzycomMsgBase::packPostedDate() {
    // MM-DD-YY and HH:MM, taken apart by position; a part that is not a number is 0.
    const auto number = [](std::string_view s, std::size_t pos) {
        return static_cast<std::uint16_t>(strToLong(part(s, pos, 2)));
    };
    const std::uint16_t year = number(dateText, 6);
    DateTimeRec posted;
    posted.month = number(dateText, 0);
    posted.day = number(dateText, 3);
    posted.year = static_cast<std::uint16_t>(year <= 79 ? 2000 + year : 1900 + year);
    posted.hour = number(timeText, 0);
    posted.minute = number(timeText, 3);
    header.posted = packDateTime(posted);
    header.received = header.posted;
}

ErrorCode EzycomMsgBase::writeMessage() {
    finishText();
    applyEchoPending();
    packPostedDate();
    failureFile.clear();
    if (textOverflow) return lastError = ezycomTextTooLong;
    if (!headerFile.isOpen()) return lastError = ErrorCode::fileNotOpen;
    if (access == BaseAccess::readOnly) return fail(ErrorCode::accessDenied, files.headerFile);
    if (batchedCommits) {
        try {
            return lastError = writeBatchedMessage();
        } catch (...) {
            // Memory run out (or anything thrown) is a message not stored: the batch's first
            // takes the batch with it; a later one leaves the others, and whatever of its
            // text reached the file is cut by the commit.
            if (batch && batch->messages == 0) {
                abandonBatch();
            } else if (batch) {
                batch->cutPending = true;
            }
            throw;
        }
    }

    // The writing handle and its lock stand for DOS's deny-write open of the text file: while
    // both are held no other writer of this board gets in (see the class comment).
    textWriteFile.fileBind(files.textFile);
    if (!openExisting(textWriteFile, OpenMode::readWriteDenyWrite, 1)) {
        return fail(textWriteFile.lastError(), files.textFile);
    }
    ErrorCode result = storeMessage();
    const ErrorCode closed = textWriteFile.fileClose();
    if (result == ErrorCode::none && closed != ErrorCode::none) {
        result = fail(closed, files.textFile);
    }
    return lastError = result;
}

ErrorCode EzycomMsgBase::lockSharedFile(DosFile& file, SharedFile which, std::uint16_t recordSize,
                                        std::uint32_t offset, std::uint32_t length,
                                        std::optional<RangeLock>& lock) {
    if (const ErrorCode e = openSharedFile(file, which, recordSize); e != ErrorCode::none) {
        return fail(e, sharedFileName(which));
    }
    auto taken = RangeLock::acquire(file, offset, length, lockWait());
    if (!taken.ok()) return fail(taken.error(), sharedFileName(which));
    lock.emplace(std::move(*taken));
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::storeMessage() {
    auto writerLock =
        RangeLock::acquire(textWriteFile, ezycomTextLockOffset, ezycomTextLockLength, lockWait());
    if (!writerLock.ok()) {
        return fail(writerLock.error() == ErrorCode::lockViolation ? ezycomTextFileBusy
                                                                   : writerLock.error(),
                    files.textFile);
    }

    // Every lock the message needs is taken before anything is written, in the order of the
    // class comment, so that a lock another program keeps fails the post with the base as
    // it was.
    const bool pending = isExportPending();
    const bool indexed = (header.msgAttr & ezycomMsgAttr::received) == 0;
    const std::uint32_t boardOffset = static_cast<std::uint16_t>(files.board() - 1);
    const std::uint32_t countOffset = boardOffset * ezycomCountRecordBytes;
    DosFile flags;
    DosFile fast;
    DosFile counts;
    std::optional<RangeLock> flagLock;
    std::optional<RangeLock> fastLock;
    std::optional<RangeLock> countLock;
    if (pending) {
        if (const ErrorCode e =
                lockSharedFile(flags, SharedFile::exportFlags, 1, boardOffset, 1, flagLock);
            e != ErrorCode::none) {
            return e;
        }
    }
    if (indexed) {
        if (const ErrorCode e =
                lockSharedFile(fast, SharedFile::fastIndex, ezycomFastIndexBytes,
                               ezycomFastIndexLockOffset, ezycomFastIndexLockLength, fastLock);
            e != ErrorCode::none) {
            return e;
        }
    }
    if (const ErrorCode e = lockSharedFile(counts, SharedFile::counts, 1, countOffset,
                                           ezycomCountLockLength, countLock);
        e != ErrorCode::none) {
        return e;
    }

    // Sizes read under the locks: another writer may have appended since the open.
    const auto textBytes = platform::sizeOf(textWriteFile.platformHandle());
    if (!textBytes.ok()) return fail(textBytes.error(), files.textFile);
    const auto headerBytes = platform::sizeOf(headerFile.platformHandle());
    if (!headerBytes.ok()) return fail(headerBytes.error(), files.headerFile);
    const auto textStart = static_cast<std::int64_t>(*textBytes);
    const auto records = static_cast<std::int64_t>(*headerBytes / ezycomHeaderBytes);
    const auto textLength = static_cast<std::int64_t>(text.size());
    if (records >= ezycomMaxMessages || textStart + textLength > ezycomMaxTextFileBytes) {
        return fail(ezycomBoardFull,
                    records >= ezycomMaxMessages ? files.headerFile : files.textFile);
    }
    // What a writer killed halfway left behind: a torn header past the last whole record, a
    // fast index entry of a message whose header never arrived.
    if (*headerBytes % ezycomHeaderBytes != 0) {
        if (const ErrorCode e =
                platform::truncateTo(headerFile.platformHandle(),
                                     static_cast<std::uint64_t>(records) * ezycomHeaderBytes);
            e != ErrorCode::none) {
            return fail(e, files.headerFile);
        }
    }
    if (indexed) {
        if (const ErrorCode e = repairFastIndexTail(fast, records); e != ErrorCode::none) {
            return fail(e, files.fastIndexFile);
        }
    }

    header.textStart = static_cast<std::int32_t>(textStart);
    header.textLength = static_cast<std::int32_t>(textLength);
    const auto msgNum = static_cast<std::uint16_t>(records + 1);

    // Declared after the files and locks, so that a rollback runs while the locks are held.
    AppendCheckpoint checkpoint;
    // The data first: the text, the fast index entry and the export flag. A crash leaves
    // text bytes past the last message (never pointed at; the next text starts after them),
    // an entry past the last message's (cut by the next writer that appends an entry) and a
    // flag set for nothing (an exporter looks at the board in vain).
    if (const ErrorCode e = checkpoint.track(textWriteFile); e != ErrorCode::none) {
        return fail(e, files.textFile);
    }
    if (const ErrorCode e = writeBlockAt(textWriteFile, textStart, text); e != ErrorCode::none) {
        return fail(e, files.textFile);
    }
    if (indexed) {
        const EzycomFastIndexBytes entry = encodeEzycomFastIndex(
            {.toCrc = crc32Of(upperStr(header.whoTo)), .board = files.board(), .msgNum = msgNum});
        if (const ErrorCode e = checkpoint.track(fast); e != ErrorCode::none) {
            return fail(e, files.fastIndexFile);
        }
        const auto entries =
            static_cast<std::int64_t>(checkpoint.sizeBefore(fast) / ezycomFastIndexBytes);
        if (const ErrorCode e = writeBlockAt(fast, entries, entry); e != ErrorCode::none) {
            return fail(e, files.fastIndexFile);
        }
    }
    if (pending) {
        const std::array<std::uint8_t, 1> flag{ezycomExportPending};
        if (const ErrorCode e = checkpoint.saveRegion(flags, boardOffset, flag.size());
            e != ErrorCode::none) {
            return fail(e, files.exportFile);
        }
        if (const ErrorCode e = writeBlockAt(flags, boardOffset, flag); e != ErrorCode::none) {
            return fail(e, files.exportFile);
        }
    }
    // Durable before the header makes the message visible: a header never survives a power
    // cut that its text or its fast index entry did not. These files are finished, so the
    // final sync skips them.
    checkpoint.settle(textWriteFile);
    if (indexed) checkpoint.settle(fast);
    if (pending) checkpoint.settle(flags);
    if (const ErrorCode e = checkpoint.barrier(); e != ErrorCode::none) {
        return fail(e, files.textFile);
    }

    // The commit point: the header record. Readers count the header file's records.
    if (const ErrorCode e = checkpoint.track(headerFile); e != ErrorCode::none) {
        return fail(e, files.headerFile);
    }
    const EzycomHeaderBytes headerRecord = encodeEzycomHeader(header);
    if (const ErrorCode e = writeBlockAt(headerFile, records, headerRecord); e != ErrorCode::none) {
        return fail(e, files.headerFile);
    }
    // The count is derived: the board's header records. Setting it (instead of adding one)
    // also repairs a count that a writer killed after its header left one behind.
    std::array<std::uint8_t, ezycomCountRecordBytes> count{};
    putLe16(count, 0, msgNum);
    if (const ErrorCode e = checkpoint.saveRegion(counts, countOffset, count.size());
        e != ErrorCode::none) {
        return fail(e, files.countFile);
    }
    if (const ErrorCode e = writeBlockAt(counts, countOffset, count); e != ErrorCode::none) {
        return fail(e, files.countFile);
    }
    // Saved means saved: the header and the count reach the disk before success is reported.
    if (const ErrorCode e = checkpoint.commit(); e != ErrorCode::none) {
        return fail(e, files.headerFile);
    }
    current = msgNum;
    headerMsgNum = current;
    return ErrorCode::none;
}

// Group commit. Write order of a batch of n messages, under the locks taken by its first:
// each message appends its text to MsgTnnn.BBS where the previous one ended; commitBatch
// then appends the n fast index entries to MsgFast.Bbs in one write, sets the export flag
// (once, when a message waits for export), syncs these files (the barrier), appends the n
// headers to MsgHnnn.BBS in one write (the commit point of all of them), sets the count to
// the header records, syncs the header and count files and releases the locks. A crash
// before the headers leaves what a single stopped write leaves (text bytes nothing points
// at, the batch's entries at the end of the fast index, cut by the next writer, a flag set
// for nothing); one in the headers' write leaves the first few headers, each naming a whole
// text, and entries of the others, which the next writer cuts as above; one before the
// count's write leaves a count behind, which the next writer sets right.
bool EzycomMsgBase::setBatchedCommits(bool on) {
    if (!on && batch) return false;
    batchedCommits = on;
    return true;
}

ErrorCode EzycomMsgBase::beginBatch() {
    textWriteFile.fileBind(files.textFile);
    if (!openExisting(textWriteFile, OpenMode::readWriteDenyWrite, 1)) {
        return fail(textWriteFile.lastError(), files.textFile);
    }
    PendingBatch& b = batch.emplace();
    auto writerLock =
        RangeLock::acquire(textWriteFile, ezycomTextLockOffset, ezycomTextLockLength, lockWait());
    if (!writerLock.ok()) {
        return fail(writerLock.error() == ErrorCode::lockViolation ? ezycomTextFileBusy
                                                                   : writerLock.error(),
                    files.textFile);
    }
    b.writerLock.emplace(std::move(*writerLock));
    // As a single post: the header file's size under the writer lock, and a torn header
    // that a killed writer left cut. The files the board shares with the others are locked
    // by commitBatch only.
    const auto headerBytes = platform::sizeOf(headerFile.platformHandle());
    if (!headerBytes.ok()) return fail(headerBytes.error(), files.headerFile);
    b.records = static_cast<std::int64_t>(*headerBytes / ezycomHeaderBytes);
    if (*headerBytes % ezycomHeaderBytes != 0) {
        if (const ErrorCode e =
                platform::truncateTo(headerFile.platformHandle(),
                                     static_cast<std::uint64_t>(b.records) * ezycomHeaderBytes);
            e != ErrorCode::none) {
            return fail(e, files.headerFile);
        }
    }
    if (const ErrorCode e = b.checkpoint.track(textWriteFile); e != ErrorCode::none) {
        return fail(e, files.textFile);
    }
    b.textEnd = static_cast<std::int64_t>(b.checkpoint.sizeBefore(textWriteFile));
    return ErrorCode::none;
}

// The locks of the shared files a batch writes, taken by its commit in the order of the
// class comment after the writer lock its first message took: the export flag (when a
// message waits for export), the fast index, the count. Under the fast index lock the
// stray entries at its end are cut, and its size is taken for the batch's entries.
ErrorCode EzycomMsgBase::lockSharedFilesForCommit() {
    PendingBatch& b = *batch;
    const std::uint32_t boardOffset = static_cast<std::uint16_t>(files.board() - 1);
    if (b.exportPending) {
        if (const ErrorCode e =
                lockSharedFile(b.flags, SharedFile::exportFlags, 1, boardOffset, 1, b.flagLock);
            e != ErrorCode::none) {
            return e;
        }
    }
    if (const ErrorCode e = lockSharedFile(b.fast, SharedFile::fastIndex, ezycomFastIndexBytes,
                                           ezycomFastIndexLockOffset, ezycomFastIndexLockLength,
                                           b.fastLock);
        e != ErrorCode::none) {
        return e;
    }
    if (const ErrorCode e =
            lockSharedFile(b.counts, SharedFile::counts, 1, boardOffset * ezycomCountRecordBytes,
                           ezycomCountLockLength, b.countLock);
        e != ErrorCode::none) {
        return e;
    }
    if (const ErrorCode e = repairFastIndexTail(b.fast, b.records); e != ErrorCode::none) {
        return fail(e, files.fastIndexFile);
    }
    if (const ErrorCode e = b.checkpoint.track(b.fast); e != ErrorCode::none) {
        return fail(e, files.fastIndexFile);
    }
    b.fastEntries =
        static_cast<std::int64_t>(b.checkpoint.sizeBefore(b.fast) / ezycomFastIndexBytes);
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::writeBatchedMessage() {
    if (!batch) {
        if (const ErrorCode e = beginBatch(); e != ErrorCode::none) {
            abandonBatch();
            return e;
        }
    }
    PendingBatch& b = *batch;
    const auto records = b.records + b.messages;
    const auto textLength = static_cast<std::int64_t>(text.size());
    if (records >= ezycomMaxMessages || b.textEnd + textLength > ezycomMaxTextFileBytes) {
        // Nothing written; a batch that has no message yet is no batch (the locks go back).
        if (b.messages == 0) abandonBatch();
        return fail(ezycomBoardFull,
                    records >= ezycomMaxMessages ? files.headerFile : files.textFile);
    }
    header.textStart = static_cast<std::int32_t>(b.textEnd);
    header.textLength = static_cast<std::int32_t>(textLength);
    const auto msgNum = static_cast<std::uint16_t>(records + 1);
    // What takes memory comes before the text's write (the records, room for them in the
    // batch): once the text is written, nothing throws until the batch counts the message.
    const EzycomHeaderBytes headerRecord = encodeEzycomHeader(header);
    const bool indexed = (header.msgAttr & ezycomMsgAttr::received) == 0;
    EzycomFastIndexBytes entry{};
    if (indexed) {
        entry = encodeEzycomFastIndex(
            {.toCrc = crc32Of(upperStr(header.whoTo)), .board = files.board(), .msgNum = msgNum});
        b.fastIndex.reserve(b.fastIndex.size() + entry.size());
    }
    b.headers.reserve(b.headers.size() + headerRecord.size());
    if (const ErrorCode e = writeBlockAt(textWriteFile, b.textEnd, text); e != ErrorCode::none) {
        // Only this text goes; the messages before it stay pending. A cut that fails is
        // tried again by commitBatch.
        if (b.messages == 0) {
            abandonBatch();
        } else {
            b.cutPending = b.checkpoint.cutBack(textWriteFile, static_cast<std::uint64_t>(
                                                                   b.textEnd)) != ErrorCode::none;
        }
        return fail(e, files.textFile);
    }
    b.textEnd += textLength;
    b.headers.insert(b.headers.end(), headerRecord.begin(), headerRecord.end());
    if (indexed) b.fastIndex.insert(b.fastIndex.end(), entry.begin(), entry.end());
    b.exportPending = b.exportPending || isExportPending();
    ++b.messages;
    current = msgNum;
    headerMsgNum = current;
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::commitBatch() {
    if (!batch) return ErrorCode::none;
    failureFile.clear();
    lastError = ErrorCode::none;
    if (batch->messages == 0) {  // only messages that failed
        abandonBatch();
        return ErrorCode::none;
    }
    PendingBatch& b = *batch;
    AppendCheckpoint& checkpoint = b.checkpoint;
    const std::uint32_t boardOffset = static_cast<std::uint16_t>(files.board() - 1);
    const std::uint32_t countOffset = boardOffset * ezycomCountRecordBytes;
    // Each step names the file it concerns when it fails.
    const auto step = [&](ErrorCode e, const std::string& file) {
        if (e != ErrorCode::none && lastError == ErrorCode::none) (void)fail(e, file);
        return lastError == ErrorCode::none;
    };
    if (b.cutPending) {
        (void)step(checkpoint.cutBack(textWriteFile, static_cast<std::uint64_t>(b.textEnd)),
                   files.textFile);
    }
    // Every failure of it is noted (fail) with its file.
    if (lastError == ErrorCode::none) (void)lockSharedFilesForCommit();
    // The data: the fast index entries and the export flag, then the barrier.
    if (lastError == ErrorCode::none && !b.fastIndex.empty()) {
        (void)step(writeBlockAt(b.fast, b.fastEntries, b.fastIndex), files.fastIndexFile);
    }
    if (lastError == ErrorCode::none && b.exportPending) {
        const std::array<std::uint8_t, 1> flag{ezycomExportPending};
        if (step(checkpoint.saveRegion(b.flags, boardOffset, flag.size()), files.exportFile)) {
            (void)step(writeBlockAt(b.flags, boardOffset, flag), files.exportFile);
        }
    }
    checkpoint.settle(textWriteFile);
    checkpoint.settle(b.fast);
    checkpoint.settle(b.flags);
    if (lastError == ErrorCode::none) (void)step(checkpoint.barrier(), files.textFile);
    // The commit point: the headers. The count is set to the header records, as a single
    // post sets it.
    if (lastError == ErrorCode::none && step(checkpoint.track(headerFile), files.headerFile)) {
        (void)step(writeBlockAt(headerFile, b.records, b.headers), files.headerFile);
    }
    if (lastError == ErrorCode::none) {
        std::array<std::uint8_t, ezycomCountRecordBytes> count{};
        putLe16(count, 0, static_cast<std::uint16_t>(b.records + b.messages));
        if (step(checkpoint.saveRegion(b.counts, countOffset, count.size()), files.countFile)) {
            (void)step(writeBlockAt(b.counts, countOffset, count), files.countFile);
        }
    }
    if (lastError == ErrorCode::none) (void)step(checkpoint.commit(), files.headerFile);
    if (lastError != ErrorCode::none) {
        const ErrorCode e = lastError;
        const std::string file = failureFile;
        const ErrorCode code = failureCode;
        const int cause = failureCause;
        abandonBatch();  // commit() has rolled back already when its sync failed
        lastError = e;
        failureFile = file;
        failureCode = code;
        failureCause = cause;
        return e;
    }
    batch.reset();
    // The headers are on disk; closing the writing handle changes nothing of them.
    (void)textWriteFile.fileClose();
    return ErrorCode::none;
}

void EzycomMsgBase::abandonBatch() {
    if (!batch) return;
    (void)batch->checkpoint.rollBack();
    batch.reset();
    closeQuietly(textWriteFile);
}

ErrorCode EzycomMsgBase::repairFastIndexTail(DosFile& fast, std::int64_t records) {
    // Only the last entries can be ones whose headers never arrived: entries are appended
    // under the fast index lock, which stays held until the headers are written, and every
    // writer looks at the last entries before it appends. So one read when none is stray,
    // whatever the size of the base.
    const auto size = platform::sizeOf(fast.platformHandle());
    if (!size.ok()) return size.error();
    const std::uint64_t entries = *size / ezycomFastIndexBytes;
    // A batch leaves up to one entry per message of it at the end: the walk goes back while
    // the entries name messages that do not exist, which costs one read when none does.
    std::uint64_t keep = entries;
    std::uint16_t knownBoard = 0;
    std::int64_t boardRecords = -1;  // of knownBoard; unknown: the entry is left alone
    while (keep > 0) {
        EzycomFastIndexBytes raw{};
        if (const ErrorCode e = readExactlyAt(fast, static_cast<std::int64_t>(keep - 1), raw);
            e != ErrorCode::none) {
            return e;
        }
        const EzycomFastIndexEntry last = decodeEzycomFastIndex(raw);
        if (last.board == 0) break;
        if (last.board != knownBoard) {
            knownBoard = last.board;
            boardRecords = -1;
            if (last.board == files.board()) {
                boardRecords = records;
            } else {
                const std::int64_t bytes =
                    getFileSize(locateEzycomBoardIn(files.basePath, last.board).headerFile);
                if (bytes >= 0) boardRecords = bytes / ezycomHeaderBytes;
            }
        }
        if (boardRecords < 0 || last.msgNum <= boardRecords) break;
        --keep;
    }
    // A torn entry past the last whole one goes too.
    if (keep * ezycomFastIndexBytes == *size) return ErrorCode::none;
    return platform::truncateTo(fast.platformHandle(), keep * ezycomFastIndexBytes);
}

}  // namespace quillon
