// HudsonMsgBase: the MessageBase of a Hudson message base, one object per board. Touches
// MSGINFO.BBS, MSGHDR.BBS, MSGTXT.BBS, MSGIDX.BBS, MSGTOIDX.BBS, ECHOMAIL.BBS, NETMAIL.BBS
// and LastRead.Bbs in the base directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/hudson/hudson_records.h"
#include "msgbase/message_base.h"
#include "support/append_checkpoint.h"
#include "support/dos_file.h"
#include "support/name_case.h"
#include "support/range_lock.h"

namespace quillon {

class FaultList;

// What checkBaseFiles found.
enum class HudsonBaseCheck : std::uint8_t {
    complete = 0,      // every file exists and the record counts agree
    missing = 1,       // no base file exists
    inconsistent = 2,  // some files exist and some do not, or the sizes disagree
};

// Locking: writers exclude each other with one fcntl lock over bytes 406 and 407 of
// MSGINFO.BBS (hudsonLockOffset), held only inside writeMessage and deleteMessage (or
// between lockBase and unlockBase, or from a batch's first message to its commitBatch).
// Every time the lock is taken the info record is read again, because another program may
// have written since, and what a writer killed half way left behind is repaired (records
// past the committed ones cut off, the counts put right from the last header, stray export
// entries removed); the file sizes that decide where the new records go are read under the
// lock too. A message is stored whole or not at all, with sync barriers in a fixed order
// (see storeLocked, and hudson_batch.cc for a batch): when any part fails, every file is put
// back as it was. Reading takes no lock.
class HudsonMsgBase final : public MessageBase {
  public:
    HudsonMsgBase();
    ~HudsonMsgBase() override;

    void destroy() override;
    // Board number from the first three characters, the directory from the rest (kept
    // whole, never cut). No I/O.
    void setBasePath(std::string_view path) override;
    // Opens the five base files and reads the info record. With readWrite access an empty
    // directory gets an empty base, and an empty base that a killed program left half made
    // is completed (under the lock, so that two programs doing this at once cannot destroy
    // each other's first message); readOnly creates and changes nothing. badBoardNumber
    // before anything else when the board is not 1 to 200; fileNotFound when no base file
    // exists (readOnly); baseIncomplete when some files are missing or the info file is not
    // one record; the DOS error of a failed open; infoUnreadable when the info record cannot
    // be read. Record counts that disagree are no error: see repairLocked. A readOnly open of
    // an empty base whose creation was cut short (the info file there and no longer than its
    // record, data files missing or the info record short, no byte in any data file: what
    // the next read/write open completes) succeeds and reads as an empty base; checkBase
    // names what is missing. lastFailure names the file.
    ErrorCode openBase() override;
    // Releases a held lock and closes the files; the first error.
    ErrorCode closeBase() override;
    // Creates the empty base (and its directory when missing): the info record and four
    // empty data files, each created exclusively. fileExists when any base file exists
    // already (nothing is changed then); accessDenied for readOnly access. Arguments unused.
    ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) override;
    // Takes the base lock (waits up to about 15 s), reads the info record afresh and repairs
    // what an interrupted writer left. False with readOnly access.
    bool lockBase() override;
    // Writes the info record back and releases the lock; false when the unlock failed. A
    // pending batch is undone first.
    bool unlockBase() override;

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
    // Stores the message: none; textFileFull when the text (or a message number, or a
    // header record number) no longer fits the base's 16-bit fields, or the text is longer
    // than a message can hold; lockNotHad when the lock was refused or could not be given
    // back; baseIncomplete when the record counts disagree under the lock; otherwise the DOS
    // error of the first failed transfer. On any error nothing of the message stays.
    ErrorCode writeMessage() override;

    // Group commit (MessageBase::setBatchedCommits). The first writeMessage of a batch takes
    // the lock and reads, and repairs, what a single post reads under it (the info record and
    // the file sizes); every message of the batch then writes its text blocks and its header
    // record where the previous one ended, and nothing else. commitBatch writes the batch's
    // name records and export entries (one write each), syncs MSGTXT.BBS, MSGHDR.BBS,
    // MSGTOIDX.BBS and the export lists once, writes the index records in one write (the
    // commit point of all of them) and syncs MSGIDX.BBS, then writes the info record with the
    // batch's counts, syncs it (deferred like a single post's last sync) and releases the
    // lock. A message that fails is cut off the two files alone; a commitBatch that fails,
    // closeBase, openBase, createBase and destroy put the base back as it was before the
    // batch.
    bool setBatchedCommits(bool on) override;
    std::size_t batchedMessages() const override;
    ErrorCode commitBatch() override;

