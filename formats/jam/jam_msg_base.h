// JamMsgBase: the MessageBase of a JAM base (files P.JHR, P.JDT, P.JDX and P.JLR): creating
// and opening it, appending messages under the base lock, reading, scanning, deleting and
// the per-user last-read records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/jam/jam_file_names.h"
#include "formats/jam/jam_index_window.h"
#include "formats/jam/jam_records.h"
#include "formats/jam/jam_subfields.h"
#include "formats/jam/jam_text_cursor.h"
#include "msgbase/message_base.h"
#include "support/append_checkpoint.h"
#include "support/dos_file.h"
#include "support/range_lock.h"
#include "support/text_spool.h"

namespace quillon {

// Locking: byte 0 of the .JHR file is the base lock, taken with an fcntl region lock that
// other JAM programs honour. lockBase/unlockBase nest; the outermost lockBase takes the byte
// (waiting up to the lock retries, about 15 s) and re-reads the base header,
// because another program may have added messages since, and the file sizes are read afresh
// under it; the outermost unlockBase writes the base header back and releases the byte.
// writeMessage, rewriteHeader and deleteMessage hold the lock while they change files, one
// message at a time (or one batch, with group commit on), so an open base takes any number of
// messages while other programs write between them. Reading takes no lock.
//
// Writing order of one message (docs/jam.md): text and header appended and the base header
// with the counts written, all synced; then the index entry, the commit point, synced. A
// failure before the end puts every file back as it was.
//
// Errors of operations without a result stay in the last-error word (getLastError); the error
// with the file it concerns in lastFailure.
class JamMsgBase final : public MessageBase {
  public:
    JamMsgBase();
    ~JamMsgBase() override;

    // Lifecycle and the base header.
    void destroy() override;
    // The base path P (the area identifier without its letter), kept whole as typed.
    void setBasePath(std::string_view path) override;
    // Opens the three files (deny-none; read-only under BaseAccess::readOnly, which changes
    // nothing on disk) and reads the base header: fileNotFound when one is missing, shortRead
    // when the header file is shorter than its base header, jamDamagedBase when it lacks the
    // signature. Files opened before a failure stay open.
    ErrorCode openBase() override;
    // Closes the three files, each even after a failure; the first error.
    ErrorCode closeBase() override;
    // Creates the empty base: P.JDT, P.JDX and P.JLR empty (each created exclusively, never
    // through a link; one left empty by an earlier, interrupted create is taken as it is),
    // then P.JHR with its base header, synced with its directory. fileExists, and nothing
    // changed, when P.JHR exists already. Does not open the base. The limits are ignored.
    ErrorCode createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) override;
    bool baseExists() override;
    bool lockBase() override;
    bool unlockBase() override;
    // (index entries) + base message number - 1; 0 for a new base. Entries that cannot name a
    // header (more than the header file has room for) do not count.
    std::int32_t getHighMsgNum() override;
    // As of openBase or the last lockBase.
    std::int32_t getActiveCount() override;
    std::uint16_t getBoardNum() override { return 0; }

    // Building a message.
    void beginNewMessage() override;
    void setDestAddress(const FidoAddress& address) override;
    void setOrigAddress(const FidoAddress& address) override;
    void setFromName(std::string_view name) override;    // cut to 65
    void setToName(std::string_view name) override;      // cut to 65
    void setSubject(std::string_view subject) override;  // cut to 100
    void setCost(std::uint16_t cost) override;
    void setReplyTo(std::int32_t msgNum) override;
    void setSeeAlso(std::int32_t msgNum) override;
    void setNextSeeAlso(std::int32_t msgNum) override;
    void setDate(std::string_view date) override;  // MM-DD-YY
    void setTime(std::string_view time) override;  // HH:MM kept
    void setLocal(bool value) override;
    void setReceived(bool value) override;
    void setPrivate(bool value) override;
    void setCrash(bool value) override;
    void setKillSent(bool value) override;
    void setSent(bool value) override;
    void setFileAttach(bool value) override;
    void setReceiptRequest(bool value) override;
    void setAuditRequest(bool value) override;
    void setFileRequest(bool value) override;
    void setMailType(MailType type) override;
    void appendText(std::string_view text) override;
    void appendChar(char ch) override;
    void appendLine(std::string_view text) override;
    // Stores the control line as a header subfield; it never becomes text.
    void appendKludge(std::string_view text) override;
    // Appends text, header and index entry and raises the counters, under the lock, in the
    // order above; returns once all of it is on stable storage (no sync under
    // SyncPolicy::unsafeNoSync). A text that ends inside a line gets CR LF. accessDenied when
    // the lock is not obtained (the lock's own error in lastFailure) or the base is open
    // read-only; jamSubfieldsTooLarge for subfields beyond 64 KiB; jamBaseFull past the
    // offsets' fields or for a text of 2 GiB; otherwise the first I/O error, after which the
    // files are put back as they were before the write. Nothing is written before the lock.
    ErrorCode writeMessage() override;

