// MessageBase: the abstract message-base object every storage format implements, with its
// 91 operations in their fixed order and the base defaults, including the generic line reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/base_fact.h"
#include "msgbase/base_failure.h"
#include "msgbase/fido_address.h"
#include "msgbase/mail_type.h"
#include "platform/error_code.h"
#include "support/lock_wait.h"

namespace quillon {

// How openBase treats a base. readWrite may create the files a format creates on first use.
// readOnly opens every file read-only and creates, changes or removes nothing: a missing file
// is an error, and writeMessage, rewriteHeader and deleteMessage fail or do nothing.
enum class BaseAccess : std::uint8_t { readWrite, readOnly };

// One message at a time: a writer calls beginNewMessage, the setters and appends, then
// writeMessage; a reader seeks, calls readHeader, the getters, then readChar/readLine until
// atTextEnd. Texts are bytes (code page 437); each class cuts a stored text to its field
// width. Operations with an ErrorCode result report failure through it; boolean operations
// through false, and void ones not at all, with the reason in the object's own last-error
// word (getLastError) and its last failure (lastFailure); setters cut or ignore what their
// format cannot hold. An object is used by one caller at a time; objects used on different
// threads share no error state.
class MessageBase {
  public:
    MessageBase() = default;
    MessageBase(const MessageBase&) = delete;
    MessageBase& operator=(const MessageBase&) = delete;
    virtual ~MessageBase() = default;

