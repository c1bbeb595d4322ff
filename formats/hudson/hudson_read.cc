// HudsonMsgBase, reading: the index window over one board, headers, the text cursor over
// the blocks, the recipient-name scan, rewriting and deleting a message.
#include <algorithm>
#include <string>

#include "formats/hudson/hudson_msg_base.h"
#include "support/control_codes.h"
#include "support/letter_case.h"
#include "support/line_wrap.h"
#include "support/retried_file_io.h"
#include "support/trim_pad.h"

namespace quillon {

namespace {

constexpr std::uint32_t indexWindowRecords = 250;
constexpr std::uint32_t toScanRecords = 100;

// Trimming comes before the cut, so trimmed blanks do not use up the 35 characters. A 40-character
// search name can still match, because putHudsonText cuts stored names at the same length.
std::string normalizedName(std::string_view name) {
    return upperStr(trimChar(name, ' ')).substr(0, maxNameLength);
}

}  // namespace

void HudsonMsgBase::fillIndexWindow(std::uint32_t count) {
    count = std::min(count, indexWindowRecords);
    // Only index records that have their header are messages: a writer killed before its
    // index record leaves a header without one, and the reverse can follow a power cut.
    // Header record numbers are 16-bit, so no base holds more: a sparse file that claims
    // millions of records is read only that far.
    const std::int64_t headers =
        std::min<std::int64_t>(headerFile.fileSize(), std::int64_t{maxHeaderRecords});
    count = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(headers - std::int64_t{windowStart}, 0, count));
    std::uint32_t records = 0;
    // Nothing to read (an empty base, or one whose creation was cut short before its index
    // file was made).
    if (count == 0) {
        windowCount = 0;
        return;
    }
    if (readBlockAt(indexFile, windowStart, std::span(indexWindow.data(), count * indexRecordBytes),
                    records) != ErrorCode::none) {
        lastError = indexReadFailed;
        records = 0;
    }
    windowCount = records;
}

// Positions count from 1: position 3 decodes bytes 6 to 8 of the window. The caller keeps position
// within 1 to windowCount.
HudsonIndexEntry HudsonMsgBase::windowEntry(std::uint32_t position) const {
    return decodeHudsonIndex(std::span<const std::uint8_t, indexRecordBytes>(
        indexWindow.data() + (position - 1) * indexRecordBytes, indexRecordBytes));
}

bool HudsonMsgBase::isWantedEntry(const HudsonIndexEntry& entry) const {
    return entry.msgNum != hudsonDeletedMsgNum && entry.board == boardNumber;
}

// Finds the first entry in record order whose number is at least msgNum. For msgNum 10,
// currentNumber becomes 9 and seekNext looks for something greater; windowPos 0 lets its first
// increment land on entry 1.
void HudsonMsgBase::seekFirst(std::int32_t msgNum) {
    windowStart = 0;
    windowCount = 0;
    windowPos = 0;
    scanEnd = false;
    fillIndexWindow(indexWindowRecords);
    // Numbers start at 1; clamping first keeps the subtraction from overflowing.
    currentNumber = std::max(msgNum, std::int32_t{1}) - 1;
    seekNext();
}

void HudsonMsgBase::seekNext() {
    for (;;) {
        ++windowPos;
        if (windowPos > windowCount) {
            // Advances by the records really read, not by the window size, so a short window is
            // followed by the record right after it.
            windowStart += windowCount;
            fillIndexWindow(indexWindowRecords);
            windowPos = 1;
        }
        if (windowCount == 0) {
            scanEnd = true;
            break;
        }
        const HudsonIndexEntry entry = windowEntry(windowPos);
        // The number test matters because records need not lie in number order: entries at or
        // below currentNumber are passed over. At the end of the scan currentNumber keeps its last
        // value.
        if (isWantedEntry(entry) && entry.msgNum > currentNumber) {
            currentNumber = entry.msgNum;
            break;
        }
    }
    currentRecord = windowStart + windowPos - 1;
}

