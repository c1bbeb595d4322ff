// FidoMsgBase, writing: the work file, the header fields, the INTL/FMPT/TOPT control lines,
// the text and the numbered rename that publishes the message.
#include <algorithm>
#include <random>
#include <vector>

#include "formats/fido/fido_header_date.h"
#include "formats/fido/fido_msg_base.h"
#include "msgbase/address_lines.h"
#include "platform/file_system.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/dos_time.h"
#include "support/number_text.h"

namespace quillon {

namespace {

// 0 to min(attempt, 16) - 1, different from process to process.
std::int32_t spreadAfterCollision(int attempt) {
    static std::minstd_rand generator(std::random_device{}());
    const int range = std::min(attempt, 16);
    return static_cast<std::int32_t>(generator() % static_cast<unsigned>(range));
}

}  // namespace

void FidoMsgBase::beginNewMessage() {
    errorCode = ErrorCode::none;
    writeError = ErrorCode::none;
    failure = {};
    textPos = fido::textOffset;
    destAddr.zone = destAddr.point = 0;
    origAddr.zone = origAddr.point = 0;
    discardWorkFile();
    closeMessageFile();
    header.fill(0);
    pendingText.clear();
    textFlushed = 0;
    textBytes = 0;
    lastTextChar = 0;
    dateText.clear();
    timeText.clear();
    // The work file is created by the first write; a base opened for reading creates none.
    composing = true;
}

void FidoMsgBase::noteFailure(ErrorCode code, std::string file) {
    if (failure.isFailure()) return;  // the first failure is the cause
    failure = {code, std::move(file)};
}

bool FidoMsgBase::ensureWorkFile() {
    if (work.isOpen()) return true;
    if (writeError != ErrorCode::none) return false;
    if (access == BaseAccess::readOnly) {
        writeError = ErrorCode::accessDenied;
        noteFailure(writeError, dirPath);
        return false;
    }
    WorkFile::Cleanup cleanup =
        staleRemoved ? WorkFile::Cleanup::keep : WorkFile::Cleanup::removeStale;
    if (batched && !staleRemoved) {
        rescanForBatch();
        cleanup = WorkFile::Cleanup::keep;
    }
    staleRemoved = true;
    const ErrorCode e =
        batched ? batch.create(work, dirPath, cleanup) : work.create(dirPath, cleanup);
    if (e != ErrorCode::none) {
        errorCode = fido::noWorkName;
        writeError = e;
        noteFailure(e, dirPath);
        return false;
    }
    return true;
}

void FidoMsgBase::discardWorkFile() {
    if (work.isOpen()) (void)work.discard();
    composing = false;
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
    if (textBytes != 0 && lastTextChar != carriageReturn) appendChar(carriageReturn);
}

void FidoMsgBase::setOrigAddress(const FidoAddress& address) {
    origAddr = address;
    putHeaderWord(fido::origNetOffset, address.net);
    putHeaderWord(fido::origNodeOffset, address.node);
    for (const std::string& line : addressLines(AddressEnd::orig, origAddr, destAddr)) {
        endTextLine();
        appendLine(line);
    }
}

void FidoMsgBase::setDestAddress(const FidoAddress& address) {
    destAddr = address;
    putHeaderWord(fido::destNetOffset, address.net);
    putHeaderWord(fido::destNodeOffset, address.node);
    for (const std::string& line : addressLines(AddressEnd::dest, origAddr, destAddr)) {
        endTextLine();
        appendLine(line);
    }
}

void FidoMsgBase::appendChar(char ch) {
    pendingText.push_back(ch);
    lastTextChar = ch;
    ++textBytes;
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

// Collected text reaches the work file in one write per textFlushBytes. The first write
// carries the header as it is so far, so the file never has a hole; writeMessage writes the
// final header over it. After a failed write nothing more is written: the message fails.
void FidoMsgBase::flushText() {
    if (pendingText.empty() && textFlushed != 0) return;
    if (!ensureWorkFile()) {
        textFlushed += pendingText.size();
        pendingText.clear();
        return;
    }
    const auto text =
        std::span(reinterpret_cast<const std::uint8_t*>(pendingText.data()), pendingText.size());
    ErrorCode e = ErrorCode::none;
    if (textFlushed == 0) {
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), text.begin(), text.end());
        e = work.writeAt(0, bytes);
    } else {
        e = work.writeAt(fido::textOffset + textFlushed, text);
    }
    if (e != ErrorCode::none) {
        writeError = e;
        noteFailure(e, work.name());
    }
    textFlushed += pendingText.size();
    pendingText.clear();
}

// One read of the directory, nothing kept per name: the next number is above every *.MSG
// name there, so it is free in either case as far as this read can tell (the no-replace
// publish has the last word).
void FidoMsgBase::takeAreaTop(const fido::AreaTop& top) {
    nextMsgNum = std::max(fido::lowestHighMsgNum + 1, top.firstFree());
    // Lower case, unless the area's messages are upper case (the Linux tossers and readers
    // look for n.msg only). The newest message stands for the area.
    newNameCase =
        chooseNameCase(dirPath, top.highestName().empty() ? std::string_view(fido::messagePattern)
                                                          : std::string_view(top.highestName()));
}

void FidoMsgBase::rescanForWriting() {
    fido::AreaTop top;
    (void)top.scan(dirPath);
    takeAreaTop(top);
}

