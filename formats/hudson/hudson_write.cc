// HudsonMsgBase, writing: building the header and the text blocks, and storing a message
// with its index, name and export records, whole or not at all.
#include <algorithm>
#include <string>

#include "formats/hudson/hudson_msg_base.h"
#include "support/byte_order.h"

namespace quillon {

namespace {

constexpr char carriageReturn = 13;
constexpr char lineFeed = 10;
constexpr char softReturn = static_cast<char>(0x8D);
// blockCount is a 16-bit field.
constexpr std::uint32_t maxMessageBlocks = 0xFFFF;
// The next number must stay below the deleted marker 0xFFFF.
constexpr std::uint16_t maxHighMsg = hudsonDeletedMsgNum - 1;

// The text cut to width, or padded on the left with "0" to it.
std::string fixedWidth(std::string_view text, std::size_t width) {
    if (text.size() >= width) return std::string(text.substr(0, width));
    return std::string(width - text.size(), '0') + std::string(text);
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
    if (address.point != 0) appendLine("\x01TOPT " + std::to_string(address.point));
}

void HudsonMsgBase::setOrigAddress(const FidoAddress& address) {
    header.origZone = static_cast<std::uint8_t>(address.zone);
    header.origNet = address.net;
    header.origNode = address.node;
    origPoint = address.point;
    if (address.point != 0)
        appendLine(
            "\x01"
            "FMPT " +
            std::to_string(address.point));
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
    if (!isOpen) return ErrorCode::fileNotOpen;
    if (!endedWithCR) appendChar(carriageReturn);
    if (textTooLong) return textFileFull;
    header.blockCount = static_cast<std::uint16_t>(textBlock);
    textBuffer[(textBlock - 1) * textBlockBytes] = static_cast<std::uint8_t>(textPos);
    adjustAttributesToMailType();
    header.board = static_cast<std::uint8_t>(boardNumber);

    const bool tookLock = !baseLock;
    if (tookLock && !lockBase()) return lockNotHad;

    ExportAppend exported;
    std::uint32_t newRecord = 0;
    ErrorCode result = storeLocked(exported, newRecord);
    if (tookLock) {
        // The info record is already on disk (or was left alone): only give the lock back.
        const ErrorCode unlocked = baseLock->unlock();
        baseLock.reset();
        if (result == ErrorCode::none && unlocked != ErrorCode::none) result = lockNotHad;
    }
    if (result != ErrorCode::none) return result;

    // The data must reach the disk before a tosser acts on the export entry or the counts.
    for (DosFile* file : {&infoFile, &textFile, &headerFile, &toIndexFile, &indexFile}) {
        commitHandle(*file);
    }
    if (exported.file.isOpen()) {
        commitHandle(exported.file);
        (void)exported.file.fileClose();
    }
    currentRecord = newRecord;
    return ErrorCode::none;
}

// Appends header, name, index, text and export records, then the info record, all under
// the lock. On the first failure every file is cut back to where this write began, the
// export file too (or removed when this write created it), and the info record in memory
// and on disk keeps its old counts: a later writer gets the same number and positions, and
// the header, name and index files never disagree.
ErrorCode HudsonMsgBase::storeLocked(ExportAppend& exported, std::uint32_t& newRecord) {
    const std::int64_t headers = headerFile.fileSize();
    const std::int64_t names = toIndexFile.fileSize();
    const std::int64_t indexes = indexFile.fileSize();
    const std::int64_t blocks = textFile.fileSize();
    // Another program may have left the files disagreeing; appending would pair this
    // message's records with someone else's.
    if (headers != names || headers != indexes) return baseIncomplete;
    if (headers >= static_cast<std::int64_t>(maxHeaderRecords) ||
        blocks + header.blockCount > static_cast<std::int64_t>(maxTextBlocks) ||
        info.highMsg >= maxHighMsg) {
        return textFileFull;
    }

    const HudsonInfo before = info;
    const auto rollBack = [&](ErrorCode cause, bool infoWritten) {
        for (auto [file, records] :
             {std::pair{&headerFile, headers}, std::pair{&toIndexFile, names},
              std::pair{&indexFile, indexes}, std::pair{&textFile, blocks}}) {
            if (file->fileSeek(records) == ErrorCode::none) (void)file->fileTruncate();
        }
        if (exported.file.isOpen()) {
            if (exported.created) {
                (void)exported.file.fileClose();
                (void)exported.file.fileErase();
            } else if (exported.file.fileSeek(exported.recordsBefore) == ErrorCode::none) {
                (void)exported.file.fileTruncate();
                (void)exported.file.fileClose();
            }
        }
        info = before;
        if (infoWritten && infoFile.fileSeek(0) == ErrorCode::none) {
            (void)writeBlock(infoFile, encodeHudsonInfo(before));
        }
        return cause;
    };

    if (const ErrorCode e = seekAllToEnd(); e != ErrorCode::none) return e;
    header.startBlock = static_cast<std::uint16_t>(blocks);
    newRecord = static_cast<std::uint32_t>(headers);
    info.highMsg += 1;
    header.msgNum = info.highMsg;
    info.totalActive += 1;
    info.boardActive[boardNumber - 1] += 1;

    const HudsonHeaderBytes headerBytes = encodeHudsonHeader(header);
    const HudsonNameBytes nameBytes = encodeHudsonName(header.whoTo);
    const HudsonIndexBytes indexBytes =
        encodeHudsonIndex({.msgNum = header.msgNum, .board = header.board});
    const std::span<const std::uint8_t> text(textBuffer.data(),
                                             std::size_t{header.blockCount} * textBlockBytes);
    if (!writeBlock(headerFile, headerBytes) || !writeBlock(toIndexFile, nameBytes) ||
        !writeBlock(indexFile, indexBytes) || !writeBlock(textFile, text)) {
        return rollBack(lastFileError, false);
    }

    if (const std::string_view exportName = exportFileFor(); !exportName.empty()) {
        const ErrorCode e =
            appendExport(exported, exportName, static_cast<std::uint16_t>(newRecord));
        if (e != ErrorCode::none) return rollBack(e, false);
    }

    if (const ErrorCode e = infoFile.fileSeek(0); e != ErrorCode::none) return rollBack(e, false);
    if (!writeBlock(infoFile, encodeHudsonInfo(info))) return rollBack(lastFileError, true);
    return ErrorCode::none;
}

// Opens (or creates) the export file and appends one entry, leaving the file open with
// what is needed to take the entry back.
ErrorCode HudsonMsgBase::appendExport(ExportAppend& exported, std::string_view fileName,
                                      std::uint16_t record) {
    const std::string name = fullName(fileName);
    if (getFileSize(name) >= 0) {
        exported.file.fileBind(name);
        if (!openExisting(exported.file, OpenMode::readWriteDenyNone, exportRecordBytes)) {
            return lastFileError;
        }
    } else {
        exported.file.fileBind(name);
        if (const ErrorCode e = exported.file.fileCreate(exportRecordBytes); e != ErrorCode::none) {
            return e;
        }
        exported.created = true;
    }
    exported.recordsBefore = exported.file.fileSize();
    if (const ErrorCode e = exported.file.fileSeek(exported.recordsBefore); e != ErrorCode::none) {
        return e;
    }
    std::array<std::uint8_t, exportRecordBytes> entry{};
    putLe16(entry, 0, record);
    if (!writeBlock(exported.file, entry)) return lastFileError;
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::appendExportEntry(std::string_view fileName, std::uint16_t record) {
    ExportAppend exported;
    ErrorCode result = appendExport(exported, fileName, record);
    if (exported.file.isOpen()) {
        if (const ErrorCode e = exported.file.fileClose(); result == ErrorCode::none) result = e;
    }
    return result;
}

}  // namespace quillon