void HudsonMsgBase::seekPrior() {
    scanEnd = false;
    for (;;) {
        if (windowPos <= 1) {
            if (windowStart == 0) {
                scanEnd = true;
                break;
            }
            // The step is cut at the start of the file: from windowStart 100 it goes back 100
            // records, not 250, so the unsigned subtraction cannot wrap.
            const std::uint32_t step = std::min(windowStart, indexWindowRecords);
            windowStart -= step;
            fillIndexWindow(step);
            // The earlier window is entered at its last entry, since the scan runs backwards.
            windowPos = windowCount;
            if (windowCount == 0) {
                scanEnd = true;
                break;
            }
        } else {
            --windowPos;
        }
        const HudsonIndexEntry entry = windowEntry(windowPos);
        if (isWantedEntry(entry) && entry.msgNum < currentNumber) {
            currentNumber = entry.msgNum;
            break;
        }
    }
    // windowPos is 0 when the refill brought nothing; subtracting 1 from it would wrap to a huge
    // record number.
    currentRecord = windowStart + (windowPos == 0 ? 0 : windowPos - 1);
}

// Changes only the record that the next header read or rewrite uses. The index window and
// currentNumber stay put, so a later seekNext continues from the old scan position.
void HudsonMsgBase::setPosition(std::int32_t position) {
    currentRecord = static_cast<std::uint32_t>(std::max(position, 0));
}

// The header record at currentRecord; false (and lastError set) when it cannot be read.
bool HudsonMsgBase::loadHeader() {
    // Points are not stored in the header.
    origPoint = 0;
    destPoint = 0;
    lastError = seekAllToRecord(currentRecord);
    HudsonHeaderBytes bytes{};
    std::uint32_t records = 0;
    if (lastError != ErrorCode::none) {
        (void)fail(lastError, headerFile.name());  // recorded; the result says false
    } else if (!readBlock(headerFile, bytes, records)) {
        (void)fail(headerFile.lastError(), headerFile.name());
    } else if (records != 1) {
        (void)fail(ErrorCode::shortRead, headerFile.name());
    } else {
        header = decodeHudsonHeader(bytes);
        return true;
    }
    header = HudsonMsgHeader{};
    return false;
}

// The result of loadHeader can be ignored: after a failure rewindText runs on the blank header and
// merely resets the cursor.
void HudsonMsgBase::readHeader() {
    loadHeader();
    rewindText();
}

// Loads every block of the message, however many: a long text is read back whole. The
// count is bounded by what the text file holds, so a damaged header cannot ask for more.
void HudsonMsgBase::rewindText() {
    wrapFlag = false;
    textBlock = 1;
    textPos = 1;
    textEnd = false;
    loadedBlocks = 0;
    const std::int64_t available = textFile.fileSize() - header.startBlock;
    const std::uint32_t wanted = header.blockCount;
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(available, 0, wanted));
    // Failures are recorded with the text file; the text reads as far as it arrived.
    if (count == 0) {
        if (wanted != 0) (void)fail(textBlocksShort, textFile.name());
        return;
    }
    if (textFile.fileSeek(header.startBlock) != ErrorCode::none) {
        (void)fail(textSeekFailed, textFile.name());
        return;
    }
    if (textBuffer.size() < std::size_t{count} * textBlockBytes) {
        textBuffer.resize(std::size_t{count} * textBlockBytes);
    }
    std::uint32_t records = 0;
    if (!readBlock(textFile, std::span(textBuffer.data(), std::size_t{count} * textBlockBytes),
                   records)) {
        (void)fail(textFile.lastError(), textFile.name());
        records = 0;
    }
    if (records < wanted) (void)fail(textBlocksShort, textFile.name());
    loadedBlocks = records;
}

// Blocks count from 1 and start with their count byte. The block must lie within 1 to
// loadedBlocks.
std::uint8_t HudsonMsgBase::blockCountByte(std::uint32_t block) const {
    return textBuffer[(block - 1) * textBlockBytes];
}

