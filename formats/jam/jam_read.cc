// JamMsgBase, reading: the cursor over message numbers, recipient scans, loading a header
// with its control lines rebuilt from subfields, the text, rewriting and deleting.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "formats/jam/jam_crc.h"
#include "formats/jam/jam_msg_base.h"
#include "formats/jam/jam_time.h"
#include "platform/file_handle.h"
#include "support/append_checkpoint.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/letter_case.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

constexpr std::size_t nameMaxLength = 65;
constexpr std::size_t subjectMaxLength = 100;
constexpr std::size_t addressMaxLength = 128;
constexpr std::size_t searchNameMaxLength = 35;
// Entries loaded before the wanted one: a little history for seekPrior and re-reads.
constexpr std::int64_t readLookBehind = 30;
constexpr std::int64_t scanLookBehind = 10;
// A stored subfield area larger than this is taken for damage (the length field could make
// a reader allocate up to 4 GiB); well above what any writer produces.
constexpr std::uint32_t maxReadSubfieldBytes = 1024 * 1024;

std::string cut(std::string_view s, std::size_t maxLength) {
    return std::string(s.substr(0, maxLength));
}

// The control-line prefix of a subfield that reads back as a control line, or nullptr.
const char* controlPrefix(std::uint16_t id) {
    switch (static_cast<JamSubfieldId>(id)) {
        case JamSubfieldId::msgId:
            return "MSGID: ";
        case JamSubfieldId::replyId:
            return "REPLY: ";
        case JamSubfieldId::pid:
            return "PID: ";
        case JamSubfieldId::trace:
            return "Via ";
        case JamSubfieldId::ftsKludge:
            return "";
        case JamSubfieldId::seenBy:
            return "SEEN-BY: ";
        case JamSubfieldId::path:
            return "PATH: ";
        case JamSubfieldId::flags:
            return "FLAGS: ";
        case JamSubfieldId::tzutc:
            return "TZUTC: ";
        default:
            return nullptr;
    }
}

bool hasSignature(std::span<const std::uint8_t> record) {
    return std::equal(jamSignature.begin(), jamSignature.end(), record.begin());
}

}  // namespace

ErrorCode JamMsgBase::loadEntry(std::int64_t msgNum, std::int64_t lookBehind, JamIndexEntry& entry,
                                bool& found) {
    found = false;
    const std::int64_t k = msgNum - std::int64_t{baseMsgNum()};
    if (k < 0) return ErrorCode::none;
    if (const ErrorCode e = indexWindow.load(indexFile, k, lookBehind); e != ErrorCode::none) {
        return e;
    }
    found = indexWindow.holds(k);
    if (found) entry = indexWindow.get(k);
    return ErrorCode::none;
}

ErrorCode JamMsgBase::readFixedHeader(std::uint32_t offset, JamMsgHeader& fixed) {
    // A header starts after the base header and lies wholly inside the file.
    if (offset < JamBaseHeaderLayout::sizeBytes ||
        std::int64_t{offset} + std::int64_t{JamMsgHeaderLayout::sizeBytes} >
            headerFile.fileSize()) {
        return jamDamagedBase;
    }
    if (const ErrorCode e = readExactlyAt(headerFile, offset, fixed); e != ErrorCode::none) {
        return e;
    }
    return hasSignature(fixed) ? ErrorCode::none : jamDamagedBase;
}

ErrorCode JamMsgBase::readMsgHeader(std::uint32_t offset, JamMsgHeader& fixed,
                                    std::vector<std::uint8_t>& subfields) {
    if (const ErrorCode e = readFixedHeader(offset, fixed); e != ErrorCode::none) return e;
    const std::uint32_t length = getLe32(fixed, JamMsgHeaderLayout::subfieldLength);
    const std::int64_t end =
        std::int64_t{offset} + std::int64_t{JamMsgHeaderLayout::sizeBytes} + std::int64_t{length};
    if (length > maxReadSubfieldBytes || end > headerFile.fileSize()) return jamDamagedBase;
    subfields.resize(length);
    return readExactlyAt(headerFile, offset + std::int64_t{JamMsgHeaderLayout::sizeBytes},
                         subfields);
}