    char readChar() override;
    bool atTextEnd() override { return textEnd; }
    std::string readLine(std::uint16_t maxLength) override;
    std::string getFromName() override { return header.whoFrom; }
    std::string getToName() override { return header.whoTo; }
    std::string getSubject() override { return header.subject; }
    std::uint16_t getCost() override { return header.cost; }
    std::string getDate() override { return header.postDate; }
    std::string getTime() override { return header.postTime; }
    std::int32_t getReplyTo() override { return header.replyTo; }
    std::int32_t getSeeAlso() override { return header.seeAlso; }
    std::int32_t getMsgNum() override { return header.msgNum; }
    void getOrigAddress(FidoAddress& address) override;
    void getDestAddress(FidoAddress& address) override;
    bool isLocal() override { return hasMsgAttr(hudsonMsgAttr::local); }
    bool isCrash() override { return hasNetAttr(hudsonNetAttr::crash); }
    bool isKillSent() override { return hasNetAttr(hudsonNetAttr::killSent); }
    bool isSent() override { return hasNetAttr(hudsonNetAttr::sent); }
    bool isFileAttach() override { return hasNetAttr(hudsonNetAttr::fileAttach); }
    bool isReceiptRequest() override { return hasNetAttr(hudsonNetAttr::receiptRequest); }
    bool isAuditRequest() override { return hasNetAttr(hudsonNetAttr::auditRequest); }
    bool isReceipt() override { return hasNetAttr(hudsonNetAttr::isReceipt); }
    bool isFileRequest() override { return hasNetAttr(hudsonNetAttr::fileRequest); }
    bool isReceived() override { return hasMsgAttr(hudsonMsgAttr::received); }
    bool isPrivate() override { return hasMsgAttr(hudsonMsgAttr::isPrivate); }
    bool isDeleted() override { return hasMsgAttr(hudsonMsgAttr::deleted); }
    // The stored export mark of the message read: unmoved echomail or netmail.
    bool isEchoPending() override {
        return hasMsgAttr(hudsonMsgAttr::echoPending) || hasMsgAttr(hudsonMsgAttr::netPending);
    }
    // The header record number of the current message.
    std::int32_t getPosition() override { return static_cast<std::int32_t>(currentRecord); }
    void setPosition(std::int32_t position) override;
    // Loads the current message's header and its whole text; failures go to lastError.
    void readHeader() override;
    void rewindText() override;
    void beginNewMessage() override;
    // Seeks visit only this board's messages that are not deleted, in index order.
    void seekFirst(std::int32_t msgNum) override;
    void seekNext() override;
    void seekPrior() override;
    bool seekFound() override { return !scanEnd; }
    // Scans MSGTOIDX.BBS (all boards) for messages to either name that are not received.
    void seekFirstTo(std::string_view name, std::string_view secondName) override;
    void seekNextTo() override;
    bool seekToFound() override { return toScan.found; }
    std::int32_t getHighMsgNum() override { return info.highMsg; }
    void setMailType(MailType type) override { mailType = type; }
    // The board of the message last read or built.
    std::uint16_t getBoardNum() override { return header.board; }
    // Writes the current header, its name and its index record back (no lock: only the
    // message's own records change).
    void rewriteHeader() override;
    // Marks the current message deleted under the lock and lowers the counts once; refused
    // (invalidFunction) while a batch is pending.
    void deleteMessage() override;
    void setEchoPending(bool value) override { echoPending = value; }
    // totalActive as stored in MSGINFO.BBS now; 0 when it cannot be read.
    std::int32_t getActiveCount() override;
    std::int32_t getLastRead(std::int32_t user) override;
    void setLastRead(std::int32_t user, std::int32_t msgNum) override;
    std::int32_t getTextPos() override;
    void setTextPos(std::int32_t position) override;

