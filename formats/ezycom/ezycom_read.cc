// EzycomMsgBase, reading side: the cursor, headers, the text, the recipient scan, and
// rewriting and deleting headers.
#include <algorithm>

#include "formats/ezycom/ezycom_msg_base.h"
#include "support/date_text.h"
#include "support/letter_case.h"
#include "support/retried_file_io.h"

namespace quillon {

// Steps back to just before the wanted number and lets seekNext do the bounds check. With msgNum
// 5, current becomes 4 and seekNext moves it to 5 if the board holds at least five messages; zero
// and negative numbers start at message 1.
void EzycomMsgBase::seekFirst(std::int32_t msgNum) {
    // The first message whose number is at least msgNum: numbers start at 1.
    current = std::max(msgNum, 1) - 1;
    seekNext();
}

void EzycomMsgBase::seekNext() {
    // Deleted messages are not skipped: the caller asks isDeleted.
    if (current < 0) current = 0;
    // The count is taken afresh on each call, so messages appended meanwhile are reached. At the
    // end, current stays on the last message and only found turns false.
    found = current < headerRecordCount();
    if (found) ++current;
}

// Stepping back from message 1 leaves current at 0 with found false, and a following seekNext
// returns to message 1.
void EzycomMsgBase::seekPrior() {
    if (current > 0) --current;
    found = current >= 1 && current <= headerRecordCount();
}

void EzycomMsgBase::readHeader() {
    if (current <= 0 || current > headerRecordCount()) return;
    wrapFlag = false;
    textEnded = false;
    textLoaded = false;
    textPosition = 0;
    text.clear();
    EzycomHeaderBytes bytes{};
    if (const ErrorCode e = readExactlyAt(headerFile, current - 1, bytes); e != ErrorCode::none) {
        (void)fail(e, files.headerFile);  // the word and lastFailure say why
        return;
    }
    header = decodeEzycomHeader(bytes);
    headerMsgNum = current;
    lastError = ErrorCode::none;
}

void EzycomMsgBase::rewindText() {
    wrapFlag = false;
    textEnded = false;
    textPosition = 0;
    text.clear();
    textLoaded = true;
    const std::int64_t fileBytes = textReadFile.isOpen() ? textReadFile.fileSize() : 0;
    if (header.textStart < 0 || header.textStart > fileBytes) {
        (void)fail(ezycomTextOutsideFile, files.textFile);  // the text reads as empty
        return;
    }
    lastError = ErrorCode::none;
    // The whole text, however long; a text cut by the end of the file is read as far as it
    // goes.
    const std::int64_t length = std::min<std::int64_t>(
        {std::max<std::int32_t>(header.textLength, 0), fileBytes - header.textStart,
         static_cast<std::int64_t>(ezycomMaxTextBytes)});
    text.resize(static_cast<std::size_t>(length));
    std::uint32_t bytesRead = 0;
    if (length > 0) {
        if (const ErrorCode e = readBlockAt(textReadFile, header.textStart, text, bytesRead);
            e != ErrorCode::none) {
            (void)fail(e, files.textFile);  // the text reads as far as it arrived
        }
    }
    text.resize(bytesRead);
}

void EzycomMsgBase::ensureTextLoaded() {
    if (!textLoaded) rewindText();
}

char EzycomMsgBase::readChar() {
    ensureTextLoaded();
    // The zero byte stored after every text ends it.
    if (textPosition >= 0 && static_cast<std::size_t>(textPosition) < text.size() &&
        text[static_cast<std::size_t>(textPosition)] != 0) {
        return static_cast<char>(text[static_cast<std::size_t>(textPosition++)]);
    }
    // Set only by the call that finds no more text, so atTextEnd is still false right after the
    // last character was returned.
    textEnded = true;
    return 0;
}

std::int32_t EzycomMsgBase::getTextPos() { return textPosition; }

void EzycomMsgBase::setTextPos(std::int32_t position) {
    // Loading comes first because rewindText resets the position to 0. A position past the text is
    // accepted, and the next readChar then reports the end.
    ensureTextLoaded();
    textPosition = std::max(position, 0);
    textEnded = false;
}

std::string EzycomMsgBase::getDate() { return formatDate(header.posted); }
std::string EzycomMsgBase::getTime() {
    return formatTime(header.posted).substr(0, ezycomMaxTimeLength);
}

// These tests look at the header in memory, so they also show setter changes not yet written by
// rewriteHeader.
bool EzycomMsgBase::isLocal() { return header.msgAttr & ezycomMsgAttr::local; }
bool EzycomMsgBase::isPrivate() { return header.msgAttr & ezycomMsgAttr::isPrivate; }
bool EzycomMsgBase::isReceived() { return header.msgAttr & ezycomMsgAttr::received; }
bool EzycomMsgBase::isDeleted() { return header.msgAttr & ezycomMsgAttr::deleted; }
bool EzycomMsgBase::isCrash() { return header.netAttr & ezycomNetAttr::crash; }
bool EzycomMsgBase::isKillSent() { return header.netAttr & ezycomNetAttr::killSent; }
bool EzycomMsgBase::isSent() { return header.netAttr & ezycomNetAttr::sent; }
bool EzycomMsgBase::isFileAttach() { return header.netAttr & ezycomNetAttr::fileAttach; }
bool EzycomMsgBase::isFileRequest() { return header.netAttr & ezycomNetAttr::fileRequest; }
bool EzycomMsgBase::isReceiptRequest() { return header.netAttr & ezycomNetAttr::receiptRequest; }
bool EzycomMsgBase::isReceipt() { return header.netAttr & ezycomNetAttr::isReceipt; }
bool EzycomMsgBase::isEchoPending() {
    if (mailType == MailType::echo) return header.msgAttr & ezycomMsgAttr::echoPending;
    if (mailType == MailType::net) return header.msgAttr & ezycomMsgAttr::netPending;
    return false;
}

void EzycomMsgBase::seekFirstTo(std::string_view name, std::string_view secondName) {
    searchName = upperStr(name.substr(0, ezycomMaxNameLength));
    secondSearchName = upperStr(secondName.substr(0, ezycomMaxNameLength));
    current = 0;
    seekNextTo();
}

// Continues after current and loads each header on the way, so on a match the found message's
// header is already in place. Deleted messages can match too. Without a match, current rests on
// the last message examined.
void EzycomMsgBase::seekNextTo() {
    const std::int64_t high = headerRecordCount();
    found = false;
    for (std::int64_t n = std::max(current, 0) + 1; n <= high; ++n) {
        current = static_cast<std::int32_t>(n);
        readHeader();
        if (lastError != ErrorCode::none) return;
        const std::string to = upperStr(header.whoTo);
        if ((to == searchName || to == secondSearchName) &&
            (header.msgAttr & ezycomMsgAttr::received) == 0) {
            found = true;
            return;
        }
    }
}

void EzycomMsgBase::rewriteHeader() {
    if (current <= 0 || current > headerRecordCount()) return;
    // Each failure is recorded (the word and lastFailure) and is all the caller learns.
    if (access == BaseAccess::readOnly) {
        (void)fail(ErrorCode::accessDenied, files.headerFile);
        return;
    }
    // Only the header that belongs to the current message goes back, never one left over
    // from another message.
    if (headerMsgNum != current) {
        (void)fail(ErrorCode::invalidFunction, {});
        return;
    }
    const EzycomHeaderBytes bytes = encodeEzycomHeader(header);
    lastError = writeBlockAt(headerFile, current - 1, bytes);
    if (lastError != ErrorCode::none) (void)fail(lastError, files.headerFile);
}

void EzycomMsgBase::deleteMessage() {
    if (access == BaseAccess::readOnly) {
        (void)fail(ErrorCode::accessDenied, files.headerFile);  // recorded, as rewriteHeader
        return;
    }
    if (headerMsgNum != current) readHeader();
    if (headerMsgNum != current) return;
    header.msgAttr |= ezycomMsgAttr::deleted;
    rewriteHeader();
}

}  // namespace quillon