// An entry is a message when its offset names a header and its recipient CRC is set. A
// message without a recipient has the CRC of an empty name, which is also the mark of a
// deleted slot; such an entry counts unless its header says it was deleted.
JamMsgBase::Slot JamMsgBase::classifySlot(std::int64_t msgNum) {
    JamIndexEntry entry;
    bool found = false;
    if (const ErrorCode e = loadEntry(msgNum, readLookBehind, entry, found); e != ErrorCode::none) {
        lastError = e;
        return Slot::failed;
    }
    if (!found) return Slot::empty;
    if (!entry.hasHeader()) return Slot::empty;
    // An offset where no header can start (zeros of a sparse or torn index) names nothing.
    if (entry.headerOffset < JamBaseHeaderLayout::sizeBytes ||
        std::int64_t{entry.headerOffset} + std::int64_t{JamMsgHeaderLayout::sizeBytes} >
            headerFile.fileSize()) {
        return Slot::empty;
    }
    if (entry.recipientCrc != jamNoCrc) return Slot::message;
    JamMsgHeader fixed{};
    if (readFixedHeader(entry.headerOffset, fixed) != ErrorCode::none) return Slot::empty;
    return (getLe32(fixed, JamMsgHeaderLayout::attributes) & JamAttr::deleted) ? Slot::empty
                                                                               : Slot::message;
}

void JamMsgBase::seekFirst(std::int32_t msgNum) {
    currentMsgNum =
        std::max<std::int64_t>(std::int64_t{msgNum} - 1, std::int64_t{baseMsgNum()} - 1);
    seekNext();
}

// A read error ends the walk outside the base (seekFound false), the error kept.
void JamMsgBase::seekNext() {
    const std::int64_t high = highMsgNum();
    if (currentMsgNum <= high) ++currentMsgNum;
    for (; currentMsgNum <= high; ++currentMsgNum) {
        const Slot slot = classifySlot(currentMsgNum);
        if (slot == Slot::message) return;
        if (slot == Slot::failed) {
            currentMsgNum = high + 1;
            return;
        }
    }
}

void JamMsgBase::seekPrior() {
    const std::int64_t base = baseMsgNum();
    if (currentMsgNum >= base) --currentMsgNum;
    for (; currentMsgNum >= base; --currentMsgNum) {
        const Slot slot = classifySlot(currentMsgNum);
        if (slot == Slot::message) return;
        if (slot == Slot::failed) {
            currentMsgNum = base - 1;
            return;
        }
    }
}

bool JamMsgBase::seekFound() {
    return currentMsgNum >= std::int64_t{baseMsgNum()} && currentMsgNum <= highMsgNum();
}

void JamMsgBase::setPosition(std::int32_t msgNum) { currentMsgNum = msgNum; }

void JamMsgBase::seekFirstTo(std::string_view name, std::string_view secondName) {
    searchName = cut(name, searchNameMaxLength);
    secondSearchName = cut(secondName, searchNameMaxLength);
    searchCrc = jamCrc(searchName);
    secondSearchCrc = jamCrc(secondSearchName);
    currentMsgNum = std::int64_t{baseMsgNum()} - 1;
    seekNextTo();
}

// Messages whose header cannot be read are skipped; the error stays in the last-error word.
void JamMsgBase::seekNextTo() {
    lastError = ErrorCode::none;
    const std::int64_t high = highMsgNum();
    for (++currentMsgNum; currentMsgNum <= high; ++currentMsgNum) {
        JamIndexEntry entry;
        bool found = false;
        const ErrorCode e = loadEntry(currentMsgNum, scanLookBehind, entry, found);
        if (e != ErrorCode::none) {
            lastError = e;
            currentMsgNum = high + 1;
            return;
        }
        if (!found || !entry.hasHeader()) continue;
        if (entry.recipientCrc != searchCrc && entry.recipientCrc != secondSearchCrc) continue;
        if (recipientMatches(entry)) return;
    }
}

bool JamMsgBase::seekToFound() { return seekFound(); }

// Received messages are not offered again; the names are compared upper-cased.
bool JamMsgBase::recipientMatches(const JamIndexEntry& entry) {
    JamMsgHeader fixed{};
    std::vector<std::uint8_t> area;
    if (const ErrorCode e = readMsgHeader(entry.headerOffset, fixed, area); e != ErrorCode::none) {
        lastError = e;
        return false;
    }
    if (getLe32(fixed, JamMsgHeaderLayout::attributes) & JamAttr::received) return false;
    std::vector<JamSubfield> parts;
    if (!splitSubfields(area, parts)) lastError = jamDamagedBase;
    const std::string wanted = upperStr(searchName);
    const std::string secondWanted = upperStr(secondSearchName);
    for (const JamSubfield& part : parts) {
        if (part.id != static_cast<std::uint16_t>(JamSubfieldId::receiverName)) continue;
        toName = cut(part.data, nameMaxLength);
        const std::string found = upperStr(toName);
        if (found == wanted || found == secondWanted) return true;
    }
    return false;
}

void JamMsgBase::clearLoaded() {
    header.fill(0);
    fromName.clear();
    toName.clear();
    subject.clear();
    dateText.clear();
    timeText.clear();
    origAddress = {};
    destAddress = {};
    cursor.clear();
    loaded.reset();
}

