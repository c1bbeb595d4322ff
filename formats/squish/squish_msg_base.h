// SquishMsgBase: the MessageBase of a Squish base: the data file <base>.sqd (base header and
// a two-way chain of frames, one message each, plus a chain of free frames), the index file
// <base>.sqi (12 bytes a message) and the last-read file <base>.sql.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/squish/squish_records.h"
#include "support/text_spool.h"
#include "msgbase/message_base.h"
#include "platform/error_code.h"
#include "platform/result.h"
#include "support/append_checkpoint.h"
#include "support/dos_file.h"
#include "support/name_case.h"
#include "support/range_lock.h"

namespace quillon {

// Locking: the whole base is guarded by a lock on byte 0 of the data file, the byte other
// Squish programs lock. lockBase takes it (with the retries of lockRange, up to about 15 s)
// and then reads the base header afresh, because another program may have written since,
// with the size of the index file and its last counted entry: all a plain append needs, so
// a post costs the same at every base size. The whole index is read under the lock only by
// what needs it (trimming, deleteMessage, rewriteHeader, a seek made under the lock). Every
// change made under the lock is collected in memory and reaches the disk in one ordered
// commit (new frame, chain neighbours, the previous last frame's link, then the changed
// tail of the index, then the base header) before the lock is given back. A commit that fails
// restores what it had written, so a failed writeMessage leaves the base as it was. Reading takes
// no lock: it works from the index read at openBase (or at seekFirst / seekFirstTo) and checks
// every frame against the data file's size, so a damaged base gives empty or cut messages and
// damagedBase in getLastError(), never a crash.
class SquishMsgBase final : public MessageBase {
  public:
    SquishMsgBase();
    ~SquishMsgBase() override;

    // --- the common operations (MessageBase) ---
    void destroy() override;
    // The identifier text: expanded to a full path; an extension of its last component
    // (from its first ".") is dropped. No file is touched.
    void setBasePath(std::string_view path) override;
    // indexOpenFailed (100) when the index file cannot be opened (lastFailure has the
    // reason and the file); otherwise the error of opening the data file or reading its
    // header. Read-only access opens both files read-only: writes then fail with
    // accessDenied and change nothing (badHeaderLength for a header length
    // below 132 or above 356, or a frame header size below 28). The index is read whole on
    // first use by the reading side (every seek reads it afresh).
    ErrorCode openBase() override;
    ErrorCode closeBase() override;  // writes nothing; none
    // Creates the empty base the format defines: the 256-byte base header (its maximum
    // messages and days to keep from the arguments) and empty index and last-read files,
    // each created exclusively, written, synced, and the directory synced. Never overwrites:
    // fileExists (with the file in lastFailure) when any of the three files exists, and
    // nothing is changed. baseAlreadyOpen when this object has the data file open;
    // accessDenied for a read-only object; else the first error (what it created is removed).
    ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) override;
    bool baseExists() override;
    bool lockBase() override;
    // Commits what changed under the lock, then releases it. False when nothing was locked
    // or the commit failed (the base is then as it was when the lock was taken).
    bool unlockBase() override;
    void setDestAddress(const FidoAddress& address) override;
    void setOrigAddress(const FidoAddress& address) override;
    void setFromName(std::string_view name) override;
    void setToName(std::string_view name) override;
    void setSubject(std::string_view subject) override;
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
    // The text has no length limit (the format has none).
    void appendText(std::string_view text) override;
    void appendChar(char ch) override;
    void appendLine(std::string_view text) override;
    // Stores the message under the lock, reusing the smallest free frame that is longer
    // than needed, then trims the base to maxMessages. none; lockNotHad when the lock was
    // not had; noIndex when the base is not open; damagedBase when the header, the index
    // (fewer entries than messageCount, a last entry that is not the last frame) or a frame
    // the write must touch contradicts the file; the I/O error of the first failed
    // transfer (the base is then as it was). Waits for the lock.
    ErrorCode writeMessage() override;
    char readChar() override;
    bool atTextEnd() override;
    std::string getFromName() override;
    std::string getToName() override;
    std::string getSubject() override;
    std::string getDate() override;
    std::string getTime() override;
    std::int32_t getReplyTo() override;
    std::int32_t getSeeAlso() override;
    std::int32_t getMsgNum() override;
    void getOrigAddress(FidoAddress& address) override;
    void getDestAddress(FidoAddress& address) override;
    bool isLocal() override;
    bool isCrash() override;
    bool isKillSent() override;
    bool isSent() override;
    bool isFileAttach() override;
    bool isReceiptRequest() override;
    bool isAuditRequest() override;
    bool isReceipt() override;
    bool isFileRequest() override;
    bool isReceived() override;
    bool isPrivate() override;
    bool isEchoPending() override;
    std::int32_t getPosition() override;
    void setPosition(std::int32_t position) override;
    // Loads the header and the text of the message at the current position; outside the
    // index, or when its frame is damaged, the fields are empty and the text is empty.
    void readHeader() override;
    void rewindText() override;
    void beginNewMessage() override;
    void seekFirst(std::int32_t msgNum) override;
    void seekNext() override;
    void seekPrior() override;
    bool seekFound() override;
    void seekFirstTo(std::string_view name, std::string_view secondName) override;
    void seekNextTo() override;
    bool seekToFound() override;
    std::int32_t getHighMsgNum() override;
    void setMailType(MailType /*type*/) override {}
    std::uint16_t getBoardNum() override { return 0; }
    // Writes the message header of the message last read back (the frame header is read
    // afresh under the lock, not taken from the stale copy); nothing when that message is
    // no longer in the base.
    void rewriteHeader() override;
    void deleteMessage() override;
    void setEchoPending(bool value) override;
    std::int32_t getActiveCount() override;
    std::int32_t getLastRead(std::int32_t user) override;
    void setLastRead(std::int32_t user, std::int32_t msgNum) override;
    std::int32_t getMsgOrdinal() override;
    std::int32_t getTextPos() override;
    void setTextPos(std::int32_t position) override;

