// FidoMsgBase: the MessageBase of a Fido *.MSG area, a directory holding one file per message
// (n.msg, a 190-byte header and the text), work files while a message is composed, and the
// LastRead file of 16-bit words per user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/fido/fido_records.h"
#include "formats/fido/msg_file_list.h"
#include "msgbase/message_base.h"
#include "support/name_case.h"
#include "support/work_file.h"

namespace quillon {

// Writing: the header and text are collected in memory and reach a work file (support/
// work_file.h) in large writes, the first of them at writeMessage for an ordinary message;
// writeMessage then publishes the work file under the next free number with a no-replace
// rename, so other programs never see a half-written message and no file is ever replaced.
// There is no lock. The directory is read once per open base for the highest number; the
// next numbers are kept in memory, and when another writer has taken one, the directory is
// read again and the number after its highest is tried (a bounded number of times). Numbers
// above 65535 are refused (noFreeMsgNum). Every write is checked: a failed one fails the
// message, and the work file is removed.
//
// Reading: the directory is listed once per open base and again after this object writes
// or deletes a message, so the seeks cost no directory search each. readHeader reads the
// current message (opened read only, never created) and keeps its bytes until the next
// readHeader, beginNewMessage, deleteMessage or destroy. Zones and points come from the INTL,
// FMPT and TOPT control lines of the text (the origin zone also from a MSGID line); nets and
// nodes from the header. A zone that no line gives is 0 (unknown).
class FidoMsgBase final : public MessageBase {
  public:
    FidoMsgBase();
    ~FidoMsgBase() override;

    void destroy() override;
    // The directory of the area (DOS or POSIX form), kept whole; a backslash is added.
    void setBasePath(std::string_view path) override;
    // Nothing to open. Read-only: pathNotFound when the directory is not there (lastFailure
    // names it); for writing a missing directory shows when writeMessage fails.
    ErrorCode openBase() override;
    ErrorCode closeBase() override;
    // Creates the directory of the area (its parent must exist); fileExists when the name
    // is taken, also by an existing area.
    ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) override;
    // The high-water mark of the tossers that keep one in 1.MSG (fido_records.h); unknown
    // when the area has no 1.MSG or it cannot be read.
    std::vector<BaseFact> baseFacts() override;

    // Writing side.
    void beginNewMessage() override;
    void setDestAddress(const FidoAddress& address) override;
    void setOrigAddress(const FidoAddress& address) override;
    void setFromName(std::string_view name) override;
    void setToName(std::string_view name) override;
    void setSubject(std::string_view subject) override;
    void setCost(std::uint16_t cost) override;
    void setReplyTo(std::int32_t msgNum) override;
    void setSeeAlso(std::int32_t msgNum) override;
    void setDate(std::string_view date) override;
    void setTime(std::string_view time) override;
    void setLocal(bool value) override;
    void setReceived(bool value) override;
    void setPrivate(bool value) override;
    void setCrash(bool value) override;
    void setKillSent(bool value) override;
    void setSent(bool value) override;
    void setFileAttach(bool value) override;
    void setReceiptRequest(bool value) override;
    void setAuditRequest(bool value) override;
    void setIsReceipt(bool value) override;
    void setFileRequest(bool value) override;
    void appendText(std::string_view text) override;
    void appendChar(char ch) override;
    void appendLine(std::string_view text) override;
    // none when the message exists under its number and has reached the disk (file and
    // directory entry synced, as SyncPolicy says); then getMsgNum tells which. Otherwise the
    // first write error, the class code (noWorkName, noFreeMsgNum), or the DOS error of the
    // sync or rename; accessDenied for a base opened read-only. A failed post leaves no file
    // behind.
    ErrorCode writeMessage() override;
    void setMailType(MailType /*type*/) override {}

    // Group commit (msgbase/message_base.h). While it is on, writeMessage writes the message
    // whole into a work file of its own, keeps that file open (its lock marks it live) and
    // reserves the next number in memory (getMsgNum); nothing is published. The first
    // message after an open reads the directory once for the highest number and removes
    // the work files of killed runs, whatever their names. commitBatch publishes the batch
    // in order (support/work_file.h, WorkFileBatch: one barrier, a no-replace rename each,
    // one directory sync). A reserved number another writer has taken meanwhile sends that
    // message, and the ones after it, past the directory's new highest number, as a single
    // post does; after commitBatch committedNumbers has the number each message got, and
    // getMsgNum is the last of them. A failed commitBatch leaves the area as it was
    // (renamed messages are removed again while their names still lead to them) and
    // lastFailure names the directory.
    bool setBatchedCommits(bool on) override;
    std::size_t batchedMessages() const override { return batch.size(); }
    ErrorCode commitBatch() override;
    std::vector<std::int32_t> committedNumbers() const override { return batchCommitted; }

