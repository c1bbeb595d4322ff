// FidoMsgBase, writing: the work file, the header fields, the INTL/FMPT/TOPT control lines,
// the text and the numbered rename that publishes the message.
#include <algorithm>
#include <vector>

#include "formats/fido/fido_header_date.h"
#include "formats/fido/fido_msg_base.h"
#include "platform/file_system.h"
#include "support/byte_order.h"
#include "support/dos_file.h"
#include "support/dos_time.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

constexpr char carriageReturn = 13;
constexpr char controlA = 1;

}  // namespace

void FidoMsgBase::beginNewMessage() {
    errorCode = ErrorCode::none;
    textPos = fido::textOffset;
    destAddr.zone = destAddr.point = 0;
    origAddr.zone = origAddr.point = 0;
    if (workOpen) {
        discardWorkFile();
    } else {
        closeMessageFile();
    }
    header.fill(0);
    pendingText.clear();
    textFlushed = 0;
    lastTextChar = 0;
    dateText.clear();
    timeText.clear();

    workName = makeTempName(dirPath);
    if (workName.empty()) {
        errorCode = fido::noWorkName;
    } else if (file.openFile(workName, OpenMode::readWriteDenyNone)) {
        workOpen = true;
    } else {
        errorCode = fido::workOpenFailed;
    }
}

void FidoMsgBase::discardWorkFile() {
    (void)file.closeFile();
    if (!workName.empty()) (void)eraseFile(workName);
    workOpen = false;
}

void FidoMsgBase::putHeaderText(std::size_t offset, std::string_view text, std::size_t maxChars) {
    const std::string_view kept = text.substr(0, maxChars);
    std::copy(kept.begin(), kept.end(), header.begin() + offset);
    header[offset + kept.size()] = 0;
}

void FidoMsgBase::putHeaderWord(std::size_t offset, std::uint16_t value) {
    putLe16(header, offset, value);
}

void FidoMsgBase::putHeaderLong(std::size_t offset, std::uint32_t value) {
    putLe32(header, offset, value);
}

void FidoMsgBase::setFromName(std::string_view name) {
    putHeaderText(fido::fromNameOffset, name, fido::maxNameChars);
}

void FidoMsgBase::setToName(std::string_view name) {
    putHeaderText(fido::toNameOffset, name, fido::maxNameChars);
}

void FidoMsgBase::setSubject(std::string_view subject) {
    putHeaderText(fido::subjectOffset, subject, fido::maxSubjectChars);
}

void FidoMsgBase::setCost(std::uint16_t cost) { putHeaderWord(fido::costOffset, cost); }

void FidoMsgBase::setReplyTo(std::int32_t msgNum) {
    putHeaderWord(fido::replyToOffset, static_cast<std::uint16_t>(msgNum));
}

void FidoMsgBase::setSeeAlso(std::int32_t msgNum) {
    putHeaderWord(fido::nextReplyOffset, static_cast<std::uint16_t>(msgNum));
}

void FidoMsgBase::setDate(std::string_view date) {
    dateText = std::string(date.substr(0, 8));
    const std::string part = fido::headerDatePart(dateText);
    std::copy(part.begin(), part.end(), header.begin() + fido::dateTimeOffset);
}

void FidoMsgBase::setTime(std::string_view time) {
    timeText = std::string(time.substr(0, 5));
    putHeaderText(fido::timeOffset, fido::headerTimePart(time), fido::timePartChars);
}

void FidoMsgBase::setAttribute(std::uint16_t mask, bool value) {
    std::uint16_t word = getLe16(header, fido::attributeOffset);
    word = value ? (word | mask) : (word & ~mask);
    putHeaderWord(fido::attributeOffset, word);
}

void FidoMsgBase::setLocal(bool value) { setAttribute(fido::attribute::local, value); }
void FidoMsgBase::setReceived(bool value) { setAttribute(fido::attribute::received, value); }
void FidoMsgBase::setPrivate(bool value) { setAttribute(fido::attribute::isPrivate, value); }
void FidoMsgBase::setCrash(bool value) { setAttribute(fido::attribute::crash, value); }
void FidoMsgBase::setKillSent(bool value) { setAttribute(fido::attribute::killSent, value); }
void FidoMsgBase::setSent(bool value) { setAttribute(fido::attribute::sent, value); }
void FidoMsgBase::setFileAttach(bool value) { setAttribute(fido::attribute::fileAttach, value); }
void FidoMsgBase::setReceiptRequest(bool value) {
    setAttribute(fido::attribute::receiptRequest, value);
}
void FidoMsgBase::setAuditRequest(bool value) {
    setAttribute(fido::attribute::auditRequest, value);
}
void FidoMsgBase::setIsReceipt(bool value) { setAttribute(fido::attribute::isReceipt, value); }
void FidoMsgBase::setFileRequest(bool value) { setAttribute(fido::attribute::fileRequest, value); }

// A control line written by the address setters starts a line of its own.
void FidoMsgBase::endTextLine() {
    if (textPos != static_cast<std::int32_t>(fido::textOffset) && lastTextChar != carriageReturn) {
        appendChar(carriageReturn);
    }
}

