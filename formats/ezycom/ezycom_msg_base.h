// EzycomMsgBase: one board of an Ezycom message base. Touches the board's AREAn\MsgHnnn.BBS
// and MsgTnnn.BBS, the base's shared MsgFast.Bbs, MsgExprt.Bbs and MsgCount.Bbs, and
// LastComb.Bbs in the last-read directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ezycom/ezycom_board_files.h"
#include "formats/ezycom/ezycom_records.h"
#include "msgbase/message_base.h"
#include "support/append_checkpoint.h"
#include "support/dos_file.h"
#include "support/range_lock.h"

namespace quillon {

// Locks and what they guard (offsets in formats/ezycom/ezycom_records.h):
// - writeMessage holds the writer lock of the board's text file (the whole range a text can
//   occupy) from the open of its writing handle to the close. It stands for the deny-write
//   open of DOS: two writers of one board exclude each other, and the whole message is
//   written under it.
// - The board's export flag is written under the lock of its byte of MsgExprt.Bbs.
// - The fast index entry is appended under the lock of MsgFast.Bbs's byte 0x7FFFFFFF, held
//   until the message is committed, so writers of other boards never overwrite each other's
//   entries and an entry that is taken back is still the last one.
// - The board's count is written under the lock of its own two bytes of MsgCount.Bbs.
// Every lock is taken before anything is written, in this order: text file, export flag,
// fast index, count; each waits through support's retries (about 15 s) before the write
// gives up. With group commit on, a batch's first message takes the text file's lock (its
// texts go to the board's own file) and commitBatch the three others, before it writes the
// shared files, releasing all four when it returns: a writer of another board waits for a
// batch's fast index lock only while that batch commits. Under the locks the sizes of the text, header and fast index files are read
// again (another writer appended since the open), and what a writer killed halfway left is
// repaired: a torn header record, a last fast index entry whose header never arrived.
//
// Write order (an AppendCheckpoint): the text, the fast index entry and the export flag;
// a sync barrier; the header record, which commits the message (readers count the header
// records); the count, set to the number of header records; a final sync before success is
// reported. A crash before the header leaves the old board (the bytes past it are never
// pointed at, the stray entry is cut by the next writer, a stray flag costs an exporter a
// look); after it the message is whole, and a count left behind is set right by the next
// writer of the board. A failure rolls everything back (files cut back to their sizes, the
// flag and count bytes restored) and is returned.
class EzycomMsgBase final : public MessageBase {
  public:
    EzycomMsgBase();
    ~EzycomMsgBase() override;

    // Settings of the class (nothing in the driver sets them). The directory of
    // LastComb.Bbs; empty (the default) means the base path. The size of one user's record
    // in it; default ezycomDefaultLastReadRecordBytes (2176: 1024 boards). A board whose
    // value would lie outside the user's record reads as none and is never written.
    void setLastReadDirectory(std::string_view directory);
    void setLastReadRecordBytes(std::uint32_t recordBytes);
    // The last error of an operation without a result (none after success).
    ErrorCode getLastError() const override { return lastError; }
    // The last error and the file it concerns (the missing file, the file whose lock was
    // held, the file a read or write failed on, the header file of a refused rewriteHeader or
    // deleteMessage); the file is empty when the error concerns none.
    BaseFailure lastFailure() const override {
        return {lastError, failureFile, lastError == failureCode ? failureCause : 0};
    }
    // Read-only check of the open board: header file size, texts inside the text file,
    // apart from each other and ended by their zero byte, the board's count against its
    // header records, its export flag when messages wait for export, and its fast index
    // entries (each message not marked received named once, with its recipient's CRC, and
    // no other number). One line per fault (at most 20 of a kind); none, also with faults;
    // the read error when a file cannot be read; fileNotOpen when the board is not open.
    ErrorCode checkBase(std::vector<std::string>& faults) override;
    // The board's header and text files, the shared files and LastComb.Bbs that exist.
    std::vector<std::string> baseFiles() override;

