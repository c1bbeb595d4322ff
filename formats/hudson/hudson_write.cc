// HudsonMsgBase, writing: building the header and the text blocks, and storing a message
// with its index, name and export records, whole or not at all.
#include <algorithm>
#include <string>

#include "formats/hudson/hudson_msg_base.h"
#include "msgbase/address_lines.h"
#include "platform/file_handle.h"
#include "support/append_checkpoint.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// blockCount is a 16-bit field.
constexpr std::uint32_t maxMessageBlocks = 0xFFFF;
// The next number must stay below the deleted marker 0xFFFF.
constexpr std::uint16_t maxHighMsg = hudsonDeletedMsgNum - 1;

// The text cut to width, or padded on the left with "0" to it.
std::string fixedWidth(std::string_view text, std::size_t width) {
    if (text.size() >= width) return std::string(text.substr(0, width));
    return std::string(width - text.size(), '0') + std::string(text);
}

// Whole records of an open file, from its size; never 0 for a size that cannot be had.
Result<std::uint64_t> recordsOf(const DosFile& file) {
    const Result<std::uint64_t> bytes = platform::sizeOf(file.platformHandle());
    if (!bytes) return bytes.error();
    return *bytes / file.recordSize();
}

}  // namespace

void HudsonMsgBase::beginNewMessage() {
    header = HudsonMsgHeader{};
    header.postTime = std::string(defaultPostTime);
    header.postDate = std::string(defaultPostDate);
    header.whoTo = std::string(blankText);
    header.whoFrom = std::string(blankText);
    header.subject = std::string(blankText);
    echoPending = false;
    endedWithCR = true;
    textTooLong = false;
    loadedBlocks = 0;
    startTextBlock(1);
}

// Makes block the one being filled, with all its bytes zero, so that nothing of an earlier
// message is left after the count of the last block.
void HudsonMsgBase::startTextBlock(std::uint32_t block) {
    const std::size_t end = static_cast<std::size_t>(block) * textBlockBytes;
    if (textBuffer.size() < end) textBuffer.resize(end);
    std::fill_n(textBuffer.begin() + (end - textBlockBytes), textBlockBytes, std::uint8_t{0});
    textBlock = block;
    textPos = 0;
}

void HudsonMsgBase::setFromName(std::string_view name) {
    header.whoFrom = std::string(name.substr(0, maxNameLength));
}
void HudsonMsgBase::setToName(std::string_view name) {
    header.whoTo = std::string(name.substr(0, maxNameLength));
}
void HudsonMsgBase::setSubject(std::string_view subject) {
    header.subject = std::string(subject.substr(0, maxSubjectLength));
}
void HudsonMsgBase::setCost(std::uint16_t cost) { header.cost = cost; }
void HudsonMsgBase::setReplyTo(std::int32_t msgNum) {
    header.replyTo = static_cast<std::uint16_t>(msgNum);
}
void HudsonMsgBase::setSeeAlso(std::int32_t msgNum) {
    header.seeAlso = static_cast<std::uint16_t>(msgNum);
}

// MM-DD-YY; a short date is padded with "0" on the left, and the separators are forced.
void HudsonMsgBase::setDate(std::string_view date) {
    header.postDate = fixedWidth(date, maxDateLength);
    header.postDate[2] = '-';
    header.postDate[5] = '-';
}

// HH:MM of an HH:MM:SS text.
void HudsonMsgBase::setTime(std::string_view time) {
    header.postTime = fixedWidth(time, maxTimeLength);
    header.postTime[2] = ':';
}

// Points are not stored in the header; they travel as control lines in the text, added at
// the moment the address is set.
void HudsonMsgBase::setDestAddress(const FidoAddress& address) {
    header.destZone = static_cast<std::uint8_t>(address.zone);
    header.destNet = address.net;
    header.destNode = address.node;
    destPoint = address.point;
    if (address.point != 0) appendLine(toptLine(address.point));
}

void HudsonMsgBase::setOrigAddress(const FidoAddress& address) {
    header.origZone = static_cast<std::uint8_t>(address.zone);
    header.origNet = address.net;
    header.origNode = address.node;
    origPoint = address.point;
    if (address.point != 0) appendLine(fmptLine(address.point));
}