    // The class's own operations.
    // Positions the index, name and header files at the record; first error.
    ErrorCode seekAllToRecord(std::uint32_t record);
    HudsonBaseCheck checkBaseFiles();
    // Appends the header record number to the export file (ECHOMAIL.BBS or NETMAIL.BBS),
    // creating it when missing; first error. Takes no lock: writeMessage calls it under its
    // own.
    ErrorCode appendExportEntry(std::string_view fileName, std::uint16_t record);
    std::uint16_t getIndexCount();
    std::uint16_t getTotalActive() { return info.totalActive; }
    std::int32_t getLowMsgNum() { return info.lowMsg; }
    // The user's record of LastRead.Bbs, all zero when the file is shorter.
    void readLastReadRecord(std::int32_t user, HudsonLastReadRecord& record);
    // Highest message number of every board (index 0: board 1), from MSGIDX.BBS.
    void collectHighest(std::array<std::uint16_t, hudsonBoardCount>& highest);

    // The error of the last failed read, seek, rewrite or delete, or of any failure that
    // lastFailure names (recorded only).
    ErrorCode getLastError() const override { return lastError; }

    // The failure of the last openBase, createBase, lockBase, writeMessage, readHeader,
    // rewriteHeader or deleteMessage and its file (a missing file, the info file whose lock
    // was held, the file a transfer failed on or a read found short).
    BaseFailure lastFailure() const override { return failure; }
    // Read-only structural check of the open base (hudson_check.cc).
    ErrorCode checkBase(std::vector<std::string>& faults) override;
    // The base files that exist, export lists and last-read file included.
    std::vector<std::string> baseFiles() override;
    // The boards in use: every board whose count in the info record (MSGINFO.BBS) is not
    // zero, with that count, as of openBase or the last lockBase.
    std::vector<BaseFact> baseFacts() override;

  private:
    // Where the text cursor stands: block from 1, character from 1 within the block.
    struct TextCursor {
        std::uint32_t block = 1;
        std::uint32_t pos = 1;
    };
    struct ToScan {
        std::uint32_t count = 0;
        std::uint32_t start = 0;
        std::uint32_t position = 1;
        bool found = false;
        std::string firstName;
        std::string secondName;
        std::vector<std::uint8_t> records;
    };

    std::string fullName(std::string_view fixedName) const;
    void bindFiles();
    void closeFiles();
    // Records the failure (code and file) for lastFailure and in the last-error word, and
    // returns the code.
    ErrorCode fail(ErrorCode code, std::string_view file);
    // Writes the header, name and index records at the files' positions (currentRecord);
    // the first failure recorded with its file.
    ErrorCode writeCurrentRecords(std::string_view name, const HudsonIndexEntry& entry);
    ErrorCode openFiles();
    bool isUnfinishedEmptyBase() const;
    bool isCreationCutShort() const;
    void checkCutCreation(FaultList& found) const;
    ErrorCode completeNewBase();
    ErrorCode completeNewBaseLocked(DosFile& info, bool createdInfo);
    ErrorCode readInfo();
    // lockBase with the reason: takes the lock, reads the info record, repairs.
    ErrorCode acquireLock();
    void releaseLock();
    ErrorCode repairLocked();
    ErrorCode countUncounted(std::uint64_t committed);
    Result<std::uint64_t> uncommittedHeaders(std::uint64_t committed, std::uint64_t headers);
    void count(const HudsonMsgHeader& stored);
    void uncount(const HudsonMsgHeader& lost);
    ErrorCode trimExportList(std::string_view fileName, std::uint64_t committed);
    ErrorCode rebuildFromHeaders(std::uint64_t indexes, std::uint64_t names, std::uint64_t headers);

    void setMsgAttrBit(std::uint8_t bit, bool value);
    void setNetAttrBit(std::uint8_t bit, bool value);
    bool hasMsgAttr(std::uint8_t bit) const { return (header.msgAttr & bit) != 0; }
    bool hasNetAttr(std::uint8_t bit) const { return (header.netAttr & bit) != 0; }
    void startTextBlock(std::uint32_t block);
    void adjustAttributesToMailType();
    std::string_view exportFileFor() const;
    ErrorCode storeLocked(std::uint32_t& newRecord);
    ErrorCode appendExport(AppendCheckpoint& checkpoint, DosFile& list, std::string_view fileName,
                           std::uint16_t record);
    // Opens the export list (the one the repair kept, or by name), or creates it exclusively,
    // and hands it to the checkpoint.
    ErrorCode openExportList(AppendCheckpoint& checkpoint, DosFile& list,
                             std::string_view fileName);