// The cursor rule: past the count of its block, the cursor moves to the next block.
void HudsonMsgBase::normalize(TextCursor& cursor) const {
    // A loop, because empty blocks have to be skipped too: their count 0 is below position 1. With
    // count 100, position 101 becomes position 1 of the next block; after the last block the
    // cursor rests at loadedBlocks + 1.
    while (cursor.block <= loadedBlocks && blockCountByte(cursor.block) < cursor.pos) {
        ++cursor.block;
        cursor.pos = 1;
    }
}

bool HudsonMsgBase::isValid(const TextCursor& cursor) const {
    return cursor.block >= 1 && cursor.block <= loadedBlocks;
}

// Position 1 is the first character, as offset 0 holds the count byte: block 2, position 1 is
// buffer offset 257. Needs a normalized, valid cursor.
std::uint8_t HudsonMsgBase::charAt(const TextCursor& cursor) const {
    return textBuffer[(cursor.block - 1) * textBlockBytes + cursor.pos];
}

// Returns 0 past the end, but a 0 may also stand in the text, so textEnd is what tells them apart.
// It is set by the read after the last character, not by the last one.
char HudsonMsgBase::readChar() {
    TextCursor cursor{textBlock, textPos};
    normalize(cursor);
    char result = 0;
    if (isValid(cursor)) {
        result = static_cast<char>(charAt(cursor));
    } else {
        textEnd = true;
    }
    textBlock = cursor.block;
    // Past the end the position keeps counting (as a 16-bit field) but stays past the end.
    textPos = (cursor.pos + 1) & 0xFFFF;
    return result;
}

std::string HudsonMsgBase::readLine(std::uint16_t maxLength) {
    // The text blocks as the shared line reader walks them; NUL is a byte of a Hudson text.
    struct BlockSource {
        const HudsonMsgBase& base;
        TextCursor cursor;
        bool atEnd() const { return !base.isValid(cursor); }
        char peek() const { return static_cast<char>(base.charAt(cursor)); }
        void advance() {
            ++cursor.pos;
            base.normalize(cursor);
        }
        TextCursor mark() const { return cursor; }
        void restore(const TextCursor& at) { cursor = at; }
    };
    BlockSource source{*this, {textBlock, textPos}};
    normalize(source.cursor);
    const WrappedLine line =
        wrapLine(source, {.maxLength = maxLength, .keepNul = true}, wrapFlag);
    if (line.noLine) textEnd = true;
    textBlock = source.cursor.block;
    textPos = source.cursor.pos;
    return line.text;
}

// Packs block and position into one number for setTextPos: block 2, position 5 gives 131077.
// Blocks from 32768 on make it negative. The value has meaning only for the message it was taken
// from.
std::int32_t HudsonMsgBase::getTextPos() {
    return static_cast<std::int32_t>(((textBlock & 0xFFFF) << 16) | (textPos & 0xFFFF));
}

void HudsonMsgBase::setTextPos(std::int32_t position) {
    // Shifting as unsigned brings high block numbers back without sign extension.
    const auto value = static_cast<std::uint32_t>(position);
    textBlock = value >> 16;
    textPos = value & 0xFFFF;
}

void HudsonMsgBase::getOrigAddress(FidoAddress& address) {
    address = {.zone = header.origZone,
               .net = header.origNet,
               .node = header.origNode,
               .point = origPoint};
}

void HudsonMsgBase::getDestAddress(FidoAddress& address) {
    address = {.zone = header.destZone,
               .net = header.destNet,
               .node = header.destNode,
               .point = destPoint};
}

void HudsonMsgBase::seekFirstTo(std::string_view name, std::string_view secondName) {
    toScan.count = 0;
    toScan.start = 0;
    // With count 0, the increment in seekNextTo exceeds the count and forces the first read, which
    // sets the position back to 1.
    toScan.position = 1;
    toScan.found = false;
    toScan.firstName = normalizedName(name);
    toScan.secondName = normalizedName(secondName);
    seekNextTo();
}