    // Group commit (MessageBase::setBatchedCommits). The first writeMessage of a batch takes
    // the lock and reads what a single post reads under it (base header, file sizes, the last
    // index entry); every message of the batch then appends its text and header at ends kept
    // in memory, with no other call. commitBatch writes the base header with the batch's
    // counts, syncs P.JDT and P.JHR once, writes every index entry of the batch in one write
    // (the commit point of all of them), syncs P.JDX (deferred like a single post's last
    // sync) and releases the lock. A message that fails is cut off the files alone; a
    // commitBatch that fails, closeBase, openBase and destroy put the base back as it was
    // before the batch.
    bool setBatchedCommits(bool on) override;
    std::size_t batchedMessages() const override;
    ErrorCode commitBatch() override;

    // Cursor over message numbers.
    void seekFirst(std::int32_t msgNum) override;
    void seekNext() override;
    void seekPrior() override;
    bool seekFound() override;
    void seekFirstTo(std::string_view name, std::string_view secondName) override;
    void seekNextTo() override;
    bool seekToFound() override;
    // The number stored in the loaded header.
    std::int32_t getPosition() override;
    // Makes msgNum the current message number.
    void setPosition(std::int32_t msgNum) override;

    // Reading the current message. A header that is damaged (offset outside the file, wrong
    // signature, subfields that do not fit) reads as an empty message, jamDamagedBase in the
    // last-error word.
    void readHeader() override;
    void rewindText() override;
    char readChar() override;
    bool atTextEnd() override;
    std::int32_t getTextPos() override;
    void setTextPos(std::int32_t position) override;
    std::string getFromName() override { return fromName; }
    std::string getToName() override { return toName; }
    std::string getSubject() override { return subject; }
    std::uint16_t getCost() override;
    std::string getDate() override { return dateText; }
    std::string getTime() override { return timeText; }
    std::int32_t getReplyTo() override;
    std::int32_t getSeeAlso() override;
    std::int32_t getNextSeeAlso() override;
    std::int32_t getMsgNum() override;
    void getOrigAddress(FidoAddress& address) override { address = origAddress; }
    void getDestAddress(FidoAddress& address) override { address = destAddress; }
    bool isLocal() override { return hasAttribute(JamAttr::local); }
    bool isCrash() override { return hasAttribute(JamAttr::crash); }
    bool isKillSent() override { return hasAttribute(JamAttr::killSent); }
    bool isSent() override { return hasAttribute(JamAttr::sent); }
    bool isFileAttach() override { return hasAttribute(JamAttr::fileAttach); }
    bool isReceiptRequest() override { return hasAttribute(JamAttr::receiptRequest); }
    bool isAuditRequest() override { return hasAttribute(JamAttr::auditRequest); }
    bool isReceipt() override { return false; }
    bool isFileRequest() override { return hasAttribute(JamAttr::fileRequest); }
    bool isReceived() override { return hasAttribute(JamAttr::received); }
    bool isPrivate() override { return hasAttribute(JamAttr::privateMsg); }
    bool isDeleted() override { return hasAttribute(JamAttr::deleted); }
    // JAM keeps no export mark of its own: a message waits for the tosser when it is echomail
    // or netmail written here (local) and not yet sent, which is what tossers scan for.
    bool isEchoPending() override {
        return hasAttribute(JamAttr::local) && !hasAttribute(JamAttr::sent) &&
               (hasAttribute(JamAttr::typeEcho) || hasAttribute(JamAttr::typeNet));
    }

    // Changing a loaded message, under the lock. Both act on the message readHeader loaded
    // last (nothing happens, invalidFunction, without one).
    // Writes the 76 fixed bytes of the loaded header back where they were read from.
    void rewriteHeader() override;
    // Sets the deleted bit in the stored header, empties the index entry's recipient CRC and
    // lowers the active count.
    void deleteMessage() override;