    // --- the class's own operations, in their order ---
    ErrorCode openDataFile();   // 1
    ErrorCode openIndexFile();  // 2
    void closeDataFile();       // 3
    void closeIndexFile();      // 4
    // 5: headerLength bytes at offset 0 into the header buffer; adopts frameHeaderSize.
    ErrorCode readBaseHeader();
    ErrorCode writeBaseHeader();                      // 6
    std::uint32_t getFirstFrame() const;              // 7
    std::uint32_t getHighWater() const;               // 8
    ErrorCode loadFrameHeader(std::uint32_t offset);  // 9: into the current frame
    // 10 and 12: 28 bytes at offset. Under the lock both go through the pending changes of
    // the commit (a write is only remembered); without it they go to the file.
    ErrorCode readFrameHeaderAt(SquishFrameHeader& record, std::uint32_t offset);
    ErrorCode storeFrameHeader(std::uint32_t offset);  // 11: the current frame
    ErrorCode writeFrameHeaderAt(const SquishFrameHeader& record, std::uint32_t offset);
    // 13: the record's neighbours point past it (the base-header ends are the caller's).
    ErrorCode unlinkFrame(const SquishFrameHeader& record);
    // 14: when offset is not 0, the frame there gets nextFrame := next and record.prevFrame
    // := offset.
    ErrorCode linkFrameAfter(SquishFrameHeader& record, std::uint32_t offset, std::uint32_t next);
    // 15: under the lock: a free frame longer than length (the shortest such) is taken out
    // of the free chain, length := its frameLength; otherwise length := 0 and offset :=
    // endOfData.
    void findFreeFrame(std::uint32_t& length, std::uint32_t& offset);
    std::uint32_t getNextFrame() const;                      // 16
    ErrorCode readMessageHeader(std::uint32_t offset);       // 17
    ErrorCode writeMessageHeader(std::uint32_t offset);      // 18
    ErrorCode writeMessageText(std::uint32_t offset);        // 19
    static std::uint32_t squishHash(std::string_view name);  // 20
    ErrorCode readMessageText(std::uint32_t offset);         // 21
    void resetTextPos();                                     // 22
    ErrorCode loadIndex();                                   // 23: the whole index file
    ErrorCode saveIndex();                                   // 24
    std::int32_t getFrameOffset();                           // 25: -1 outside the index
    std::uint32_t getNameHash();                             // 26
    void setAttribute(bool on, std::uint32_t mask);          // 27
    void loadFreeList();                                     // 28
    std::uint32_t getMaxUid();                               // 29

    // The error of the last failed transfer or the damage last found (none at first).
    ErrorCode getLastError() const override { return lastError; }