    // 0: ends the object's use: releases its files and buffers (a class may finish or remove
    // a file here). The object itself is freed by its owner afterwards.
    virtual void destroy() = 0;
    // 1: the area identifier without its first letter; each class interprets it.
    virtual void setBasePath(std::string_view path) = 0;
    virtual ErrorCode openBase() = 0;   // 2
    virtual ErrorCode closeBase() = 0;  // 3
    // 4: creates an empty base at the base path. Default: nothing, none.
    virtual ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep);
    virtual void setPacketRevision(std::uint8_t /*major*/, std::uint8_t /*minor*/) {}  // 5
    virtual void setPacketCapability(std::uint16_t /*capability*/) {}                  // 6
    virtual void setPacketProductCode(std::uint16_t /*productCode*/) {}                // 7
    virtual bool baseExists() { return false; }                                // 8
    virtual bool lockBase() { return false; }                                  // 9
    virtual bool unlockBase() { return false; }                                // 10
    virtual void setDestAddress(const FidoAddress& address) = 0;               // 11
    virtual void setOrigAddress(const FidoAddress& address) = 0;               // 12
    virtual void setFromName(std::string_view name) = 0;                       // 13
    virtual void setToName(std::string_view name) = 0;                         // 14
    virtual void setSubject(std::string_view subject) = 0;                     // 15
    virtual void setCost(std::uint16_t /*cost*/) {}                            // 16
    virtual void setReplyTo(std::int32_t /*msgNum*/) {}                        // 17
    virtual void setSeeAlso(std::int32_t /*msgNum*/) {}                        // 18
    virtual void setDate(std::string_view date) = 0;     // 19: MM-DD-YY (formatDate)
    virtual void setTime(std::string_view time) = 0;     // 20: HH:MM:SS (formatTime)
    virtual void setLocal(bool value) = 0;               // 21
    virtual void setReceived(bool value) = 0;            // 22
    virtual void setPrivate(bool value) = 0;             // 23
    virtual void setCrash(bool value) = 0;               // 24
    virtual void setKillSent(bool value) = 0;            // 25
    virtual void setSent(bool value) = 0;                // 26
    virtual void setFileAttach(bool value) = 0;          // 27
    virtual void setReceiptRequest(bool value) = 0;      // 28
    virtual void setAuditRequest(bool value) = 0;        // 29
    virtual void setIsReceipt(bool /*value*/) {}         // 30
    virtual void setFileRequest(bool value) = 0;         // 31
    virtual void appendText(std::string_view text) = 0;  // 32
    virtual void appendChar(char ch) = 0;                // 33
    virtual void appendLine(std::string_view text) = 0;  // 34: text, then CR (13)
    // 35: a control line (begins with 0x01). Default: appendLine with the same text.
    virtual void appendKludge(std::string_view text);
    // 36: stores the message built since beginNewMessage, under the class's lock.
    virtual ErrorCode writeMessage() = 0;
    // 37: next character of the current text; beyond the end 0, and atTextEnd turns true.
    virtual char readChar() { return 0; }
    virtual bool atTextEnd() { return false; }  // 38
    // 39: next line, wrapped at maxLength. Default: the generic line reader below.
    virtual std::string readLine(std::uint16_t maxLength);
    virtual bool lastLineWrapped() { return wrapFlag; }   // 40
    virtual std::string getFromName() { return {}; }      // 41
    virtual std::string getToName() { return {}; }        // 42
    virtual std::string getSubject() { return {}; }       // 43
    virtual std::uint16_t getCost() { return 0; }         // 44
    virtual std::string getDate() { return {}; }          // 45: MM-DD-YY
    virtual std::string getTime() { return {}; }          // 46: as stored, HH:MM mostly
    virtual std::int32_t getReplyTo() { return 0; }       // 47
    virtual std::int32_t getSeeAlso() { return 0; }       // 48
    virtual std::int32_t getNextSeeAlso() { return 0; }   // 49
    virtual void setNextSeeAlso(std::int32_t /*msgNum*/) {}  // 50
    virtual std::int32_t getMsgNum() { return 0; }        // 51
    virtual void getOrigAddress(FidoAddress& /*address*/) {}  // 52
    virtual void getDestAddress(FidoAddress& /*address*/) {}  // 53
    virtual bool isLocal() { return false; }              // 54
    virtual bool isCrash() { return false; }              // 55
    virtual bool isKillSent() { return false; }           // 56
    virtual bool isSent() { return false; }               // 57
    virtual bool isFileAttach() { return false; }         // 58
    virtual bool isReceiptRequest() { return false; }     // 59
    virtual bool isAuditRequest() { return false; }       // 60
    virtual bool isReceipt() { return false; }            // 61
    virtual bool isFileRequest() { return false; }        // 62
    virtual bool isReceived() { return false; }           // 63
    virtual bool isPrivate() { return false; }            // 64
    virtual bool isDeleted() { return false; }            // 65
    virtual bool isEchoPending() { return false; }        // 66
    virtual std::int32_t getPosition() { return 0; }      // 67
    virtual void setPosition(std::int32_t /*position*/) {}  // 68
    virtual void readHeader() {}                          // 69
    virtual void rewindText() {}                          // 70
    virtual void beginNewMessage() = 0;                   // 71
    virtual void seekFirst(std::int32_t /*msgNum*/) {}    // 72
    virtual void seekNext() {}                            // 73
    virtual void seekPrior() {}                           // 74
    virtual bool seekFound() { return false; }            // 75
    virtual void seekFirstTo(std::string_view /*name*/, std::string_view /*secondName*/) {}  // 76
    virtual void seekNextTo() {}                                                     // 77
    virtual bool seekToFound() { return false; }                                     // 78
    virtual std::int32_t getHighMsgNum() { return 0; }                               // 79
    virtual void setMailType(MailType type) = 0;                                     // 80
    virtual std::uint16_t getBoardNum() { return 0; }                                // 81
    virtual void rewriteHeader() {}                                                  // 82
    virtual void deleteMessage() {}                                                  // 83
    virtual void setEchoPending(bool /*value*/) {}                                   // 84
    virtual std::int32_t getActiveCount() { return 0; }                              // 85
    virtual std::int32_t getLastRead(std::int32_t /*user*/) { return 0; }            // 86
    virtual void setLastRead(std::int32_t /*user*/, std::int32_t /*msgNum*/) {}      // 87
    virtual std::int32_t getMsgOrdinal() { return getMsgNum(); }                     // 88
    virtual std::int32_t getTextPos() { return 0; }                                  // 89
    virtual void setTextPos(std::int32_t /*position*/) {}                            // 90

    // Operations beyond the fixed table, for library callers and the tools.

