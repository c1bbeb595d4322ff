// EzycomMsgBase, writing side: building the text and storing a message with its fast index
// entry, export flag and count.
#include <algorithm>
#include <array>

#include "formats/ezycom/ezycom_msg_base.h"
#include "support/byte_order.h"
#include "support/crc32.h"
#include "support/dos_time.h"
#include "support/range_lock.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

constexpr char carriageReturn = 13;
constexpr char lineFeed = 10;

// Characters pos to pos + count - 1 of s (0-based), fewer or none near its end.
std::string_view part(std::string_view s, std::size_t pos, std::size_t count) {
    return pos < s.size() ? s.substr(pos, count) : std::string_view{};
}

// Puts a file back to the size it had before the write, so that nothing of a message that
// was not stored stays behind.
void cutBack(DosFile& file, std::int64_t records) {
    if (file.fileSeek(records) == ErrorCode::none) (void)file.fileTruncate();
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

    // The writing handle and its lock stand for DOS's deny-write open of the text file: while
    // both are held no other writer of this board gets in (see the class comment).
    textWriteFile.fileBind(files.textFile);
    if (!openExisting(textWriteFile, OpenMode::readWriteDenyWrite, 1)) {
        return lastError = lastFileError;
    }
    ErrorCode result = ErrorCode::none;
    {
        auto writerLock =
            RangeLock::acquire(textWriteFile, ezycomTextLockOffset, ezycomTextLockLength);
        if (!writerLock.ok()) {
            result = writerLock.error() == ErrorCode::lockViolation ? ezycomTextFileBusy
                                                                    : writerLock.error();
        } else {
            std::int64_t textStart = 0;
            std::int64_t records = 0;
            result = appendMessage(textStart, records);
            if (result == ErrorCode::none) {
                // Still under the writer lock, so that the board's entries and counts follow
                // the order of its messages, and no other writer of the board appends behind
                // a message that may yet be taken back.
                const auto msgNum = static_cast<std::uint16_t>(records + 1);
                result = storeSharedRecords(msgNum);
                if (result == ErrorCode::none) {
                    current = msgNum;
                    headerMsgNum = current;
                } else {
                    cutBack(headerFile, records);
                    cutBack(textWriteFile, textStart);
                }
            }
            (void)writerLock->unlock();
        }
    }
    const ErrorCode closed = textWriteFile.fileClose();
    if (result == ErrorCode::none) result = closed;
    return lastError = result;
}

