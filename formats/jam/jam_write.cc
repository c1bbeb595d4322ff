// JamMsgBase, writing: building a message and appending it to the base under the lock.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "formats/jam/jam_control_line.h"
#include "formats/jam/jam_crc.h"
#include "formats/jam/jam_msg_base.h"
#include "formats/jam/jam_time.h"
#include "platform/file_handle.h"
#include "support/append_checkpoint.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/date_text.h"
#include "support/dos_time.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

constexpr std::size_t nameMaxLength = 65;
constexpr std::size_t subjectMaxLength = 100;
constexpr std::size_t dateTextLength = 8;  // MM-DD-YY
constexpr std::size_t timeTextLength = 5;  // HH:MM
constexpr std::uint32_t mailTypeBits = JamAttr::typeLocal | JamAttr::typeEcho | JamAttr::typeNet;

std::string cut(std::string_view s, std::size_t maxLength) {
    return std::string(s.substr(0, maxLength));
}

std::uint32_t mailTypeBit(MailType type) {
    switch (type) {
        case MailType::local:
            return JamAttr::typeLocal;
        case MailType::echo:
            return JamAttr::typeEcho;
        case MailType::net:
            return JamAttr::typeNet;
    }
    return 0;
}

}  // namespace

void JamMsgBase::beginNewMessage() {
    text.clear();
    controlSubfields.clear();
    header.fill(0);
    setHeaderField(JamMsgHeaderLayout::msgIdCrc, jamNoCrc);
    setHeaderField(JamMsgHeaderLayout::replyCrc, jamNoCrc);
    setHeaderField(JamMsgHeaderLayout::passwordCrc, jamNoCrc);
    toName.clear();
    fromName.clear();
    subject.clear();
    destAddress = {};
    origAddress = {};
    const std::uint32_t now = nowPacked();
    dateText = formatDate(now);
    timeText = cut(formatTime(now), timeTextLength);
    loaded.reset();
    // A flag left by reading would make writeMessage end an empty text with CR LF.
    wrapFlag = false;
}

void JamMsgBase::setDestAddress(const FidoAddress& address) { destAddress = address; }
void JamMsgBase::setOrigAddress(const FidoAddress& address) { origAddress = address; }
void JamMsgBase::setFromName(std::string_view name) { fromName = cut(name, nameMaxLength); }
void JamMsgBase::setToName(std::string_view name) { toName = cut(name, nameMaxLength); }
void JamMsgBase::setSubject(std::string_view s) { subject = cut(s, subjectMaxLength); }
void JamMsgBase::setDate(std::string_view date) { dateText = cut(date, dateTextLength); }
void JamMsgBase::setTime(std::string_view time) { timeText = cut(time, timeTextLength); }
void JamMsgBase::setMailType(MailType type) { mailType = type; }

// The flag says whether the text so far ends inside a line; an LF leaves it as it was.
void JamMsgBase::appendChar(char ch) {
    if (ch == carriageReturn) {
        wrapFlag = false;
    } else if (ch != lineFeed) {
        wrapFlag = true;
    }
    text.append(ch);
}

void JamMsgBase::appendText(std::string_view s) {
    for (const char ch : s) appendChar(ch);
}

void JamMsgBase::appendLine(std::string_view s) {
    appendText(s);
    appendChar(carriageReturn);
}

void JamMsgBase::appendKludge(std::string_view line) {
    std::optional<JamControlSubfield> subfield = controlLineSubfield(line);
    if (!subfield) return;
    if (subfield->id == JamSubfieldId::msgId) {
        setHeaderField(JamMsgHeaderLayout::msgIdCrc, jamCrc(subfield->value));
    } else if (subfield->id == JamSubfieldId::replyId) {
        setHeaderField(JamMsgHeaderLayout::replyCrc, jamCrc(subfield->value));
    }
    controlSubfields.add(subfield->id, subfield->value);
}

