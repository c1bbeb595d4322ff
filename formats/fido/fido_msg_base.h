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
#include "support/buffered_file.h"
#include "support/name_case.h"

namespace quillon {

// Writing: beginNewMessage creates a uniquely named work file in the directory; setters and
// appends fill it; writeMessage gives it the next free number by a no-replace rename, so
// other programs never see a half-written message and no file is ever replaced. There is
// no lock: when another writer takes the chosen number first, writeMessage takes the next
// free one (a bounded number of times). Numbers above 65535 are refused (noFreeMsgNum).
//
// Reading: the directory is listed once per open base and again after this object writes
// or deletes a message, so the seeks cost no directory search each. readHeader reads the
// current message (opened read only, never created) and keeps its bytes until the next
// readHeader, beginNewMessage, deleteMessage or destroy. Zones and points come from the INTL, FMPT
// and TOPT control lines of the text; nets and nodes from the header.
class FidoMsgBase final : public MessageBase {
  public:
    FidoMsgBase();
    ~FidoMsgBase() override;

    void destroy() override;
    // The directory of the area (DOS or POSIX form), kept whole; a backslash is added.
    void setBasePath(std::string_view path) override;
    // Nothing to open or create: a missing directory shows when writeMessage fails.
    ErrorCode openBase() override;
    ErrorCode closeBase() override;
    ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) override;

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
    // none when the message exists under its number; then getMsgNum tells which. Otherwise
    // the class code (noWorkName, workOpenFailed, noFreeMsgNum) or the DOS error of the
    // final close or rename; the work file is removed by the next beginNewMessage or
    // destroy, so a failed post leaves no file behind.
    ErrorCode writeMessage() override;
    void setMailType(MailType type) override {}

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
    // Every message counts as waiting for export: the format has no such mark.
    bool isEchoPending() override { return true; }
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

    // Operations of this class.
    // Zone given to addresses read before their INTL line is seen; 1 after construction.
    void setDefaultZone(std::uint16_t zone) { defaultZone = zone; }
    // Steps over an LF and then a ^A at the text position.
    void skipLineStart();
    // INTL dest orig: the zones of both addresses (nets and nodes stay the header's).
    void parseIntlKludge(std::string_view line);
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
    void appendIntlIfBothZones();
    void flushText();
    // Closes the work file and erases it by its name (after a successful rename there is
    // nothing left to erase).
    void discardWorkFile();
    void closeMessageFile();
    // Renames the closed work file to the next free number after the highest in messages,
    // named in the case of the area's newest message.
    ErrorCode publishWorkFile(const fido::MsgFileList& messages);
    // dirPath + n.MSG, for lookups without regard to case.
    std::string lookupName(std::int32_t msgNum) const;
    // dirPath + n.msg (or n.MSG, as nameCase says), the name a new message is created with.
    std::string newMessageName(std::int32_t msgNum, NameCase nameCase) const;
    std::string lastReadPath() const;
    // The listing of the reading side, made on first use after open, write or delete.
    const fido::MsgFileList& listing();
    void forgetListing() { listingValid = false; }

    BufferedFile file;  // the work file while composing
    std::int32_t textPos = fido::textOffset;
    std::string workName;
    bool workOpen = false;
    bool msgOpen = false;
    ErrorCode errorCode = ErrorCode::none;
    std::string dirPath;
    FidoAddress destAddr;
    FidoAddress origAddr;
    std::int32_t textLimit = 0;
    std::uint16_t defaultZone = 1;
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
    std::int32_t textFlushed = 0;
    char lastTextChar = 0;

    // The message read by readHeader (msgOpen), header and text.
    std::vector<std::uint8_t> message;

    fido::MsgFileList msgFiles;
    bool listingValid = false;
};

}  // namespace quillon