// Written once, by whichever address setter runs second; the destination comes first.
void FidoMsgBase::appendIntlIfBothZones() {
    if (destAddr.zone == 0 || origAddr.zone == 0) return;
    endTextLine();
    std::string line(1, controlA);
    line += "INTL ";
    line += formatAddress(destAddr);
    line += ' ';
    line += formatAddress(origAddr);
    appendLine(line);
}

void FidoMsgBase::setOrigAddress(const FidoAddress& address) {
    origAddr = address;
    putHeaderWord(fido::origNetOffset, address.net);
    putHeaderWord(fido::origNodeOffset, address.node);
    if (address.point != 0) {
        endTextLine();
        appendLine(std::string(1, controlA) + "FMPT " + longToStr(address.point));
    }
    if (destAddr.zone != 0) appendIntlIfBothZones();
}

void FidoMsgBase::setDestAddress(const FidoAddress& address) {
    destAddr = address;
    putHeaderWord(fido::destNetOffset, address.net);
    putHeaderWord(fido::destNodeOffset, address.node);
    if (address.point != 0) {
        endTextLine();
        appendLine(std::string(1, controlA) + "TOPT " + longToStr(address.point));
    }
    if (origAddr.zone != 0) appendIntlIfBothZones();
}

void FidoMsgBase::appendChar(char ch) {
    pendingText.push_back(ch);
    lastTextChar = ch;
    ++textPos;
    if (pendingText.size() >= fido::textFlushBytes) flushText();
}

void FidoMsgBase::appendText(std::string_view text) {
    if (text.empty()) return;
    for (const char ch : text) appendChar(ch);
}

void FidoMsgBase::appendLine(std::string_view text) {
    appendText(text);
    appendChar(carriageReturn);
}

// Collected text reaches the work file in one write per textFlushBytes (the buffered file
// splits it into writes of its buffer size). The first write carries the header as it is
// so far, so the file never has a hole; writeMessage writes the final header over it.
void FidoMsgBase::flushText() {
    if (!workOpen) {
        textFlushed += static_cast<std::int32_t>(pendingText.size());
        pendingText.clear();
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::int32_t at = static_cast<std::int32_t>(fido::textOffset) + textFlushed;
    if (textFlushed == 0) {
        at = 0;
        bytes.assign(header.begin(), header.end());
    }
    bytes.insert(bytes.end(), pendingText.begin(), pendingText.end());
    if (file.seekTo(at)) (void)file.writeBytes(bytes);
    textFlushed += static_cast<std::int32_t>(pendingText.size());
    pendingText.clear();
}

ErrorCode FidoMsgBase::writeMessage() {
    putHeaderLong(fido::dateArrivedOffset, nowPacked());
    putHeaderLong(fido::dateWrittenOffset,
                  packDateTime(fido::dateWrittenFromTexts(dateText, timeText)));
    // The number comes from a search at the moment of writing, so that it sees what other
    // writers published since the base was opened.
    fido::MsgFileList messages;
    (void)messages.scan(dirPath);
    curMsgNum = std::max(fido::lowestHighMsgNum, messages.highest()) + 1;
    if (!workOpen) return errorCode != ErrorCode::none ? errorCode : fido::workOpenFailed;

    const bool firstWrite = textFlushed == 0;
    flushText();
    if (!firstWrite && file.seekTo(0)) (void)file.writeBytes(header);
    if (!file.closeFile()) {
        return lastFileError != ErrorCode::none ? lastFileError : ErrorCode::writeFault;
    }
    return publishWorkFile(messages);
}

// Another writer may take the number before the rename; the rename never replaces, and a
// taken number sends us to the next free one.
ErrorCode FidoMsgBase::publishWorkFile(const fido::MsgFileList& messages) {
    // Lower case, unless the area's messages are upper case (the Linux tossers and readers
    // look for n.msg only). The newest message stands for the area, which spares a second
    // search of the whole directory.
    const fido::MsgFileList::Entry* newest = messages.highestEntry();
    const NameCase nameCase =
        chooseNameCase(dirPath, newest != nullptr ? newest->fileName : fido::messagePattern);
    std::int32_t msgNum = curMsgNum;
    for (int attempt = 0; attempt < fido::renameAttempts; ++attempt) {
        curMsgNum = msgNum;
        if (msgNum > fido::maxMsgNum) return fido::noFreeMsgNum;
        DosFile work;
        work.fileBind(workName);
        const ErrorCode e = work.fileRename(newMessageName(msgNum, nameCase));
        if (e == ErrorCode::none) {
            workOpen = false;  // the work file is the message now; nothing to erase
            forgetListing();
            return ErrorCode::none;
        }
        // Access denied also means a directory we may not write: only a number whose name
        // is taken (in any case) is a reason to try another one.
        if (e != ErrorCode::accessDenied || !platform::queryFile(lookupName(msgNum))) return e;
        msgNum = std::max(msgNum + 1, getHighMsgNum() + 1);
    }
    return fido::noFreeMsgNum;
}

}  // namespace quillon