    // Last-read records of P.JLR, looked up by user key. A missing file reads as 0 and is
    // not created by setLastRead.
    std::int32_t getLastRead(std::int32_t user) override;
    void setLastRead(std::int32_t user, std::int32_t msgNum) override;

    // The last-error word: none, or the error of the last failed operation that records it.
    ErrorCode getLastError() const override { return lastError; }

    // The error of the last failed openBase, createBase, writeMessage, readHeader,
    // rewriteHeader or deleteMessage, with the file it concerns (the missing file; the header
    // file when its lock was held elsewhere; the file a damaged message was read from). Such
    // a failure also sets the last-error word.
    BaseFailure lastFailure() const override { return failure; }
    // Read-only check of the open base (jam_check.cc): base header, every index entry against
    // its header and text, headers listed twice, overlapping texts, the active count.
    ErrorCode checkBase(std::vector<std::string>& faults) override;
    // The existing files of the base: .JHR, .JDT, .JDX, .JLR.
    std::vector<std::string> baseFiles() override;
    // The base header's creation time (createdTime), modification counter (modCounter) and
    // the number of its first index entry (baseMsgNum), as of openBase or the last lockBase.
    std::vector<BaseFact> baseFacts() override;

  private:
    // What this object's last writeMessage left: the modification counter it wrote and the
    // end of the header file after its header.
    struct WrittenTail {
        std::uint32_t modCounter = 0;
        std::uint64_t headerEnd = 0;
    };
    struct LoadedMessage {
        std::int64_t entry = 0;          // index entry number
        std::uint32_t headerOffset = 0;  // where its header was read from
    };

    bool hasAttribute(std::uint32_t bit) const;
    void setAttribute(std::uint32_t bit, bool value);
    std::uint32_t headerField(std::size_t offset) const;
    void setHeaderField(std::size_t offset, std::uint32_t value);