void FidoMsgBase::rescanForBatch() {
    fido::AreaTop top;
    std::vector<std::string> workFiles;
    (void)top.scan(dirPath, &workFiles);
    (void)removeStaleWorkFiles(dirPath, workFiles);
    takeAreaTop(top);
}

ErrorCode FidoMsgBase::writeMessage() {
    if (access == BaseAccess::readOnly) {
        noteFailure(ErrorCode::accessDenied, dirPath);
        return ErrorCode::accessDenied;
    }
    if (!composing) return fido::workOpenFailed;
    putHeaderLong(fido::dateArrivedOffset, nowPacked());
    putHeaderLong(fido::dateWrittenOffset,
                  packDateTime(fido::dateWrittenFromTexts(dateText, timeText)));
    const bool firstWrite = textFlushed == 0;
    flushText();  // the whole message in one write when it was never flushed before
    if (writeError == ErrorCode::none && !firstWrite) {
        if (const ErrorCode e = work.writeAt(0, header); e != ErrorCode::none) {
            writeError = e;
            noteFailure(e, work.name());
        }
    }
    if (writeError != ErrorCode::none) {
        discardWorkFile();
        return writeError;
    }
    if (batched) return holdForBatch();
    const ErrorCode published = publishWorkFile();
    discardWorkFile();  // nothing left after a publish; the work file after a failure
    return published;
}

bool FidoMsgBase::setBatchedCommits(bool on) {
    if (!on && !batch.empty()) return false;
    batched = on;
    return true;
}

ErrorCode FidoMsgBase::holdForBatch() {
    if (nextMsgNum == 0) rescanForWriting();
    composing = false;
    if (nextMsgNum > fido::maxMsgNum) {
        discardWorkFile();
        noteFailure(fido::noFreeMsgNum, dirPath);
        curMsgNum = 0;
        return fido::noFreeMsgNum;
    }
    curMsgNum = nextMsgNum++;
    batchNumbers.push_back(curMsgNum);
    batch.add(std::move(work));
    work = WorkFile();
    return ErrorCode::none;
}

void FidoMsgBase::discardBatch() {
    if (batch.empty()) return;
    batch.discard();
    // Numbers that were only reserved are free again.
    nextMsgNum = batchNumbers.front();
    batchNumbers.clear();
}

// The batch's messages get their reserved numbers, each at least one above the previous
// message's final number; a taken number reads the directory again, as for a single post.
ErrorCode FidoMsgBase::commitBatch() {
    batchCommitted.clear();
    if (batch.empty()) return ErrorCode::none;
    std::int32_t tried = 0;
    std::int32_t last = 0;
    // The name offered last for a message is the one it got.
    std::vector<std::int32_t> given(batchNumbers.size(), 0);
    const auto names = [&](std::size_t index, int attempt) -> std::optional<std::string> {
        if (attempt >= fido::renameAttempts) return std::nullopt;
        if (attempt == 0) {
            if (index > 0) last = tried;  // the previous message is in place under it
            tried = std::max(batchNumbers[index], last + 1);
        } else {
            rescanForWriting();
            tried = std::max(nextMsgNum, tried + 1);
            if (attempt > 1) tried += spreadAfterCollision(attempt);
        }
        if (tried > fido::maxMsgNum) return std::nullopt;
        given[index] = tried;
        return applyNameCase(longToStr(tried) + fido::messageExtension, newNameCase);
    };
    const Result<std::vector<std::string>> published = batch.commit(names);
    batchNumbers.clear();
    forgetListing();
    if (!published) {
        const ErrorCode e =
            published.error() == ErrorCode::fileExists ? fido::noFreeMsgNum : published.error();
        failure = {e, dirPath};
        curMsgNum = 0;
        nextMsgNum = 0;  // read the directory again for the next message
        return e;
    }
    batchCommitted = std::move(given);
    curMsgNum = tried;
    nextMsgNum = tried + 1;
    return ErrorCode::none;
}

// Another writer may take the number between our read of the directory and the rename; the
// rename never replaces, and a taken number sends us to the directory again for the next
// free one.
ErrorCode FidoMsgBase::publishWorkFile() {
    if (nextMsgNum == 0) rescanForWriting();
    std::int32_t tried = 0;
    const auto names = [&](int attempt) -> std::optional<std::string> {
        if (attempt >= fido::renameAttempts) return std::nullopt;
        if (attempt > 0) {
            rescanForWriting();
            nextMsgNum = std::max(nextMsgNum, tried + 1);
            // Writers that keep meeting on one number spread out over the next few (a gap
            // in the numbers is no harm; readers step over it).
            if (attempt > 1) nextMsgNum += spreadAfterCollision(attempt);
        }
        tried = nextMsgNum;
        if (tried > fido::maxMsgNum) return std::nullopt;
        return applyNameCase(longToStr(tried) + fido::messageExtension, newNameCase);
    };
    const Result<std::string> published = work.publish(names);
    if (!published) {
        const ErrorCode e =
            published.error() == ErrorCode::fileExists ? fido::noFreeMsgNum : published.error();
        noteFailure(e, dirPath);
        curMsgNum = 0;
        return e;
    }
    curMsgNum = tried;
    nextMsgNum = tried + 1;
    forgetListing();
    return ErrorCode::none;
}

}  // namespace quillon
