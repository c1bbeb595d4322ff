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
    if (textOverflow) return lastError = ezycomTextTooLong;
    if (!headerFile.isOpen()) return lastError = ErrorCode::fileNotOpen;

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
            result = appendMessage();
            if (result == ErrorCode::none) {
                // Still under the writer lock, so that the board's entries and counts follow
                // the order of its messages.
                if ((header.msgAttr & ezycomMsgAttr::received) == 0) appendFastIndexEntry();
                if (isExportPending()) markExportPending();
                incrementCount();
            }
            (void)writerLock->unlock();
        }
    }
    const ErrorCode closed = textWriteFile.fileClose();
    if (result == ErrorCode::none) result = closed;
    return lastError = result;
}

ErrorCode EzycomMsgBase::appendMessage() {
    // Sizes read after the lock was taken: another writer may have appended since the open.
    const std::int64_t textStart = textWriteFile.fileSize();
    const std::int64_t records = headerFile.fileSize();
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
    current = static_cast<std::int32_t>(records + 1);
    headerMsgNum = current;
    return ErrorCode::none;
}

void EzycomMsgBase::appendFastIndexEntry() {
    const EzycomFastIndexBytes entry =
        encodeEzycomFastIndex({.toCrc = crc32Of(upperStr(header.whoTo)),
                               .board = files.board(),
                               .msgNum = static_cast<std::uint16_t>(current)});
    DosFile fast;
    fast.fileBind(files.fastIndexFile);
    if (!openExisting(fast, OpenMode::readWriteDenyNone, ezycomFastIndexBytes)) return;
    {
        auto appendLock =
            RangeLock::acquire(fast, ezycomFastIndexLockOffset, ezycomFastIndexLockLength);
        // The end is read under the lock; a torn entry at the end is overwritten.
        if (appendLock.ok() && fast.fileSeek(fast.fileSize()) == ErrorCode::none) {
            (void)writeBlock(fast, entry);
        }
    }
    closeQuietly(fast);
}

void EzycomMsgBase::markExportPending() {
    const std::uint32_t offset = static_cast<std::uint16_t>(files.board() - 1);
    const std::array<std::uint8_t, 1> pending{ezycomExportPending};
    DosFile flags;
    flags.fileBind(files.exportFile);
    if (!openExisting(flags, OpenMode::readWriteDenyNone, 1)) return;
    {
        // The board's byte, so that the creation of the file (which extends it with zeros
        // under a lock of every byte) never meets this write halfway.
        auto byteLock = RangeLock::acquire(flags, offset, 1);
        if (byteLock.ok() && flags.fileSeek(offset) == ErrorCode::none) {
            (void)writeBlock(flags, pending);
        }
    }
    closeQuietly(flags);
}

void EzycomMsgBase::incrementCount() {
    const std::uint32_t record = static_cast<std::uint16_t>(files.board() - 1);
    DosFile counts;
    counts.fileBind(files.countFile);
    if (!openExisting(counts, OpenMode::readWriteDenyNone, ezycomCountRecordBytes)) return;
    {
        auto countLock =
            RangeLock::acquire(counts, record * ezycomCountRecordBytes, ezycomCountLockLength);
        if (countLock.ok() && counts.fileSeek(record) == ErrorCode::none) {
            std::array<std::uint8_t, ezycomCountRecordBytes> bytes{};
            std::uint32_t recordsRead = 0;
            // A record beyond the end of the file counts as 0.
            if (readBlock(counts, bytes, recordsRead)) {
                if (recordsRead == 0) bytes = {};
                putLe16(bytes, 0, static_cast<std::uint16_t>(getLe16(bytes, 0) + 1));
                if (counts.fileSeek(record) == ErrorCode::none) (void)writeBlock(counts, bytes);
            }
        }
    }
    closeQuietly(counts);
}

}  // namespace quillon