    // The base header copy.
    ErrorCode readBaseHeader();
    std::uint32_t baseMsgNum() const;
    // Index entries that can name a header: the .JDX size in entries, but no more than the
    // .JHR has room for, so that a huge (sparse) index costs nothing to read.
    std::int64_t indexEntries() const;
    std::int64_t highMsgNum() const { return indexEntries() + baseMsgNum() - 1; }
    // Under the lock, before an append into a base of the given index entries: corrects the
    // active count a write stopped before its index entries left (jam_write.cc); sets the
    // copy dirty when it changed it.
    ErrorCode correctActiveCount(std::uint64_t entries, bool afterStoppedWrite);
    // The walk over the index that checkBase makes and the recount of correctActiveCount:
    // every entry (no more than P.JHR has room for; entry 0 is message firstMsgNum) against
    // the header it names. active counts the entries that name a sound header without the
    // deleted bit; with faults set, every fault is noted there and the texts' ranges are
    // kept for the overlap check.
    struct TextRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::int64_t msgNum = 0;
    };
    struct IndexWalk {
        std::vector<std::string>* faults = nullptr;
        std::uint64_t active = 0;
        std::vector<TextRange> texts;
    };
    ErrorCode walkIndex(std::uint32_t firstMsgNum, IndexWalk& walk);
    ErrorCode fail(ErrorCode code, const std::string& file);

    // writeMessage's steps.
    JamSubfieldArea finalSubfields() const;
    ErrorCode appendMessage(const JamSubfieldArea& subfields);
    // Where the next message goes, read under the lock: the checkpoint tracks the text and
    // header files (with the base header and any reused header bytes saved).
    struct AppendPlace {
        std::uint64_t textAt = 0;
        std::uint64_t headerSize = 0;  // of the header file
        std::uint64_t headerAt = 0;
        std::uint64_t entry = 0;  // index entry number
    };
    ErrorCode planAppend(AppendCheckpoint& checkpoint, AppendPlace& place);
    // The limits of the offsets, then the header fields of a message at those places: its
    // header record with subfields and its index entry.
    ErrorCode buildRecords(const JamSubfieldArea& subfields, std::uint64_t textAt,
                           std::uint64_t headerAt, std::uint64_t entry,
                           std::vector<std::uint8_t>& record,
                           std::array<std::uint8_t, JamIndexLayout::sizeBytes>& indexRecord);
    // The base header copy with messages more active and modifications.
    JamBaseHeader countedHeader(std::uint32_t messages) const;
    // The end of an append, one message or a batch, once their texts and headers are written
    // (up to headerEnd): the counted base header, the barrier of the text and header files,
    // the index entries from firstEntry on (the commit point), the last sync. On success the
    // object takes the counted header as the base's; on failure the caller undoes the
    // checkpoint.
    ErrorCode commitAppend(AppendCheckpoint& checkpoint, const JamBaseHeader& counted,
                           std::uint64_t firstEntry, std::span<const std::uint8_t> entries,
                           std::uint64_t headerEnd);

    // The pending batch of a group commit.
    struct PendingBatch {
        // Declared, not defaulted: clang asks whether std::optional<PendingBatch> can make
        // one before the member initialisers below are read, and a defaulted constructor
        // then counts as missing.
        PendingBatch() {}
        AppendCheckpoint checkpoint;  // the files as they were when the batch began
        std::uint64_t textEnd = 0;    // where the next message's text and header go
        std::uint64_t headerEnd = 0;
        std::uint64_t firstEntry = 0;
        std::vector<std::uint8_t> indexRecords;  // the entries, in order
        std::uint32_t messages = 0;
        bool cutPending = false;  // a failed message's bytes may lie past the ends
    };
    ErrorCode writeBatchedMessage(const JamSubfieldArea& subfields);
    // Puts the files back as they were before the batch and releases the lock.
    void abandonBatch();
    // Under the lock: where the next header goes. Normally the end of the header file; the end
    // of the last indexed header when only what a stopped write left lies after it (bytes that
    // are no header, or a header numbered for a slot not yet indexed), so that it is reused.
    Result<std::uint64_t> headerAppendOffset(std::uint64_t headerSize, std::uint64_t entries);

    // Reading helpers.
    enum class Slot { message, empty, failed };
    Slot classifySlot(std::int64_t msgNum);
    // The entry of msgNum through the window; found is false when the index has none.
    ErrorCode loadEntry(std::int64_t msgNum, std::int64_t lookBehind, JamIndexEntry& entry,
                        bool& found);
    ErrorCode readFixedHeader(std::uint32_t offset, JamMsgHeader& fixed);
    ErrorCode readMsgHeader(std::uint32_t offset, JamMsgHeader& fixed,
                            std::vector<std::uint8_t>& subfields);
    bool recipientMatches(const JamIndexEntry& entry);
    // Under the lock: the loaded message's header is still the one on disk.
    ErrorCode checkLoadedStillThere();
    // rewriteHeader's and deleteMessage's first and last steps (jam_read.cc).
    bool changeAllowed();
    void finishChange(ErrorCode e, const DosFile& failedFile);
    void clearLoaded();

    // Base and files.
    std::string basePath;
    DosFile headerFile;
    DosFile textFile;
    DosFile indexFile;
    JamBaseHeader baseHeader{};
    int lockDepth = 0;
    std::optional<RangeLock> baseLock;
    bool baseHeaderDirty = false;  // the copy differs from what the file holds
    ErrorCode lastError = ErrorCode::none;
    BaseFailure failure;
    BaseAccess openedAccess = BaseAccess::readWrite;
    std::optional<WrittenTail> lastWrite;
    bool batchedCommits = false;
    // After the files: the destructor undoes a pending batch while they are still open.
    std::optional<PendingBatch> batch;

    // The message being built, or the one loaded by readHeader: the fixed header (the
    // attribute setters and getters work on it in both cases), names and addresses.
    JamMsgHeader header{};
    JamSubfieldArea controlSubfields;  // from appendKludge, in call order
    TextSpool text;
    FidoAddress destAddress;
    FidoAddress origAddress;
    std::string fromName;
    std::string toName;
    std::string subject;
    std::string dateText;
    std::string timeText;
    MailType mailType = MailType::local;

    // Reading.
    std::int64_t currentMsgNum = 0;
    std::string searchName;
    std::string secondSearchName;
    std::uint32_t searchCrc = jamNoCrc;
    std::uint32_t secondSearchCrc = jamNoCrc;
    JamIndexWindow indexWindow;
    std::optional<LoadedMessage> loaded;
    JamTextCursor cursor;
};

}  // namespace quillon