// Control lines first, in call order, then the names, subject and addresses.
JamSubfieldArea JamMsgBase::finalSubfields() const {
    JamSubfieldArea all;
    all.append(controlSubfields);
    if (!toName.empty()) all.add(JamSubfieldId::receiverName, toName);
    if (!fromName.empty()) all.add(JamSubfieldId::senderName, fromName);
    if (!subject.empty()) {
        all.add(hasAttribute(JamAttr::fileRequest) ? JamSubfieldId::enclosedFreq
                                                   : JamSubfieldId::subject,
                subject);
    }
    if (!destAddress.isEmpty()) all.add(JamSubfieldId::destAddress, formatAddress(destAddress));
    if (!origAddress.isEmpty()) all.add(JamSubfieldId::origAddress, formatAddress(origAddress));
    return all;
}

ErrorCode JamMsgBase::writeMessage() {
    if (wrapFlag) {
        appendChar(carriageReturn);
        appendChar(lineFeed);
    }
    std::copy(jamSignature.begin(), jamSignature.end(),
              header.begin() + JamMsgHeaderLayout::signature);
    putLe16(header, JamMsgHeaderLayout::revision, jamHeaderRevision);
    setHeaderField(
        JamMsgHeaderLayout::attributes,
        (headerField(JamMsgHeaderLayout::attributes) & ~mailTypeBits) | mailTypeBit(mailType));
    setHeaderField(JamMsgHeaderLayout::dateProcessed,
                   static_cast<std::uint32_t>(packedToUnix(nowPacked())));
    setHeaderField(JamMsgHeaderLayout::dateWritten, jamTimeFromTexts(dateText, timeText));

    // Refused before anything is locked or written.
    failure = {};
    if (openedAccess == BaseAccess::readOnly) {
        return fail(ErrorCode::accessDenied, headerFile.name());
    }
    const JamSubfieldArea subfields = finalSubfields();
    if (subfields.isOverfull()) return fail(jamSubfieldsTooLarge, {});
    if (text.error() != ErrorCode::none) return fail(text.error(), {});
    if (text.size() > jamMaxTextBytes) return fail(jamBaseFull, textFile.name());

    if (batchedCommits) return writeBatchedMessage(subfields);
    if (!lockBase()) {
        // The driver's console line says "access denied" as it always has; the lock's own
        // error (held elsewhere: lockViolation) stays in lastFailure.
        (void)fail(lastError, headerFile.name());
        return ErrorCode::accessDenied;
    }
    const ErrorCode result = appendMessage(subfields);
    (void)unlockBase();  // the header is already on disk; a failed unlock changes nothing
    return result;
}

// Under the lock. Text, header and the base header with the counts first, synced; then the
// index entry, which makes the message visible (a reader that takes no lock, as the NNTP
// gateway, meets an entry only once the header and text it names are whole on disk), synced.
// Three syncs: the text and header files once each (settled), the index once. A crash
// before the index entry leaves bytes past the ends of the .JDT and .JHR files that nothing
// names, which the next writer reuses or appends after, and perhaps a count one too high,
// which that writer corrects (correctActiveCount); a crash after it, the message whole. On
// any failure the checkpoint puts the files back, so the base is exactly as it was.
ErrorCode JamMsgBase::appendMessage(const JamSubfieldArea& subfields) {
    AppendCheckpoint checkpoint;
    AppendPlace place;
    if (const ErrorCode e = planAppend(checkpoint, place); e != ErrorCode::none) return e;
    std::vector<std::uint8_t> record;
    std::array<std::uint8_t, JamIndexLayout::sizeBytes> indexRecord{};
    if (const ErrorCode e =
            buildRecords(subfields, place.textAt, place.headerAt, place.entry, record, indexRecord);
        e != ErrorCode::none) {
        return e;
    }
    const JamBaseHeader counted = countedHeader(1);

    // The file of the step that failed goes into the failure (none for the commit, which
    // writes them all).
    std::string failedFile = textFile.name();
    ErrorCode e = text.copyTo(textFile, place.textAt);
    if (e == ErrorCode::none) {
        failedFile = headerFile.name();
        e = writeBlockAt(headerFile, static_cast<std::int64_t>(place.headerAt), record);
    }
    if (e == ErrorCode::none && place.headerAt + record.size() < place.headerSize) {
        e = platform::truncateTo(headerFile.platformHandle(), place.headerAt + record.size());
    }
    if (e == ErrorCode::none) {
        failedFile.clear();
        e = commitAppend(checkpoint, counted, place.entry, indexRecord,
                         place.headerAt + record.size());
    }
    if (e != ErrorCode::none) {
        // The failure is taken before the rollback, whose calls must not stand in for the
        // cause; one the commit noted with its file stays.
        if (!failedFile.empty() || !failure.isFailure()) (void)fail(e, failedFile);
        (void)checkpoint.rollBack();  // commit() has rolled back already when its sync failed
        return e;
    }
    return ErrorCode::none;
}