void JamMsgBase::readHeader() {
    lastError = ErrorCode::none;
    wrapFlag = false;
    fromName.clear();
    toName.clear();
    subject.clear();
    cursor.clear();
    loaded.reset();
    if (!seekFound()) return;
    // A message without address subfields has no addresses, not those of the one before.
    origAddress = {};
    destAddress = {};

    JamIndexEntry entry;
    bool found = false;
    ErrorCode e = loadEntry(currentMsgNum, readLookBehind, entry, found);
    const DosFile* failedFile = &indexFile;
    JamMsgHeader fixed{};
    std::vector<std::uint8_t> area;
    if (e == ErrorCode::none && found && entry.hasHeader()) {
        failedFile = &headerFile;
        e = readMsgHeader(entry.headerOffset, fixed, area);
    } else if (e == ErrorCode::none) {
        e = jamDamagedBase;  // the index entry names no header
    }
    std::vector<JamSubfield> parts;
    if (e == ErrorCode::none && !splitSubfields(area, parts)) e = jamDamagedBase;
    if (e != ErrorCode::none) {
        // A damaged message reads as an empty one and cannot be rewritten.
        (void)fail(e, failedFile->name());
        clearLoaded();
        return;
    }

    header = fixed;
    const std::uint32_t written = headerField(JamMsgHeaderLayout::dateWritten);
    dateText = jamDateText(written);
    timeText = jamTimeText(written);

    std::string control;
    for (const JamSubfield& part : parts) {
        switch (static_cast<JamSubfieldId>(part.id)) {
            case JamSubfieldId::origAddress:
                origAddress = {};
                (void)parseAddress(cut(part.data, addressMaxLength), FidoAddress{}, origAddress);
                continue;
            case JamSubfieldId::destAddress:
                destAddress = {};
                (void)parseAddress(cut(part.data, addressMaxLength), FidoAddress{}, destAddress);
                continue;
            case JamSubfieldId::senderName:
                fromName = cut(part.data, nameMaxLength);
                continue;
            case JamSubfieldId::receiverName:
                toName = cut(part.data, nameMaxLength);
                continue;
            case JamSubfieldId::subject:
                subject = cut(part.data, subjectMaxLength);
                continue;
            case JamSubfieldId::enclosedFile:
                if (isFileAttach()) subject = cut(part.data, subjectMaxLength);
                continue;
            case JamSubfieldId::enclosedFreq:
                if (isFileRequest()) subject = cut(part.data, subjectMaxLength);
                continue;
            default:
                break;
        }
        if (const char* prefix = controlPrefix(part.id)) {
            control.push_back(controlA);
            control.append(prefix);
            control.append(part.data);
            control.push_back(carriageReturn);
        }
    }

    // The text as far as the text file holds it; a text cut short by a truncated file
    // reads up to the cut, the damage noted.
    const std::int64_t offset = headerField(JamMsgHeaderLayout::textOffset);
    std::int64_t length = headerField(JamMsgHeaderLayout::textLength);
    const Result<std::uint64_t> textSize = platform::sizeOf(textFile.platformHandle());
    const std::int64_t available =
        textSize ? std::max<std::int64_t>(0, static_cast<std::int64_t>(*textSize) - offset) : 0;
    if (length > static_cast<std::int64_t>(jamMaxTextBytes)) {
        // Positions travel as 32-bit numbers; no writer makes such a text.
        length = static_cast<std::int64_t>(jamMaxTextBytes);
        (void)fail(jamDamagedBase, headerFile.name());  // the message still loads
    }
    if (length > available) {
        length = available;
        (void)fail(jamDamagedBase, textFile.name());  // the message still loads
    }
    cursor.setMessage(std::move(control), offset, length);
    loaded = LoadedMessage{currentMsgNum - std::int64_t{baseMsgNum()}, entry.headerOffset};
}

void JamMsgBase::rewindText() {
    wrapFlag = false;
    cursor.rewind();
}

char JamMsgBase::readChar() { return cursor.readChar(textFile, lastError); }
bool JamMsgBase::atTextEnd() { return cursor.atEnd(); }
std::int32_t JamMsgBase::getTextPos() { return static_cast<std::int32_t>(cursor.position()); }
void JamMsgBase::setTextPos(std::int32_t position) { cursor.setPosition(position); }

// Another program may have packed or rebuilt the base since readHeader: write only where
// the same message's header still is.
ErrorCode JamMsgBase::checkLoadedStillThere() {
    JamMsgHeader onDisk{};
    if (const ErrorCode e = readFixedHeader(loaded->headerOffset, onDisk); e != ErrorCode::none) {
        return e;
    }
    return getLe32(onDisk, JamMsgHeaderLayout::msgNum) == headerField(JamMsgHeaderLayout::msgNum)
               ? ErrorCode::none
               : jamDamagedBase;
}