    // --- beyond the fixed table ---
    // The last error (cleared by openBase, createBase and writeMessage) and the file of the
    // base it concerns: the missing file, the data file whose lock was held, the file whose
    // transfer failed or that holds the damage.
    BaseFailure lastFailure() const override;
    // Read-only: the base header against the file, both frame chains (marks, types, back
    // links, ends, overlaps, endOfData), the message count against the chain and the index,
    // the index in chain order with ascending UIDs below nextUid. One line a fault, naming the
    // file. Records past the count are no fault (an interrupted writer leaves them, and the
    // next writer removes them). fileNotOpen when the base is not open; the error of a read
    // that fails.
    ErrorCode checkBase(std::vector<std::string>& faults) override;
    // The data, index and last-read files that exist.
    std::vector<std::string> baseFiles() override;
    // Group commit (msgbase/message_base.h). A batched writeMessage writes its frame whole
    // and keeps every other change (links, free-chain neighbours, trims, index entries, the
    // base header) in memory; commitBatch writes them in the single post's order.
    bool setBatchedCommits(bool on) override;
    std::size_t batchedMessages() const override { return batch ? batch->messages : 0; }
    ErrorCode commitBatch() override;
    // The base header as this object last read or changed it.
    const SquishBaseHeader& getBaseHeader() const { return header; }
    // The base header's limits (maxMessages, skipCount, keepDays) and its high-water mark,
    // as of openBase or the last lockBase.
    std::vector<BaseFact> baseFacts() override;
    // Entries of the in-memory index (loaded on first use).
    const std::vector<SquishIndexEntry>& getIndex() {
        (void)readableCount();
        return index;
    }

  private:
    struct PendingFrame {
        SquishFrameHeader before;  // as on disk (meaningless for a frame appended at the end)
        SquishFrameHeader after;
        bool onDisk = true;  // false: the new frame at endOfData
    };
    struct FreeSlot {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    enum class FileKind { data, index, lastRead };
    // The pending batch: one checkpoint for all its messages, taken with the lock.
    struct PendingBatch {
        // Declared, not defaulted: clang asks whether std::optional<PendingBatch> can make
        // one before the member initialisers below are read, and a defaulted constructor
        // then counts as missing.
        PendingBatch() {}
        AppendCheckpoint checkpoint;
        std::size_t messages = 0;
        // A message that threw could not be taken back from memory (its free frame header
        // neither written back nor remembered): nothing joins the batch, and commitBatch
        // undoes it whole.
        bool failed = false;
    };
    // What a batched writeMessage changes in memory, put back when it fails; frames through
    // frameJournal.
    struct BatchUndo {
        SquishBaseHeader header;
        bool freeListLoaded = false;
        std::vector<FreeSlot> freeCache;
        bool indexLoaded = false;
        std::vector<SquishIndexEntry> index;
        std::size_t indexDirtyFrom = 0;
        std::vector<SquishIndexEntry> appendedEntries;  // a load of the index moves them
        std::int64_t sessionDataSize = 0;
        std::optional<std::uint32_t> linkOffset;
    };
    // How far a writeMessage under the lock got, for the roll-back when it throws: whether
    // it began the batch, the batch as it was before it, and its frame once the frame's
    // write may have begun (with the free frame header that write goes over).
    struct WriteProgress {
        bool beganBatch = false;
        std::optional<BatchUndo> undo;
        bool undone = false;
        std::uint32_t frameAt = 0;
        std::optional<SquishFrameHeader> overwritten;
    };