ErrorCode JamMsgBase::planAppend(AppendCheckpoint& checkpoint, AppendPlace& place) {
    ErrorCode e = checkpoint.track(textFile);
    if (e == ErrorCode::none) {
        // The copy is what the file holds unless a count correction changed it.
        e = baseHeaderDirty ? checkpoint.saveRegion(headerFile, 0, JamBaseHeaderLayout::sizeBytes)
                            : checkpoint.saveRegion(headerFile, 0, baseHeader);
    }
    const Result<std::uint64_t> indexSize = platform::sizeOf(indexFile.platformHandle());
    if (e == ErrorCode::none && !indexSize) e = indexSize.error();
    if (e != ErrorCode::none) return fail(e, {});
    place.textAt = checkpoint.sizeBefore(textFile);
    place.headerSize = checkpoint.sizeBefore(headerFile);
    // A partial entry at the end of a damaged index is overwritten, so that entry k stays at
    // byte 8k.
    place.entry = *indexSize / JamIndexLayout::sizeBytes;
    const Result<std::uint64_t> reuseAt = headerAppendOffset(place.headerSize, place.entry);
    if (!reuseAt) return fail(reuseAt.error(), headerFile.name());
    place.headerAt = *reuseAt;
    const bool afterStoppedWrite = place.headerAt < place.headerSize;
    if (afterStoppedWrite) {
        // What a stopped write left is kept for a rollback, then replaced.
        e = checkpoint.saveRegion(headerFile, place.headerAt,
                                  static_cast<std::size_t>(place.headerSize - place.headerAt));
        if (e != ErrorCode::none) return fail(e, headerFile.name());
    }
    // After the base header is saved: the checkpoint keeps it as the file holds it.
    e = correctActiveCount(place.entry, afterStoppedWrite);
    if (e != ErrorCode::none) return fail(e, headerFile.name());
    return ErrorCode::none;
}

// The base header is written before the index entries that commit its messages, so a write
// stopped between the two (a kill, a power cut) leaves a count too high by the messages whose
// entries are missing. Such a write also leaves its headers after the last indexed one, and
// the next writer, which reuses those bytes, takes the count afresh from the index, as
// checkBase counts (one walk over the index, only then). On the normal path the cost is
// constant: a count above the number of index entries (a power cut kept the base header but
// not the headers) comes down to that number. Any other wrong count stays as found, for
// checkBase to report. Only the active count changes; the copy goes back at the append (or
// at unlockBase when the append fails: the corrected count holds for the base as it was).
ErrorCode JamMsgBase::correctActiveCount(std::uint64_t entries, bool afterStoppedWrite) {
    const std::uint64_t found = getLe32(baseHeader, JamBaseHeaderLayout::activeMsgs);
    std::uint64_t active = std::min(found, entries);
    if (afterStoppedWrite) {
        IndexWalk walk;
        if (const ErrorCode e = walkIndex(baseMsgNum(), walk); e != ErrorCode::none) return e;
        active = walk.active;
    }
    if (active == found) return ErrorCode::none;
    putLe32(baseHeader, JamBaseHeaderLayout::activeMsgs, static_cast<std::uint32_t>(active));
    baseHeaderDirty = true;
    return ErrorCode::none;
}