void HudsonMsgBase::seekNextTo() {
    ++toScan.position;
    toScan.found = false;
    for (;;) {
        if (toScan.position > toScan.count) {
            toScan.start += toScan.count;
            toScan.position = 1;
            std::uint32_t records = 0;
            // Only names that have their header, and never past the 16-bit record numbers.
            const std::int64_t headers =
                std::min<std::int64_t>(headerFile.fileSize(), std::int64_t{maxHeaderRecords});
            const std::size_t wanted = static_cast<std::size_t>(
                std::clamp<std::int64_t>(headers - std::int64_t{toScan.start}, 0, toScanRecords));
            if (wanted != 0 &&
                readBlockAt(toIndexFile, toScan.start,
                            std::span(toScan.records).first(wanted * toIndexRecordBytes),
                            records) != ErrorCode::none) {
                lastError = indexReadFailed;
                records = 0;
            }
            toScan.count = records;
        }
        if (toScan.count == 0) break;
        const std::span<const std::uint8_t> record(
            toScan.records.data() + (toScan.position - 1) * toIndexRecordBytes, toIndexRecordBytes);
        const std::string stored = upperStr(getHudsonText(record));
        // An empty search name matches nothing (it stands for "no second name").
        const bool matches = (!toScan.firstName.empty() && stored == toScan.firstName) ||
                             (!toScan.secondName.empty() && stored == toScan.secondName);
        if (matches) {
            currentRecord = toScan.start + toScan.position - 1;
            if (loadHeader() && !isReceived()) {
                rewindText();
                toScan.found = true;
                break;
            }
        }
        ++toScan.position;
    }
}

// Failures are recorded (the word and lastFailure) and are all the caller learns.
void HudsonMsgBase::rewriteHeader() {
    if (access == BaseAccess::readOnly) {
        (void)fail(ErrorCode::accessDenied, headerFile.name());
        return;
    }
    lastError = seekAllToRecord(currentRecord);
    if (lastError != ErrorCode::none) {
        (void)fail(lastError, headerFile.name());
        return;
    }
    std::string_view name = header.whoTo;
    if (isReceived()) name = receivedName;
    if (isDeleted()) name = deletedName;
    const HudsonIndexEntry entry{.msgNum = isDeleted() ? hudsonDeletedMsgNum : header.msgNum,
                                 .board = header.board};
    (void)writeCurrentRecords(name, entry);
}

ErrorCode HudsonMsgBase::writeCurrentRecords(std::string_view name,
                                             const HudsonIndexEntry& entry) {
    const HudsonHeaderBytes headerRecord = encodeHudsonHeader(header);
    const HudsonNameBytes nameRecord = encodeHudsonName(name);
    const HudsonIndexBytes indexRecord = encodeHudsonIndex(entry);
    const std::pair<DosFile*, std::span<const std::uint8_t>> writes[] = {
        {&headerFile, headerRecord}, {&toIndexFile, nameRecord}, {&indexFile, indexRecord}};
    for (const auto& [file, bytes] : writes) {
        if (!writeBlock(*file, bytes)) return fail(file->lastError(), file->name());
    }
    return ErrorCode::none;
}

void HudsonMsgBase::deleteMessage() {
    // The counts in memory are a pending batch's until its commit.
    if (batch) {
        (void)fail(ErrorCode::invalidFunction, infoFile.name());
        return;
    }
    const bool tookLock = !baseLock;
    if (tookLock && !lockBase()) return;
    const HudsonInfo before = info;
    bool ok = loadHeader();
    if (ok) {
        if (!isDeleted()) {
            if (info.totalActive > 0) --info.totalActive;
            if (header.board >= 1 && header.board <= hudsonBoardCount &&
                info.boardActive[header.board - 1] > 0) {
                --info.boardActive[header.board - 1];
            }
        }
        header.msgAttr |= hudsonMsgAttr::deleted;
        ErrorCode e = seekAllToRecord(currentRecord);
        if (e != ErrorCode::none) {
            (void)fail(e, headerFile.name());
        } else {
            e = writeCurrentRecords(deletedName,
                                    {.msgNum = hudsonDeletedMsgNum, .board = header.board});
        }
        ok = e == ErrorCode::none;
        lastError = e;
    }
    if (!ok) info = before;
    if (!tookLock) return;
    if (ok) {
        if (!unlockBase()) (void)fail(lockNotHad, infoFile.name());
    } else {
        releaseLock();
    }
}

}  // namespace quillon