    // The pending batch of a group commit (hudson_batch.cc).
    struct PendingBatch {
        // Declared, not defaulted: clang asks whether std::optional<PendingBatch> can make
        // one before the member initialisers below are read, and a defaulted constructor
        // then counts as missing.
        PendingBatch() {}
        // Before the checkpoint, which refers to them until it is done: ECHOMAIL.BBS and
        // NETMAIL.BBS, opened by the first message that needs each.
        std::array<DosFile, 2> lists;
        AppendCheckpoint checkpoint;    // the files as they were when the batch began
        HudsonInfo infoBefore;          // the counts to go back to when the batch is undone
        std::uint64_t firstRecord = 0;  // header record of the first message
        std::uint64_t blockEnd = 0;     // where the next message's text goes
        std::uint32_t messages = 0;
        std::vector<std::uint8_t> indexRecords;  // of the messages, in order
        std::vector<std::uint8_t> nameRecords;
        std::array<std::vector<std::uint8_t>, 2> exportEntries;  // for lists[0] and lists[1]
        bool tookLock = false;
        bool cutPending = false;  // a failed message's bytes may lie past the ends
    };
    ErrorCode writeBatchedMessage();
    ErrorCode beginBatch();
    ErrorCode writeBatchCommitRecords(PendingBatch& b);
    // Puts the files back as they were before the batch and releases a lock it took.
    void abandonBatch();
    // Closes the batch's export lists and gives back the lock the batch took.
    void releaseBatch();
    // The last step of a commit, single or batched: MSGINFO.BBS with the counts, then the
    // checkpoint's commit (its last sync).
    ErrorCode writeCountsAndCommit(AppendCheckpoint& checkpoint);

    void fillIndexWindow(std::uint32_t count);
    HudsonIndexEntry windowEntry(std::uint32_t position) const;
    bool isWantedEntry(const HudsonIndexEntry& entry) const;
    bool loadHeader();
    void normalize(TextCursor& cursor) const;
    bool isValid(const TextCursor& cursor) const;
    std::uint8_t charAt(const TextCursor& cursor) const;
    std::uint8_t blockCountByte(std::uint32_t block) const;
    bool userRecordOffset(std::int32_t user, std::uint32_t& offset) const;
    bool boardIsValid() const { return boardNumber >= 1 && boardNumber <= hudsonBoardCount; }

    std::string basePath;          // directory, ending in a separator unless empty
    std::int32_t boardNumber = 0;  // as given; checked by openBase
    NameCase nameCase = NameCase::lower;
    DosFile infoFile;
    DosFile textFile;
    DosFile headerFile;
    DosFile toIndexFile;
    DosFile indexFile;
    // The export list the repair opened for the message being written (see trimExportList);
    // open only inside one writeMessage, or between lockBase and unlockBase.
    DosFile keptExportList;
    // Declared after the files: it refers to infoFile and must go first.
    std::optional<RangeLock> baseLock;
    bool batchedCommits = false;
    // After the files: destroying it undoes a pending batch while they are still open.
    std::optional<PendingBatch> batch;
    bool isOpen = false;
    // Open for reading on a base whose creation was cut short (isCreationCutShort): some of
    // the files may be missing. It reads as empty, and checkBase says what is missing.
    bool creationCutShort = false;
    ErrorCode lastError = ErrorCode::none;
    BaseFailure failure;
    HudsonMsgHeader header;
    HudsonInfo info;
    std::uint32_t currentRecord = 0;

    // The index window: windowCount records of MSGIDX.BBS from record windowStart;
    // windowPos (from 1) is the current one.
    std::vector<std::uint8_t> indexWindow;
    std::uint32_t windowCount = 0;
    std::uint32_t windowPos = 0;
    std::uint32_t windowStart = 0;
    bool scanEnd = false;
    std::int32_t currentNumber = 0;
    ToScan toScan;

    // The text of the message being built or read, in 256-byte blocks. Writing: textBlock
    // is the block being filled and textPos its last used character. Reading: the cursor,
    // over loadedBlocks blocks.
    std::vector<std::uint8_t> textBuffer;
    std::uint32_t textBlock = 1;
    std::uint32_t textPos = 0;
    std::uint32_t loadedBlocks = 0;
    bool textEnd = false;
    bool textTooLong = false;

    std::uint16_t origPoint = 0;
    std::uint16_t destPoint = 0;
    bool echoPending = false;
    bool endedWithCR = true;
    MailType mailType = MailType::local;
};

}  // namespace quillon