ErrorCode JamMsgBase::buildRecords(
    const JamSubfieldArea& subfields, std::uint64_t textAt, std::uint64_t headerAt,
    std::uint64_t entry, std::vector<std::uint8_t>& record,
    std::array<std::uint8_t, JamIndexLayout::sizeBytes>& indexRecord) {
    // A header offset with its high bit set names no header; text offsets and message numbers
    // have 32 bits. Index entries beyond what the header file can hold are damage (a sparse
    // index): a message numbered after them would never be listed.
    const std::uint64_t headerBytes = JamMsgHeaderLayout::sizeBytes + subfields.bytes().size();
    if (headerAt + headerBytes > jamNoHeaderBit || textAt + text.size() > 0xFFFFFFFFu ||
        entry + std::uint64_t{baseMsgNum()} >= 0xFFFFFFFFu) {
        return fail(jamBaseFull, {});
    }
    if (entry + 1 >
        (headerAt + headerBytes - JamBaseHeaderLayout::sizeBytes) / JamMsgHeaderLayout::sizeBytes) {
        return fail(jamDamagedBase, indexFile.name());
    }

    setHeaderField(JamMsgHeaderLayout::msgNum,
                   static_cast<std::uint32_t>(entry + std::uint64_t{baseMsgNum()}));
    setHeaderField(JamMsgHeaderLayout::textOffset, static_cast<std::uint32_t>(textAt));
    setHeaderField(JamMsgHeaderLayout::textLength, static_cast<std::uint32_t>(text.size()));
    setHeaderField(JamMsgHeaderLayout::subfieldLength,
                   static_cast<std::uint32_t>(subfields.bytes().size()));

    record.assign(header.begin(), header.end());
    record.insert(record.end(), subfields.bytes().begin(), subfields.bytes().end());
    putLe32(indexRecord, JamIndexLayout::recipientCrc, jamCrc(toName));
    putLe32(indexRecord, JamIndexLayout::headerOffset, static_cast<std::uint32_t>(headerAt));
    return ErrorCode::none;
}

// The copy as read under the lock: every byte but the two counts is carried over as it is.
JamBaseHeader JamMsgBase::countedHeader(std::uint32_t messages) const {
    JamBaseHeader counted = baseHeader;
    putLe32(counted, JamBaseHeaderLayout::activeMsgs,
            getLe32(baseHeader, JamBaseHeaderLayout::activeMsgs) + messages);
    putLe32(counted, JamBaseHeaderLayout::modCounter,
            getLe32(baseHeader, JamBaseHeaderLayout::modCounter) + messages);
    return counted;
}

ErrorCode JamMsgBase::commitAppend(AppendCheckpoint& checkpoint, const JamBaseHeader& counted,
                                   std::uint64_t firstEntry, std::span<const std::uint8_t> entries,
                                   std::uint64_t headerEnd) {
    ErrorCode e = writeBlockAt(headerFile, 0, counted);
    checkpoint.settle(textFile);
    checkpoint.settle(headerFile);
    if (e == ErrorCode::none) e = checkpoint.barrier();
    if (e == ErrorCode::none) e = checkpoint.track(indexFile);
    if (e == ErrorCode::none) {
        e = writeBlockAt(indexFile, static_cast<std::int64_t>(firstEntry), entries);
    }
    if (e == ErrorCode::none) e = checkpoint.commit();
    if (e != ErrorCode::none) return e;
    baseHeader = counted;
    baseHeaderDirty = false;
    lastWrite = WrittenTail{getLe32(counted, JamBaseHeaderLayout::modCounter), headerEnd};
    return ErrorCode::none;
}