ErrorCode EzycomMsgBase::appendMessage(std::int64_t& textStart, std::int64_t& records) {
    // Sizes read after the lock was taken: another writer may have appended since the open.
    textStart = textWriteFile.fileSize();
    records = headerFile.fileSize();
    const auto textLength = static_cast<std::int64_t>(text.size());
    if (records >= ezycomMaxMessages || textStart + textLength > ezycomMaxTextFileBytes) {
        return ezycomBoardFull;
    }
    header.textStart = static_cast<std::int32_t>(textStart);
    header.textLength = static_cast<std::int32_t>(textLength);

    // The text first and the header last: a reader finds a message only through its header,
    // so a header never points at text that is not there.
    if (const ErrorCode e = textWriteFile.fileSeek(textStart); e != ErrorCode::none) return e;
    if (!writeBlock(textWriteFile, text)) {
        const ErrorCode e = lastFileError;
        cutBack(textWriteFile, textStart);
        return e;
    }
    const EzycomHeaderBytes bytes = encodeEzycomHeader(header);
    ErrorCode e = headerFile.fileSeek(records);
    if (e == ErrorCode::none && !writeBlock(headerFile, bytes)) e = lastFileError;
    if (e != ErrorCode::none) {
        cutBack(headerFile, records);
        cutBack(textWriteFile, textStart);
        return e;
    }
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::storeSharedRecords(std::uint16_t msgNum) {
    // The flag first: it is the one record that can be put back whatever other writers do
    // meanwhile (only writers of this board, held off by the writer lock, set it).
    bool flagChanged = false;
    if (isExportPending()) {
        if (const ErrorCode e = markExportPending(flagChanged); e != ErrorCode::none) return e;
    }
    const ErrorCode e = appendFastIndexAndCount(msgNum);
    if (e != ErrorCode::none && flagChanged) clearExportPending();
    return e;
}

ErrorCode EzycomMsgBase::appendFastIndexAndCount(std::uint16_t msgNum) {
    if ((header.msgAttr & ezycomMsgAttr::received) != 0) return incrementCount();

    const EzycomFastIndexBytes entry = encodeEzycomFastIndex(
        {.toCrc = crc32Of(upperStr(header.whoTo)), .board = files.board(), .msgNum = msgNum});
    DosFile fast;
    if (const ErrorCode e = openSharedFile(fast, SharedFile::fastIndex, ezycomFastIndexBytes);
        e != ErrorCode::none) {
        return e;
    }
    ErrorCode result = ErrorCode::none;
    {
        auto appendLock =
            RangeLock::acquire(fast, ezycomFastIndexLockOffset, ezycomFastIndexLockLength);
        if (!appendLock.ok()) {
            result = appendLock.error();
        } else {
            // The end is read under the lock; a torn entry at the end is overwritten.
            const std::int64_t entries = fast.fileSize();
            result = fast.fileSeek(entries);
            if (result == ErrorCode::none && !writeBlock(fast, entry)) result = lastFileError;
            // The count under the same lock: nobody appends behind the entry until it is
            // certain to stay.
            if (result == ErrorCode::none) result = incrementCount();
            if (result != ErrorCode::none) cutBack(fast, entries);
        }
    }
    closeQuietly(fast);
    return result;
}

ErrorCode EzycomMsgBase::markExportPending(bool& changed) {
    changed = false;
    const std::uint32_t offset = static_cast<std::uint16_t>(files.board() - 1);
    DosFile flags;
    if (const ErrorCode e = openSharedFile(flags, SharedFile::exportFlags, 1);
        e != ErrorCode::none) {
        return e;
    }
    ErrorCode result = ErrorCode::none;
    {
        // The board's byte, so that the creation of the file (which extends it with zeros
        // under a lock of every byte) never meets this write halfway.
        auto byteLock = RangeLock::acquire(flags, offset, 1);
        std::array<std::uint8_t, 1> flag{};
        std::uint32_t recordsRead = 0;
        if (!byteLock.ok()) {
            result = byteLock.error();
        } else if (result = flags.fileSeek(offset); result == ErrorCode::none) {
            if (!readBlock(flags, flag, recordsRead)) result = lastFileError;
        }
        // A flag already set stays as it is; nothing to write, nothing to take back.
        if (result == ErrorCode::none && (recordsRead == 0 || flag[0] != ezycomExportPending)) {
            const std::array<std::uint8_t, 1> pending{ezycomExportPending};
            result = flags.fileSeek(offset);
            if (result == ErrorCode::none && !writeBlock(flags, pending)) result = lastFileError;
            changed = result == ErrorCode::none;
        }
    }
    closeQuietly(flags);
    return result;
}

void EzycomMsgBase::clearExportPending() {
    // Best effort: a flag left set only makes an exporter look at the board in vain.
    const std::uint32_t offset = static_cast<std::uint16_t>(files.board() - 1);
    DosFile flags;
    flags.fileBind(files.exportFile);
    if (!openExisting(flags, OpenMode::readWriteDenyNone, 1)) return;
    {
        auto byteLock = RangeLock::acquire(flags, offset, 1);
        const std::array<std::uint8_t, 1> none{0};
        if (byteLock.ok() && flags.fileSeek(offset) == ErrorCode::none) {
            (void)writeBlock(flags, none);
        }
    }
    closeQuietly(flags);
}

ErrorCode EzycomMsgBase::incrementCount() {
    const std::uint32_t record = static_cast<std::uint16_t>(files.board() - 1);
    DosFile counts;
    if (const ErrorCode e = openSharedFile(counts, SharedFile::counts, ezycomCountRecordBytes);
        e != ErrorCode::none) {
        return e;
    }
    ErrorCode result = ErrorCode::none;
    {
        auto countLock =
            RangeLock::acquire(counts, record * ezycomCountRecordBytes, ezycomCountLockLength);
        std::array<std::uint8_t, ezycomCountRecordBytes> old{};
        std::uint32_t recordsRead = 0;
        if (!countLock.ok()) {
            result = countLock.error();
        } else if (result = counts.fileSeek(record); result == ErrorCode::none) {
            // A record beyond the end of the file counts as 0.
            if (!readBlock(counts, old, recordsRead)) result = lastFileError;
        }
        if (result == ErrorCode::none) {
            if (recordsRead == 0) old = {};
            std::array<std::uint8_t, ezycomCountRecordBytes> bytes = old;
            putLe16(bytes, 0, static_cast<std::uint16_t>(getLe16(bytes, 0) + 1));
            result = counts.fileSeek(record);
            if (result == ErrorCode::none && !writeBlock(counts, bytes)) {
                result = lastFileError;
                // Part of the new value may have reached the disk: put the old one back.
                if (counts.fileSeek(record) == ErrorCode::none) (void)writeBlock(counts, old);
            }
        }
    }
    closeQuietly(counts);
    return result;
}

}  // namespace quillon