void HudsonMsgBase::setMsgAttrBit(std::uint8_t bit, bool value) {
    header.msgAttr =
        static_cast<std::uint8_t>(value ? header.msgAttr | bit : header.msgAttr & ~bit);
}
void HudsonMsgBase::setNetAttrBit(std::uint8_t bit, bool value) {
    header.netAttr =
        static_cast<std::uint8_t>(value ? header.netAttr | bit : header.netAttr & ~bit);
}

void HudsonMsgBase::setLocal(bool value) { setMsgAttrBit(hudsonMsgAttr::local, value); }
void HudsonMsgBase::setReceived(bool value) { setMsgAttrBit(hudsonMsgAttr::received, value); }
void HudsonMsgBase::setPrivate(bool value) { setMsgAttrBit(hudsonMsgAttr::isPrivate, value); }
void HudsonMsgBase::setCrash(bool value) { setNetAttrBit(hudsonNetAttr::crash, value); }
void HudsonMsgBase::setKillSent(bool value) { setNetAttrBit(hudsonNetAttr::killSent, value); }
void HudsonMsgBase::setSent(bool value) { setNetAttrBit(hudsonNetAttr::sent, value); }
void HudsonMsgBase::setFileAttach(bool value) { setNetAttrBit(hudsonNetAttr::fileAttach, value); }
void HudsonMsgBase::setReceiptRequest(bool value) {
    setNetAttrBit(hudsonNetAttr::receiptRequest, value);
}
void HudsonMsgBase::setAuditRequest(bool value) {
    setNetAttrBit(hudsonNetAttr::auditRequest, value);
}
void HudsonMsgBase::setIsReceipt(bool value) { setNetAttrBit(hudsonNetAttr::isReceipt, value); }
void HudsonMsgBase::setFileRequest(bool value) { setNetAttrBit(hudsonNetAttr::fileRequest, value); }

// The text is one stream over blocks of 255 characters; a block is closed only when the
// next character arrives, so the last block keeps its true count. The buffer grows as the
// text does; past the most blocks a message can name, characters are dropped and
// writeMessage refuses the message.
void HudsonMsgBase::appendChar(char ch) {
    if (textTooLong) return;
    if (textPos == textBlockChars) {
        if (textBlock == maxMessageBlocks) {
            textTooLong = true;
            return;
        }
        textBuffer[(textBlock - 1) * textBlockBytes] = static_cast<std::uint8_t>(textBlockChars);
        startTextBlock(textBlock + 1);
    }
    if (ch == carriageReturn) {
        endedWithCR = true;
    } else if (ch != lineFeed && ch != softReturn) {
        endedWithCR = false;
    }
    ++textPos;
    textBuffer[(textBlock - 1) * textBlockBytes + textPos] = static_cast<std::uint8_t>(ch);
}

void HudsonMsgBase::appendText(std::string_view text) {
    for (char ch : text) appendChar(ch);
}

void HudsonMsgBase::appendLine(std::string_view text) {
    appendText(text);
    appendChar(carriageReturn);
}

void HudsonMsgBase::adjustAttributesToMailType() {
    namespace bit = hudsonMsgAttr;
    unsigned attr = header.msgAttr;
    switch (mailType) {
        case MailType::local:
            attr &= ~unsigned{bit::netPending | bit::netMail | bit::echoPending};
            break;
        case MailType::echo:
            attr &= ~unsigned{bit::netPending | bit::netMail};
            if (echoPending) attr |= bit::echoPending;
            break;
        case MailType::net:
            attr &= ~unsigned{bit::echoPending};
            attr |= bit::netMail;
            if (echoPending) attr |= bit::netPending;
            break;
    }
    header.msgAttr = static_cast<std::uint8_t>(attr);
}

std::string_view HudsonMsgBase::exportFileFor() const {
    if (!echoPending) return {};
    if (mailType == MailType::echo) return echoExportFileName;
    if (mailType == MailType::net) return netExportFileName;
    return {};
}