    // Reading side.
    char readChar() override;
    bool atTextEnd() override { return atEnd; }
    std::string getFromName() override;
    std::string getToName() override;
    std::string getSubject() override;
    std::uint16_t getCost() override;
    std::string getDate() override { return dateText; }
    std::string getTime() override { return timeText; }
    std::int32_t getReplyTo() override;
    std::int32_t getSeeAlso() override;
    std::int32_t getMsgNum() override { return curMsgNum; }
    void getOrigAddress(FidoAddress& address) override { address = origAddr; }
    void getDestAddress(FidoAddress& address) override { address = destAddr; }
    bool isLocal() override { return hasAttribute(fido::attribute::local); }
    bool isCrash() override { return hasAttribute(fido::attribute::crash); }
    bool isKillSent() override { return hasAttribute(fido::attribute::killSent); }
    bool isSent() override { return hasAttribute(fido::attribute::sent); }
    bool isFileAttach() override { return hasAttribute(fido::attribute::fileAttach); }
    bool isReceiptRequest() override { return hasAttribute(fido::attribute::receiptRequest); }
    bool isAuditRequest() override { return hasAttribute(fido::attribute::auditRequest); }
    bool isReceipt() override { return hasAttribute(fido::attribute::isReceipt); }
    bool isFileRequest() override { return hasAttribute(fido::attribute::fileRequest); }
    bool isReceived() override { return hasAttribute(fido::attribute::received); }
    bool isPrivate() override { return hasAttribute(fido::attribute::isPrivate); }
    // True when no file of the current number exists.
    bool isDeleted() override;
    std::int32_t getPosition() override { return getMsgNum(); }
    void setPosition(std::int32_t position) override { curMsgNum = position; }
    // Opens message getMsgNum(); getErrorCode() tells messageMissing or messageOpenFailed.
    void readHeader() override;
    void rewindText() override;
    void seekFirst(std::int32_t msgNum) override;
    void seekNext() override;
    void seekPrior() override;
    bool seekFound() override { return curMsgNum != 0; }
    // Messages whose To name equals either name (a-z upper-cased, at most 35 characters)
    // and whose Received bit is clear.
    void seekFirstTo(std::string_view name, std::string_view secondName) override;
    void seekNextTo() override;
    bool seekToFound() override { return curMsgNum != 0; }
    // Highest number in the directory, at least 1; a fresh directory search.
    std::int32_t getHighMsgNum() override;
    // Erases the current message's file; getErrorCode() holds the erase's DOS error.
    void deleteMessage() override;
    // Numbered *.MSG files in the directory.
    std::int32_t getActiveCount() override;
    // LastRead: 0 for a user without an entry or when the file cannot be read.
    std::int32_t getLastRead(std::int32_t user) override;
    // Grows LastRead with zero words as needed and stores the low 16 bits; failures leave
    // the file unchanged and are not reported.
    void setLastRead(std::int32_t user, std::int32_t msgNum) override;
    std::int32_t getTextPos() override { return textPos; }
    void setTextPos(std::int32_t position) override { textPos = position; }

    // Beyond the fixed table.
    // The last failure and its file: of openBase and writeMessage, of a readHeader that found
    // no file or could not read it (the message file), of a refused or failed deleteMessage.
    // getLastError() is its code.
    BaseFailure lastFailure() const override { return failure; }
    // Names (numbered files of one spelling per number, no work files of live posts) and
    // header sizes (every message file holds at least its 190-byte header).
    ErrorCode checkBase(std::vector<std::string>& faults) override;
    // The numbered message files and LastRead, as they are on disk.
    std::vector<std::string> baseFiles() override;