// Both changes below go through an append checkpoint: the bytes they overwrite are kept, put
// back on any failure, and the change is synced before the call returns.
void JamMsgBase::rewriteHeader() {
    if (!changeAllowed()) return;
    ErrorCode e = checkLoadedStillThere();
    {
        AppendCheckpoint checkpoint;
        if (e == ErrorCode::none) {
            e = checkpoint.saveRegion(headerFile, loaded->headerOffset,
                                      JamMsgHeaderLayout::sizeBytes);
        }
        if (e == ErrorCode::none) e = writeBlockAt(headerFile, loaded->headerOffset, header);
        if (e == ErrorCode::none) e = checkpoint.commit();
    }
    if (!unlockBase() && e == ErrorCode::none) e = lastError;
    finishChange(e, headerFile);
}

// rewriteHeader's and deleteMessage's first step: a loaded message, a writable base and the
// lock. False, the failure recorded, when one is missing.
bool JamMsgBase::changeAllowed() {
    if (!loaded) {
        (void)fail(ErrorCode::invalidFunction, {});
        return false;
    }
    if (openedAccess == BaseAccess::readOnly) {
        (void)fail(ErrorCode::accessDenied, headerFile.name());
        return false;
    }
    lastError = ErrorCode::none;
    if (!lockBase()) {
        // The word says "access denied" as it always has; lastFailure keeps the lock's own
        // error (held elsewhere: lockViolation).
        (void)fail(lastError, headerFile.name());
        lastError = ErrorCode::accessDenied;
        return false;
    }
    return true;
}

void JamMsgBase::finishChange(ErrorCode e, const DosFile& failedFile) {
    if (e == ErrorCode::none) {
        lastError = ErrorCode::none;
    } else {
        (void)fail(e, failedFile.name());
    }
}

// The deleted bit goes into the stored header too, so that every reader (also those that
// go by the header's attributes rather than the index) sees the message as deleted and the
// active count agrees with the headers. Header, index entry, then the base header with the
// lowered count.
void JamMsgBase::deleteMessage() {
    if (loaded && isDeleted()) return;
    if (!changeAllowed()) return;
    const JamMsgHeader before = header;
    JamIndexEntry entry;
    bool found = false;
    ErrorCode e = checkLoadedStillThere();
    const DosFile* failedFile = &headerFile;
    if (e == ErrorCode::none) {
        failedFile = &indexFile;
        e = loadEntry(loaded->entry + std::int64_t{baseMsgNum()}, readLookBehind, entry, found);
    }
    if (e == ErrorCode::none && (!found || entry.headerOffset != loaded->headerOffset)) {
        e = jamDamagedBase;
    }
    if (e == ErrorCode::none) failedFile = &headerFile;
    {
        AppendCheckpoint checkpoint;
        const std::uint64_t entryAt =
            static_cast<std::uint64_t>(loaded->entry) * JamIndexLayout::sizeBytes;
        if (e == ErrorCode::none) {
            e = checkpoint.saveRegion(headerFile, loaded->headerOffset,
                                      JamMsgHeaderLayout::sizeBytes);
        }
        if (e == ErrorCode::none) {
            e = checkpoint.saveRegion(headerFile, 0, JamBaseHeaderLayout::sizeBytes);
        }
        if (e == ErrorCode::none) {
            e = checkpoint.saveRegion(indexFile, entryAt, JamIndexLayout::sizeBytes);
            if (e != ErrorCode::none) failedFile = &indexFile;
        }
        if (e == ErrorCode::none) {
            setAttribute(JamAttr::deleted, true);
            e = writeBlockAt(headerFile, loaded->headerOffset, header);
        }
        std::array<std::uint8_t, JamIndexLayout::sizeBytes> record{};
        putLe32(record, JamIndexLayout::recipientCrc, jamNoCrc);
        putLe32(record, JamIndexLayout::headerOffset, entry.headerOffset);
        if (e == ErrorCode::none) {
            e = writeBlockAt(indexFile, loaded->entry, record);
            if (e != ErrorCode::none) failedFile = &indexFile;
        }
        JamBaseHeader updated = baseHeader;
        const std::uint32_t active = getLe32(updated, JamBaseHeaderLayout::activeMsgs);
        if (active > 0) putLe32(updated, JamBaseHeaderLayout::activeMsgs, active - 1);
        putLe32(updated, JamBaseHeaderLayout::modCounter,
                getLe32(updated, JamBaseHeaderLayout::modCounter) + 1);
        if (e == ErrorCode::none) e = writeBlockAt(headerFile, 0, updated);
        if (e == ErrorCode::none) e = checkpoint.commit();
        if (e == ErrorCode::none) {
            entry.recipientCrc = jamNoCrc;
            indexWindow.set(loaded->entry, entry);
            baseHeader = updated;
            baseHeaderDirty = false;
        } else {
            header = before;
        }
    }
    if (!unlockBase() && e == ErrorCode::none) e = lastError;
    finishChange(e, *failedFile);
}

}  // namespace quillon