// Group commit. Write order of a batch of n messages, under the lock taken by its first:
// each message appends its text to P.JDT and its header to P.JHR where the previous one
// ended; commitBatch then writes the base header (active count and modification counter
// raised by n), syncs P.JDT and P.JHR once (the barrier), writes the n index entries in one
// write (the commit point of all of them), syncs P.JDX and releases the lock. A kill or
// power cut before the entries leaves what a single stopped write leaves (unnamed bytes past
// the ends, perhaps a count n too high); one in the entries' write leaves the first few
// entries, each naming a whole message, and the headers of the others after the last indexed
// one, so the next writer recounts. A message whose write fails is cut off the two files;
// the others stay pending.
bool JamMsgBase::setBatchedCommits(bool on) {
    if (!on && batch) return false;
    batchedCommits = on;
    return true;
}

std::size_t JamMsgBase::batchedMessages() const { return batch ? batch->messages : 0; }

ErrorCode JamMsgBase::writeBatchedMessage(const JamSubfieldArea& subfields) {
    if (!batch) {
        if (!lockBase()) {
            (void)fail(lastError, headerFile.name());  // as writeMessage: lastFailure keeps it
            return ErrorCode::accessDenied;
        }
        batch.emplace();
        AppendPlace place;
        if (const ErrorCode e = planAppend(batch->checkpoint, place); e != ErrorCode::none) {
            abandonBatch();
            return e;
        }
        batch->textEnd = place.textAt;
        batch->headerEnd = place.headerAt;
        batch->firstEntry = place.entry;
    }
    PendingBatch& b = *batch;
    // Until this message is whole, what lies past the ends is to be cut, even when an
    // exception from below passes through here.
    const bool cutWasPending = b.cutPending;
    b.cutPending = true;
    std::vector<std::uint8_t> record;
    std::array<std::uint8_t, JamIndexLayout::sizeBytes> indexRecord{};
    ErrorCode e = buildRecords(subfields, b.textEnd, b.headerEnd, b.firstEntry + b.messages, record,
                               indexRecord);
    std::string failedFile = textFile.name();  // the file of the step that failed
    if (e == ErrorCode::none) e = text.copyTo(textFile, b.textEnd);
    if (e == ErrorCode::none) {
        failedFile = headerFile.name();
        e = writeBlockAt(headerFile, static_cast<std::int64_t>(b.headerEnd), record);
    }
    // Only the first message can land on bytes a stopped write left, and cut what is left of
    // them after its header.
    const std::uint64_t headerSize = b.checkpoint.sizeBefore(headerFile);
    if (e == ErrorCode::none && b.messages == 0 && b.headerEnd + record.size() < headerSize) {
        e = platform::truncateTo(headerFile.platformHandle(), b.headerEnd + record.size());
    }
    if (e != ErrorCode::none) {
        // The failure is taken before the cut-back, whose calls must not stand in for the
        // cause; one that buildRecords noted stays.
        if (!failure.isFailure()) (void)fail(e, failedFile);
        if (b.messages == 0) {
            abandonBatch();
        } else if (b.checkpoint.cutBack(textFile, b.textEnd) == ErrorCode::none &&
                   b.checkpoint.cutBack(headerFile, b.headerEnd) == ErrorCode::none) {
            b.cutPending = false;  // otherwise commitBatch tries again
        }
        return e;
    }
    b.cutPending = cutWasPending;
    b.textEnd += text.size();
    b.headerEnd += record.size();
    b.indexRecords.insert(b.indexRecords.end(), indexRecord.begin(), indexRecord.end());
    ++b.messages;
    return ErrorCode::none;
}