ErrorCode HudsonMsgBase::writeMessage() {
    failure = {};
    if (!isOpen) return fail(ErrorCode::fileNotOpen, {});
    if (access == BaseAccess::readOnly) return fail(ErrorCode::accessDenied, {});
    if (!endedWithCR) appendChar(carriageReturn);
    if (textTooLong) return fail(textFileFull, textFile.name());
    header.blockCount = static_cast<std::uint16_t>(textBlock);
    textBuffer[(textBlock - 1) * textBlockBytes] = static_cast<std::uint8_t>(textPos);
    adjustAttributesToMailType();
    header.board = static_cast<std::uint8_t>(boardNumber);

    if (batchedCommits) return writeBatchedMessage();
    const bool tookLock = !baseLock;
    if (tookLock) {
        if (const ErrorCode e = acquireLock(); e != ErrorCode::none) {
            return e == ErrorCode::lockViolation ? lockNotHad : e;
        }
    }
    const HudsonInfo before = info;
    std::uint32_t newRecord = 0;
    ErrorCode result = storeLocked(newRecord);
    // Kept by the repair for this message only; unused when the write stopped before it.
    if (keptExportList.isOpen()) (void)keptExportList.fileClose();
    if (result != ErrorCode::none) info = before;
    if (tookLock) {
        // The info record is already on disk (or was left alone): only give the lock back.
        const ErrorCode unlocked = baseLock->unlock();
        baseLock.reset();
        if (result == ErrorCode::none && unlocked != ErrorCode::none) {
            result = fail(lockNotHad, infoFile.name());
        }
    }
    if (result != ErrorCode::none) return result;
    currentRecord = newRecord;
    return ErrorCode::none;
}

// Appends the message under the lock, in this order:
//   1. the text blocks, the header record, the name record and the export entry;
//   2. barrier: all of them synced;
//   3. the index record: the commit point, after which readers list the message;
//   4. the info record with the new counts;
//   5. barrier: the index and info files synced (left to the run's flush while final syncs
//      are deferred); only then is the message reported saved.
// On any failure every file is put back as it was (a created export list removed, the info
// record rewritten with its old counts). A kill before 3 leaves records past the committed
// ones, which the next writer cuts off; a kill or a power cut between 3 and 5 can leave the
// counts of before or after the message beside either index file, which the next writer puts
// right from the headers (repairLocked).
ErrorCode HudsonMsgBase::storeLocked(std::uint32_t& newRecord) {
    // Declared before the checkpoint, which refers to it until it is done.
    DosFile exportList;
    AppendCheckpoint checkpoint;
    for (DosFile* file : {&textFile, &headerFile, &toIndexFile}) {
        if (const ErrorCode e = checkpoint.track(*file); e != ErrorCode::none) {
            return fail(e, file->name());
        }
    }
    const std::uint64_t blocks = checkpoint.sizeBefore(textFile) / textBlockBytes;
    const std::uint64_t headers = checkpoint.sizeBefore(headerFile) / headerRecordBytes;
    const std::uint64_t names = checkpoint.sizeBefore(toIndexFile) / toIndexRecordBytes;
    const Result<std::uint64_t> indexes = recordsOf(indexFile);
    if (!indexes) return fail(indexes.error(), indexFile.name());
    // repairLocked has made them agree; a program that writes without the lock may not have.
    if (headers != names || headers != *indexes) return fail(baseIncomplete, indexFile.name());
    if (headers >= maxHeaderRecords) return fail(textFileFull, headerFile.name());
    if (blocks + header.blockCount > maxTextBlocks) return fail(textFileFull, textFile.name());
    if (info.highMsg >= maxHighMsg) return fail(textFileFull, infoFile.name());

    const std::int64_t record = static_cast<std::int64_t>(headers);
    header.startBlock = static_cast<std::uint16_t>(blocks);
    info.highMsg += 1;
    header.msgNum = info.highMsg;
    info.totalActive += 1;
    info.boardActive[boardNumber - 1] += 1;

    const std::span<const std::uint8_t> text(textBuffer.data(),
                                             std::size_t{header.blockCount} * textBlockBytes);
    if (const ErrorCode e = writeBlockAt(textFile, static_cast<std::int64_t>(blocks), text);
        e != ErrorCode::none) {
        return fail(e, textFile.name());
    }
    if (const ErrorCode e = writeBlockAt(headerFile, record, encodeHudsonHeader(header));
        e != ErrorCode::none) {
        return fail(e, headerFile.name());
    }
    if (const ErrorCode e = writeBlockAt(toIndexFile, record, encodeHudsonName(header.whoTo));
        e != ErrorCode::none) {
        return fail(e, toIndexFile.name());
    }
    if (const std::string_view list = exportFileFor(); !list.empty()) {
        const ErrorCode e =
            appendExport(checkpoint, exportList, list, static_cast<std::uint16_t>(record));
        if (e != ErrorCode::none) return fail(e, exportList.name());
    }
    // Finished before the commit record: the last barrier need not sync them again.
    for (const DosFile* file : {&textFile, &headerFile, &toIndexFile, &exportList}) {
        checkpoint.settle(*file);
    }
    if (const ErrorCode e = checkpoint.barrier(); e != ErrorCode::none) {
        return fail(e, headerFile.name());
    }

    if (const ErrorCode e = checkpoint.track(indexFile); e != ErrorCode::none) {
        return fail(e, indexFile.name());
    }
    const HudsonIndexBytes index =
        encodeHudsonIndex({.msgNum = header.msgNum, .board = header.board});
    if (const ErrorCode e = writeBlockAt(indexFile, record, index); e != ErrorCode::none) {
        return fail(e, indexFile.name());
    }
    // The counts go with the commit record into the last barrier: other programs take the
    // next number and the counts from MSGINFO.BBS alone, so they must be on disk before the
    // message is reported saved. Should a power cut keep them without the index record, the
    // header past the committed ones carries highMsg and the next writer takes them back.
    if (const ErrorCode e = writeCountsAndCommit(checkpoint); e != ErrorCode::none) return e;
    newRecord = static_cast<std::uint32_t>(record);
    // Committed and synced: a failed close can lose nothing.
    if (exportList.isOpen()) (void)exportList.fileClose();
    return ErrorCode::none;
}