    void destroy() override;
    // Board number in the first four characters, base path from the fifth (see
    // locateEzycomBoard). No I/O.
    void setBasePath(std::string_view path) override;
    // Opens the board's header file (read/write, or read-only with BaseAccess::readOnly) and
    // text file (read-only). With read/write access a board whose header file is missing is
    // created first (see createBase); a header file without its text file is a damaged board
    // and fails with fileNotFound, changing nothing. Read-only access creates nothing and
    // changes nothing. ezycomBadBoardNumber for board 0 (or a number that is not one) before
    // anything is created; otherwise the error of the failing open or create (pathNotFound
    // when the AREAn directory is missing: nothing is created then). Nothing stays open on
    // failure.
    ErrorCode openBase() override;
    // Closes every handle; always none.
    ErrorCode closeBase() override;
    // Creates an empty board: the board's AREAn directory when it is missing (the base path
    // must exist: pathNotFound otherwise), then the board's text file, the base's shared
    // files and the board's header file (in this order), each only when it does not exist:
    // an existing file is never emptied or changed. The arguments are ignored. fileExists
    // when the board's header file exists (nothing is changed then); accessDenied with
    // read-only access; otherwise the first error of a create (the header file is not
    // created when another file could not be).
    ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) override;

    void setDestAddress(const FidoAddress& address) override;
    void setOrigAddress(const FidoAddress& address) override;
    void setFromName(std::string_view name) override;    // cut to 35
    void setToName(std::string_view name) override;      // cut to 35
    void setSubject(std::string_view subject) override;  // cut to 72
    void setCost(std::uint16_t cost) override;
    void setReplyTo(std::int32_t msgNum) override;  // low 16 bits
    void setSeeAlso(std::int32_t msgNum) override;  // low 16 bits
    void setDate(std::string_view date) override;   // MM-DD-YY, cut to 8
    void setTime(std::string_view time) override;   // HH:MM, cut to 5
    void setLocal(bool value) override;
    void setReceived(bool value) override;
    void setPrivate(bool value) override;
    void setCrash(bool value) override;
    void setKillSent(bool value) override;
    void setSent(bool value) override;
    void setFileAttach(bool value) override;
    void setReceiptRequest(bool value) override;
    void setAuditRequest(bool /*value*/) override {}  // not stored by this format
    void setIsReceipt(bool value) override;
    void setFileRequest(bool value) override;
    void setMailType(MailType type) override;
    // Turned into message attribute 0x20 (echo) or 0x02 (net) by writeMessage with the mail
    // type in force then.
    void setEchoPending(bool value) override;
    // The text is stored whole, up to ezycomMaxTextBytes (64 MiB); beyond that writeMessage
    // fails with ezycomTextTooLong.
    void appendText(std::string_view text) override;
    void appendChar(char ch) override;
    void appendLine(std::string_view text) override;
    // Clears the header and the text; date, time, mail type are kept.
    void beginNewMessage() override;
    // Appends the text (ended by CR, if missing, and a zero byte), the fast index entry (not
    // for a received message), the export flag (echo or net mail pending export), the header
    // and the count, in the order of the class comment; a missing shared file is created
    // first. Returns once the message is on stable storage (SyncPolicy). Waits for the
    // board's writer lock; ezycomTextFileBusy when another writer keeps it, ezycomBoardFull
    // when the board holds 65535 messages or the text would not fit the 32-bit offsets,
    // ezycomTextTooLong, else the error of the failing open, lock or write, also of a shared
    // file (the message is then not stored at all). The result is also left in getLastError.
    ErrorCode writeMessage() override;

    // Group commit (MessageBase::setBatchedCommits). The first writeMessage of a batch takes
    // every lock of a single post (text file, export flag, fast index, count), repairs what a
    // killed writer left and reads the sizes once; every message then appends only its text
    // (one write), its header, fast index entry and export mark kept in memory. commitBatch
    // writes the fast index entries (one write) and the export flag, syncs them with the
    // texts (the barrier), writes every header of the batch in one write (the commit point
    // of all of them) and the count once, syncs the header and count files as a single post
    // does, and releases the locks. A failed writeMessage cuts its text off again; a failed
    // commitBatch, closeBase, openBase and destroy put the files back as they were before
    // the batch.
    bool setBatchedCommits(bool on) override;
    std::size_t batchedMessages() const override { return batch ? batch->messages : 0; }
    ErrorCode commitBatch() override;