    // How the next openBase treats the base (readWrite unless set).
    void setAccess(BaseAccess value) { access = value; }
    BaseAccess getAccess() const { return access; }
    // How long the base's own region locks are waited for, and who hears of a long wait
    // (LockWait's defaults unless set). Holds for every lock taken after the call, those of
    // openBase included when it is set before.
    void setLockWait(LockWait value) { lockWaitPolicy = std::move(value); }
    const LockWait& lockWait() const { return lockWaitPolicy; }
    // Why the last failed operation failed and which file it concerns. After a failed
    // openBase, readHeader, rewriteHeader or deleteMessage (and the failures each class
    // documents) it names that failure; a later success may leave it as it was. Default: no
    // failure known (code none).
    virtual BaseFailure lastFailure() const { return {}; }
    // The last-error word: none, or the error of the last failed operation that records it,
    // the boolean and void operations included (a class may clear it when such an operation
    // succeeds). Each object keeps its own word, so bases used on different threads never
    // see each other's errors. Default: the code of lastFailure().
    virtual ErrorCode getLastError() const { return lastFailure().code; }
    // Read-only structural check of the open base: appends one line per fault found (the
    // file and what is wrong with it) and returns none, also when faults were found.
    // invalidFunction when the class has no check.
    virtual ErrorCode checkBase(std::vector<std::string>& faults) {
        (void)faults;
        return ErrorCode::invalidFunction;
    }
    // The existing files that make up the base, as program names (for sizes and change
    // times). Default: none known.
    virtual std::vector<std::string> baseFiles() { return {}; }
    // What the format keeps about the open base as a whole (limits, creation date, counters,
    // the boards in use), read-only from the base's header as of openBase or the last read
    // of it. Default: nothing kept.
    virtual std::vector<BaseFact> baseFacts() { return {}; }
    // Packet header fields, for formats that write packets (others ignore them). The link
    // password goes into the header's password field, cut to 8 characters (an empty one
    // leaves the field zero). setPacketAddresses gives the header addresses that differ from
    // the message's; without it the header carries the message's addresses. Both may be
    // called at any time before writeMessage and hold for every later message of the object.
    virtual void setPacketPassword(std::string_view password) { (void)password; }
    virtual void setPacketAddresses(const FidoAddress& orig, const FidoAddress& dest) {
        (void)orig;
        (void)dest;
    }

    // Group commit, for a run of many messages into one open base. Off until turned on, and
    // only a class that answers true to setBatchedCommits(true) has it; the others keep
    // committing every message in its writeMessage. While it is on:
    // - writeMessage() writes the message whole in the format's order up to its commit point
    //   and stops there: its commit record (the index entry, the rename that publishes it)
    //   waits for commitBatch(). getMsgNum() is the number it will have (where the batch
    //   takes no lock, the number it is meant to have: see committedNumbers). The base's lock is
    //   taken by the first message of a batch and kept until commitBatch(), so the caller
    //   keeps batches short (a few tens of milliseconds) and reads no slow input while one is
    //   pending. Under that lock nothing is read again between the messages of a batch.
    // - A writeMessage() that fails undoes only its own message: the batch stays as it was.
    // - commitBatch() makes the batch's data durable with one barrier, then writes every
    //   commit record of the batch, then makes the last sync as a single message does (left
    //   to flushPendingSyncs() while final syncs are deferred), and gives the lock back.
    //   When any step fails, the whole batch is undone (the base is as the last committed
    //   batch left it), lastFailure() says where, and the error is the result; no message of
    //   the batch may be reported saved then.
    // - A pending message is invisible to readers and gone after a crash: it is saved only
    //   once commitBatch() has returned none. closeBase() and destroy() undo a pending batch.
    // Turning it off is refused (false) while messages are pending.
    virtual bool setBatchedCommits(bool on) { return !on; }
    // How many messages the pending batch holds (0: none, or no batching).
    virtual std::size_t batchedMessages() const { return 0; }
    // See setBatchedCommits. none when nothing is pending.
    virtual ErrorCode commitBatch() { return ErrorCode::none; }
    // After a commitBatch() that returned none: the number each message of the batch got, in
    // the order written. A class whose batch takes no lock (*.MSG) gives them here, since
    // another program may take a number meanwhile and the message then goes in under a
    // higher one; empty from a class whose numbers stay those getMsgNum() gave after each
    // writeMessage (the lock keeps every other writer out until the commit).
    virtual std::vector<std::int32_t> committedNumbers() const { return {}; }

  protected:
    BaseAccess access = BaseAccess::readWrite;
    LockWait lockWaitPolicy;
    // While reading: the last line from readLine did not end with a CR. A class may use it
    // while writing to note that the text so far does not end with a CR.
    bool wrapFlag = false;
};

}  // namespace quillon