// Opens the export list, or creates it exclusively (never through a link, never emptying a
// list another program has just created), and hands it to the checkpoint.
ErrorCode HudsonMsgBase::openExportList(AppendCheckpoint& checkpoint, DosFile& list,
                                        std::string_view fileName) {
    ErrorCode e = ErrorCode::none;
    if (keptExportList.isOpen() && keptExportList.name() == fullName(fileName)) {
        list = std::move(keptExportList);
    } else {
        list.fileBind(fullName(fileName));
        e = list.fileOpen(OpenMode::readWriteDenyNone, exportRecordBytes);
    }
    bool created = false;
    if (e == ErrorCode::fileNotFound) {
        e = list.fileCreateNew(exportRecordBytes);
        created = e == ErrorCode::none;
        if (e == ErrorCode::fileExists) {
            e = list.fileOpen(OpenMode::readWriteDenyNone, exportRecordBytes);
        }
    }
    if (e != ErrorCode::none) return e;
    return created ? checkpoint.trackNewFile(list) : checkpoint.track(list);
}

// The list opened as above, and one entry appended.
ErrorCode HudsonMsgBase::appendExport(AppendCheckpoint& checkpoint, DosFile& list,
                                      std::string_view fileName, std::uint16_t record) {
    if (const ErrorCode e = openExportList(checkpoint, list, fileName); e != ErrorCode::none) {
        return e;
    }
    const std::uint64_t entries = checkpoint.sizeBefore(list) / exportRecordBytes;
    std::array<std::uint8_t, exportRecordBytes> entry{};
    putLe16(entry, 0, record);
    return writeBlockAt(list, static_cast<std::int64_t>(entries), entry);
}

ErrorCode HudsonMsgBase::appendExportEntry(std::string_view fileName, std::uint16_t record) {
    DosFile list;
    AppendCheckpoint checkpoint;
    if (const ErrorCode e = appendExport(checkpoint, list, fileName, record);
        e != ErrorCode::none) {
        return e;
    }
    if (const ErrorCode e = checkpoint.commit(); e != ErrorCode::none) return e;
    return list.fileClose();
}

ErrorCode HudsonMsgBase::writeCountsAndCommit(AppendCheckpoint& checkpoint) {
    if (const ErrorCode e = checkpoint.saveRegion(infoFile, 0, infoRecordBytes);
        e != ErrorCode::none) {
        return fail(e, infoFile.name());
    }
    if (const ErrorCode e = writeBlockAt(infoFile, 0, encodeHudsonInfo(info));
        e != ErrorCode::none) {
        return fail(e, infoFile.name());
    }
    if (const ErrorCode e = checkpoint.commit(); e != ErrorCode::none) {
        return fail(e, indexFile.name());
    }
    return ErrorCode::none;
}

}  // namespace quillon