    // Reading side: a cursor over message numbers 1 to getHighMsgNum, deleted messages
    // included. readHeader loads the current header; the text is loaded whole (any length)
    // by rewindText or by the first text operation after readHeader.
    char readChar() override;
    bool atTextEnd() override { return textEnded; }
    std::string getFromName() override { return header.whoFrom; }
    std::string getToName() override { return header.whoTo; }
    std::string getSubject() override { return header.subject; }
    std::uint16_t getCost() override { return header.cost; }
    std::string getDate() override;  // MM-DD-YY of the posted date
    std::string getTime() override;  // HH:MM of the posted time
    std::int32_t getReplyTo() override { return header.replyTo; }
    std::int32_t getSeeAlso() override { return header.seeAlso; }
    std::int32_t getMsgNum() override { return current; }
    void getOrigAddress(FidoAddress& address) override { address = header.origAddress; }
    void getDestAddress(FidoAddress& address) override { address = header.destAddress; }
    bool isLocal() override;
    bool isCrash() override;
    bool isKillSent() override;
    bool isSent() override;
    bool isFileAttach() override;
    bool isReceiptRequest() override;
    bool isAuditRequest() override { return false; }
    bool isReceipt() override;
    bool isFileRequest() override;
    bool isReceived() override;
    bool isPrivate() override;
    bool isDeleted() override;
    // With mail type echo: attribute 0x20; with net: 0x02; otherwise false.
    bool isEchoPending() override;
    std::int32_t getPosition() override { return current; }
    void setPosition(std::int32_t position) override { current = position; }
    // Nothing happens outside 1 to getHighMsgNum; a read error goes to getLastError and
    // lastFailure (with the header file).
    void readHeader() override;
    // ezycomTextOutsideFile in getLastError when the text start lies outside the text file.
    void rewindText() override;
    void seekFirst(std::int32_t msgNum) override;
    void seekNext() override;
    void seekPrior() override;
    bool seekFound() override { return found; }
    // Messages addressed to either name (compared upper-cased, 35 characters) and not yet
    // received.
    void seekFirstTo(std::string_view name, std::string_view secondName) override;
    void seekNextTo() override;
    bool seekToFound() override { return found; }
    // Header records in the board's header file (0 when it is missing).
    std::int32_t getHighMsgNum() override;
    std::uint16_t getBoardNum() override { return files.board(); }
    void rewriteHeader() override;
    void deleteMessage() override;
    // Messages of the board that are not marked deleted.
    std::int32_t getActiveCount() override;
    // The user's value in LastComb.Bbs minus 1, as an unsigned 16-bit number: 65535 when
    // none is stored or the file cannot be read. Reports nothing.
    std::int32_t getLastRead(std::int32_t user) override;
    // Stores msgNum + 1 (low 16 bits) into an existing LastComb.Bbs; reports nothing.
    void setLastRead(std::int32_t user, std::int32_t msgNum) override;
    std::int32_t getTextPos() override;
    void setTextPos(std::int32_t position) override;