    // Operations of this class.
    // Zone given to addresses when no INTL or MSGID line tells it; 0 (unknown) after
    // construction.
    void setDefaultZone(std::uint16_t zone) { defaultZone = zone; }
    // Steps over an LF and then a ^A at the text position.
    void skipLineStart();
    // INTL dest orig: the zones of both addresses (nets and nodes stay the header's).
    void parseIntlKludge(std::string_view line);
    // MSGID: zone:net/node... serial: the origin zone, unless an INTL line gave one.
    void parseMsgIdKludge(std::string_view line);
    // TOPT n / FMPT n: the destination / origin point.
    void parsePointKludge(std::string_view line);
    // Drops one leading LF and one ^A, then tries the INTL and point parsers.
    void parseKludgeLine(std::string_view line);
    // Sets getDate/getTime from the header's date field; false when it is unreadable.
    bool parseHeaderDate();
    // Fields of the open message file; 0 / empty when they cannot be read.
    std::uint16_t readHeaderWord(std::size_t offset);
    std::uint8_t readHeaderByte(std::size_t offset);
    std::string readHeaderText(std::size_t offset, std::size_t maxChars);
    // 0, or messageMissing / messageOpenFailed (readHeader), noWorkName / workOpenFailed
    // (beginNewMessage), or the DOS error of deleteMessage.
    ErrorCode getErrorCode() const { return errorCode; }

  private:
    bool hasAttribute(std::uint16_t mask);
    void setAttribute(std::uint16_t mask, bool value);
    void putHeaderText(std::size_t offset, std::string_view text, std::size_t maxChars);
    void putHeaderWord(std::size_t offset, std::uint16_t value);
    void putHeaderLong(std::size_t offset, std::uint32_t value);
    void endTextLine();
    // Writes the collected text (with the header as it is so far, the first time) to the
    // work file, creating it; the first error is kept in writeError.
    void flushText();
    bool ensureWorkFile();
    void noteFailure(ErrorCode code, std::string file);
    // Removes the unpublished work file.
    void discardWorkFile();
    void closeMessageFile();
    // Publishes the work file under the next free number, named in the case of the area's
    // newest message.
    ErrorCode publishWorkFile();
    // Reads the directory for the highest number (and the name case of new messages).
    void rescanForWriting();
    // Takes the next number and the name case from a read of the directory.
    void takeAreaTop(const fido::AreaTop& top);
    // The same for the first batched message after an open: the one directory read also
    // finds the work files of killed runs, which are removed.
    void rescanForBatch();
    // Takes the written work file into the batch under the next number.
    ErrorCode holdForBatch();
    // Removes the pending batch's work files and gives their numbers back.
    void discardBatch();
    // dirPath + n.MSG, for lookups without regard to case.
    std::string lookupName(std::int32_t msgNum) const;
    // dirPath + n.msg (or n.MSG, as nameCase says), the name a new message is created with.
    std::string newMessageName(std::int32_t msgNum, NameCase nameCase) const;
    std::string lastReadPath() const;
    // The directory's program name without its trailing separator.
    std::string directoryName() const;
    // The listing of the reading side, made on first use after open, write or delete.
    const fido::MsgFileList& listing();
    void forgetListing() { listingValid = false; }

    WorkFile work;  // while composing, once the first bytes are written
    // Group commit: on, and the written messages waiting for commitBatch with the numbers
    // reserved for them.
    bool batched = false;
    WorkFileBatch batch;
    std::vector<std::int32_t> batchNumbers;
    // The numbers the last commitBatch gave, in order (empty after a failed one).
    std::vector<std::int32_t> batchCommitted;
    std::int32_t textPos = fido::textOffset;
    bool composing = false;
    ErrorCode writeError = ErrorCode::none;
    BaseFailure failure;
    bool msgOpen = false;
    ErrorCode errorCode = ErrorCode::none;
    std::string dirPath;
    FidoAddress destAddr;
    FidoAddress origAddr;
    std::int32_t textLimit = 0;
    std::uint16_t defaultZone = 0;
    bool intlSeen = false;
    std::string dateText;
    std::string timeText;
    bool atEnd = false;
    std::int32_t curMsgNum = 0;
    std::string findToName;
    std::string findToName2;

    // The header of the message being composed; written to the work file by writeMessage.
    std::array<std::uint8_t, fido::headerSizeBytes> header{};
    // Text appended but not yet in the work file; it starts at textOffset + textFlushed.
    std::string pendingText;
    std::uint64_t textFlushed = 0;
    std::uint64_t textBytes = 0;  // appended in all
    char lastTextChar = 0;

    // The next number to publish under, and the name case of new messages: from one read of
    // the directory per open base (0: not read yet).
    std::int32_t nextMsgNum = 0;
    NameCase newNameCase = NameCase::lower;
    // The work files of killed posts were looked for since the base was opened.
    bool staleRemoved = false;

    // The message read by readHeader (msgOpen), header and text.
    std::vector<std::uint8_t> message;

    fido::MsgFileList msgFiles;
    bool listingValid = false;
};

}  // namespace quillon