    std::string fileName(FileKind kind);
    std::int64_t dataSize() const;
    std::size_t readableCount();
    const SquishIndexEntry* currentEntry();
    // Keeps a failure (none changes nothing) in the last-error word with its file; record
    // also returns it, for a caller that passes it on.
    void note(ErrorCode e, FileKind kind = FileKind::data);
    ErrorCode record(ErrorCode e);
    ErrorCode record(ErrorCode e, FileKind kind);
    void clearFailure();
    bool isReadOnly() const { return access == BaseAccess::readOnly; }
    OpenMode openMode() const {
        return isReadOnly() ? OpenMode::readOnlyDenyNone : OpenMode::readWriteDenyNone;
    }
    bool frameFits(std::uint32_t offset, std::uint64_t bodyLength, std::int64_t size) const;
    Result<SquishFrameHeader> loadValidFrame(std::uint32_t offset, std::uint16_t type);
    Result<SquishFrameHeader*> modifyFrame(std::uint32_t offset);
    ErrorCode writeRaw(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    ErrorCode checkBeforeWrite();
    ErrorCode readIndexTail();
    ErrorCode ensureIndex();
    const SquishIndexEntry* lastCountedEntry() const;
    bool trimWanted(std::int32_t messageCount) const;
    ErrorCode removeAt(std::size_t position, bool& changed);
    ErrorCode removeMessageByUid(std::uint32_t uid);
    void trimToMaximum();
    ErrorCode trimBase();
    // Forgets the session's view of the base (pending frames, index, free-frame cache).
    void clearSessionState() noexcept;
    void startSession();
    Result<SquishFrameHeader> readFrameFromDisk(std::uint32_t offset);
    void markIndexDirty(std::size_t from);
    ErrorCode commitChanges();
    ErrorCode commitChangesWith(AppendCheckpoint& checkpoint);
    ErrorCode writeUnderLock(bool tookLock, WriteProgress& progress);
    void recoverFromThrow(bool tookLock, WriteProgress& progress) noexcept;
    ErrorCode writeBatchedFrame(std::uint32_t offset);
    BatchUndo batchUndo() const;
    // Allocates nothing (it runs while an exception passes): the in-memory state comes
    // back from undo by moves, the frames from the journal in place.
    void undoBatchedMessage(BatchUndo& undo, std::uint32_t frameAt,
                            std::optional<SquishFrameHeader> overwritten) noexcept;
    void discardBatch() noexcept;
    // abandonChanges when it can be had; when it throws, what the session keeps in memory
    // is dropped so that the next lock or seek reads it afresh.
    void forgetSession() noexcept;
    ErrorCode writeNewFrame(std::uint32_t offset, const SquishFrameHeader& frame);
    ErrorCode repairStaleHeader();
    void repairFreeChain(std::uint32_t lastGood);
    std::uint32_t frameEnd(std::uint32_t offset);
    void abandonChanges();
    void releaseLock();
    void clearMessage();

    std::string basePath;
    std::optional<NameCase> nameCase;
    ErrorCode lastError = ErrorCode::none;
    std::string lastErrorFile;
    int lastErrorCause = 0;  // the errno behind lastError, taken when it was noted
    DosFile dataFile;
    DosFile indexFile;
    std::array<std::uint8_t, squish::maxHeaderLength> headerBuffer{};
    SquishBaseHeader header;
    std::uint16_t headerLength = squish::defaultHeaderLength;
    std::uint16_t frameHeaderSize = squish::defaultFrameHeaderSize;
    bool dataOpen = false;
    bool indexOpen = false;
    // index holds the whole index file (with the session's changes under the lock). A lock
    // session starts without it and loads it only when something needs more than the tail.
    bool indexLoaded = false;
    std::vector<SquishIndexEntry> index;
    std::int64_t indexFileRecords = 0;  // records in the index file as last seen
    std::uint64_t indexFileBytes = 0;   // its size under the lock, a part record included

    // Lock session.
    std::optional<RangeLock> lock;
    std::array<std::uint8_t, squish::maxHeaderLength> diskHeader{};
    std::map<std::uint32_t, PendingFrame> pendingFrames;
    std::optional<std::uint32_t> newFrameOffset;
    std::vector<std::uint8_t> newFrameBody;   // message header of the new frame (text: spool)
    std::optional<std::uint32_t> linkOffset;  // the previous last frame: written last
    std::size_t indexDirtyFrom = noDirtyEntry;
    std::size_t sessionIndexCount = 0;  // counted entries on disk: min(messageCount, records)
    std::optional<SquishIndexEntry> lastIndexEntry;  // entry sessionIndexCount - 1 on disk
    std::vector<SquishIndexEntry> appendedEntries;   // appends made without the index
    std::int64_t sessionDataSize = 0;
    static constexpr std::size_t noDirtyEntry = static_cast<std::size_t>(-1);

    // Group commit.
    bool batchedCommits = false;
    std::optional<PendingBatch> batch;
    bool committingBatch = false;
    // Frames before a batched message changed them (nullopt: not pending), newest last.
    std::vector<std::pair<std::uint32_t, std::optional<PendingFrame>>> frameJournal;
    bool journalFrames = false;
    std::optional<std::uint32_t> batchedUid;  // the pending message last written

    // Free-frame cache, filled once per lock.
    bool freeListLoaded = false;
    std::vector<FreeSlot> freeCache;

    // The message being built or read.
    SquishFrameHeader currentFrame;
    SquishMsgHeader messageHeader;
    TextSpool spool{squish::maxTextBytes};  // the text being built
    std::string textBuffer;     // while reading: the frame's control area and text
    std::uint32_t textPos = 0;  // while reading: 1-based position of the next character
    bool textEnd = false;
    std::string dateText;
    std::string timeText;
    std::size_t position = 0;  // 1-based position in the index; 0 before the first entry
    std::uint32_t currentFrameOffset = 0;
    std::uint32_t currentUid = 0;
    bool haveCurrent = false;
    std::string searchName1;
    std::string searchName2;
    std::uint32_t searchHash1 = 0;
    std::uint32_t searchHash2 = 0;
};

}  // namespace quillon