  private:
    enum class SharedFile : std::uint8_t { fastIndex, exportFlags, counts };
    // openBase's step before opening: creates what is missing. Result as createBase.
    ErrorCode createBoardFiles();
    // createBase's first step: the AREAn directory, made when missing.
    ErrorCode makeAreaDirectory();
    // Sets the last error and the file it concerns; returns the code.
    ErrorCode fail(ErrorCode code, std::string_view file);
    // Creates each missing shared file; the first error.
    ErrorCode createSharedFiles();
    ErrorCode createSharedFile(SharedFile which);
    const std::string& sharedFileName(SharedFile which) const;
    // Opens a shared file read/write, creating it first when it is missing.
    ErrorCode openSharedFile(DosFile& file, SharedFile which, std::uint16_t recordSize);
    // writeMessage's steps.
    void finishText();
    void applyEchoPending();
    void packPostedDate();
    // Under the board's writer lock: takes the shared files' locks, writes the message in
    // the order of the class comment and commits it; rolled back on any failure.
    ErrorCode storeMessage();
    // Opens a shared file (creating it when missing) and locks the range; the failure with
    // its file on error.
    ErrorCode lockSharedFile(DosFile& file, SharedFile which, std::uint16_t recordSize,
                             std::uint32_t offset, std::uint32_t length,
                             std::optional<RangeLock>& lock);
    // Under the fast index lock: cuts a torn entry and a last entry whose message does not
    // exist (records: this board's header records). Reads one entry.
    ErrorCode repairFastIndexTail(DosFile& fast, std::int64_t records);
    bool isExportPending() const;
    // The pending batch of a group commit: its files and locks, where it began and what its
    // commit writes.
    struct PendingBatch {
        // Declared, not defaulted: clang asks whether std::optional<PendingBatch> can make
        // one before the member initialisers below are read, and a defaulted constructor
        // then counts as missing.
        PendingBatch() {}
        DosFile flags;
        DosFile fast;
        DosFile counts;
        std::optional<RangeLock> writerLock;
        std::optional<RangeLock> flagLock;
        std::optional<RangeLock> fastLock;
        std::optional<RangeLock> countLock;
        std::int64_t records = 0;        // header records when the batch began
        std::int64_t textEnd = 0;        // where the next text goes
        std::int64_t fastEntries = 0;    // fast index entries when the commit locked it
        std::vector<std::uint8_t> headers;     // the header records, in number order
        std::vector<std::uint8_t> fastIndex;   // the fast index entries, in number order
        std::uint32_t messages = 0;
        bool exportPending = false;  // a message waits for export: the flag is set
        bool cutPending = false;     // a failed text may have left bytes past textEnd
        // Last: destroyed first, so a rollback runs while the locks are held.
        AppendCheckpoint checkpoint;
    };
    // writeMessage with group commit on: begins the batch when none is pending, then appends
    // the text.
    ErrorCode writeBatchedMessage();
    // The first message's step: opens the writing handle, takes its writer lock, reads the
    // header file's size (a torn header cut) and tracks the text file.
    ErrorCode beginBatch();
    // commitBatch's first step: the locks of the shared files, the fast index's stray
    // entries cut, its size tracked.
    ErrorCode lockSharedFilesForCommit();
    // Puts the files back as they were before the batch, releases the locks, closes the
    // writing handle.
    void abandonBatch();
    // Loads the whole text of the current header when readHeader left it unloaded.
    void ensureTextLoaded();
    std::int64_t headerRecordCount() const;
    std::int64_t lastReadOffset(std::int32_t user) const;
    std::string lastReadFileName() const;
    void setBit(std::uint8_t& field, std::uint8_t bit, bool value);

    EzycomBoardFiles files;
    DosFile headerFile;
    DosFile textReadFile;
    DosFile textWriteFile;  // open only inside writeMessage
    EzycomMsgHeader header;
    ErrorCode lastError = ErrorCode::none;
    std::string failureFile;  // the file lastError concerns, if any
    // The code fail() was last given and the errno behind it, taken then: lastError may have
    // been set since without a cause.
    ErrorCode failureCode = ErrorCode::none;
    int failureCause = 0;

    // While writing: the text of the new message. While reading: the loaded text.
    std::vector<std::uint8_t> text;
    std::int32_t textPosition = 0;  // bytes read of the loaded text
    bool textEnded = false;
    bool textLoaded = false;
    bool textOverflow = false;  // appended text went beyond ezycomMaxTextBytes
    bool endsWithCr = false;
    bool echoPendingRequest = false;
    MailType mailType = MailType::local;
    std::string dateText;
    std::string timeText;

    std::int32_t current = 0;       // current message number
    std::int32_t headerMsgNum = 0;  // the message `header` belongs to (0: a new one)
    bool found = false;
    std::string searchName;
    std::string secondSearchName;

    std::string lastReadDirectory;
    std::uint32_t lastReadRecordBytes = ezycomDefaultLastReadRecordBytes;

    bool batchedCommits = false;
    // After the files: the destructor undoes a pending batch while they are still open.
    std::optional<PendingBatch> batch;
};

}  // namespace quillon