ErrorCode JamMsgBase::commitBatch() {
    if (!batch) return ErrorCode::none;
    failure = {};
    if (batch->messages == 0) {  // only a message that never finished
        abandonBatch();
        return ErrorCode::none;
    }
    PendingBatch& b = *batch;
    AppendCheckpoint& checkpoint = b.checkpoint;
    const JamBaseHeader counted = countedHeader(b.messages);
    ErrorCode e = ErrorCode::none;
    if (b.cutPending) {
        e = checkpoint.cutBack(textFile, b.textEnd);
        if (e == ErrorCode::none) e = checkpoint.cutBack(headerFile, b.headerEnd);
    }
    if (e == ErrorCode::none) {
        e = commitAppend(checkpoint, counted, b.firstEntry, b.indexRecords, b.headerEnd);
    }
    if (e != ErrorCode::none) {
        abandonBatch();  // commit() has rolled back already when its sync failed
        return fail(e, {});
    }
    batch.reset();
    // The entries are on disk; a failed unlock changes nothing (the descriptor's close
    // releases the byte).
    (void)unlockBase();
    return ErrorCode::none;
}

void JamMsgBase::abandonBatch() {
    if (!batch) return;
    (void)batch->checkpoint.rollBack();
    batch.reset();
    (void)unlockBase();
}

// Constant cost: the last index entry that names a header, that header, and the bytes after
// it. A header found there with a number of an indexed slot (one another program moved to the
// end, say) is live: nothing is reused then.
Result<std::uint64_t> JamMsgBase::headerAppendOffset(std::uint64_t headerSize,
                                                     std::uint64_t entries) {
    constexpr std::uint64_t maxReusedBytes = 1024 * 1024;
    constexpr std::uint64_t maxEmptySlotsBehind = 64;
    if (headerSize <= JamBaseHeaderLayout::sizeBytes) return headerSize;
    // Nobody has written since this object's last message: the file ends with its header.
    if (lastWrite && lastWrite->headerEnd == headerSize &&
        lastWrite->modCounter == getLe32(baseHeader, JamBaseHeaderLayout::modCounter)) {
        return headerSize;
    }
    std::uint64_t committedEnd = JamBaseHeaderLayout::sizeBytes;
    bool found = entries == 0;
    for (std::uint64_t k = entries; k > 0 && entries - k < maxEmptySlotsBehind && !found; --k) {
        std::array<std::uint8_t, JamIndexLayout::sizeBytes> record{};
        if (const ErrorCode e = readExactlyAt(indexFile, static_cast<std::int64_t>(k - 1), record);
            e != ErrorCode::none) {
            return e;
        }
        const JamIndexEntry last{getLe32(record, JamIndexLayout::recipientCrc),
                                 getLe32(record, JamIndexLayout::headerOffset)};
        if (!last.hasHeader()) continue;
        JamMsgHeader fixed{};
        if (readFixedHeader(last.headerOffset, fixed) != ErrorCode::none) return headerSize;
        committedEnd = std::uint64_t{last.headerOffset} + JamMsgHeaderLayout::sizeBytes +
                       getLe32(fixed, JamMsgHeaderLayout::subfieldLength);
        found = true;
    }
    if (!found || committedEnd >= headerSize || headerSize - committedEnd > maxReusedBytes) {
        return headerSize;
    }
    if (headerSize - committedEnd >= JamMsgHeaderLayout::sizeBytes) {
        JamMsgHeader after{};
        if (const ErrorCode e =
                readExactlyAt(headerFile, static_cast<std::int64_t>(committedEnd), after);
            e != ErrorCode::none) {
            return e;
        }
        if (std::equal(jamSignature.begin(), jamSignature.end(), after.begin()) &&
            getLe32(after, JamMsgHeaderLayout::msgNum) < entries + std::uint64_t{baseMsgNum()}) {
            return headerSize;
        }
    }
    return committedEnd;
}

}  // namespace quillon
