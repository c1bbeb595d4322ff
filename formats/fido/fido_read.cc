// FidoMsgBase, reading: seeks over the directory listing, the header fields, zones and
// points from the control lines, the text, recipient scans and deleting.
#include <algorithm>
#include <array>
#include <span>

#include "formats/fido/fido_header_date.h"
#include "formats/fido/fido_msg_base.h"
#include "platform/file_system.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/dos_file.h"
#include "support/files_by_name.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/retried_file_io.h"
#include "support/trim_pad.h"
#include "support/words.h"

namespace quillon {

namespace {

// A number in decimal digits (blanks around it trimmed), or nullopt.
std::optional<std::int32_t> decimalWord(std::string_view word) {
    const std::string trimmed = trimChar(word, ' ');
    // Nine digits at most, so the value (up to 999999999) fits the 32-bit result without overflow;
    // an empty or blank word is no number rather than 0.
    if (trimmed.empty() || trimmed.size() > 9) return std::nullopt;
    if (!std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return strToLong(trimmed);
}

// Only the line is upper-cased, so word must be given in capitals. It is a plain prefix test: what
// follows the word is not looked at.
bool startsWithWord(std::string_view line, std::string_view word) {
    return line.size() >= word.size() && upperStr(line.substr(0, word.size())) == word;
}

}  // namespace

void FidoMsgBase::closeMessageFile() {
    // With no bytes held, the header getters read zeros and empty texts until the next successful
    // readHeader.
    message.clear();
    message.shrink_to_fit();
    msgOpen = false;
}

std::uint8_t FidoMsgBase::readHeaderByte(std::size_t offset) {
    // The bounds check that the other header readers rely on: past the end of a short file, or
    // with no message loaded, each byte counts as 0.
    return offset < message.size() ? message[offset] : 0;
}

std::uint16_t FidoMsgBase::readHeaderWord(std::size_t offset) {
    // Low byte first: the bytes 34 12 (hex) give 0x1234.
    return static_cast<std::uint16_t>(readHeaderByte(offset + 1) * 256 + readHeaderByte(offset));
}

std::string FidoMsgBase::readHeaderText(std::size_t offset, std::size_t maxChars) {
    std::string text;
    for (std::size_t i = 0; i < maxChars; ++i) {
        const std::uint8_t b = readHeaderByte(offset + i);
        // A field filled to its last byte has no NUL; then maxChars ends the text.
        if (b == 0) break;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

std::string FidoMsgBase::getFromName() {
    return readHeaderText(fido::fromNameOffset, fido::maxNameChars);
}
std::string FidoMsgBase::getToName() {
    return readHeaderText(fido::toNameOffset, fido::maxNameChars);
}
std::string FidoMsgBase::getSubject() {
    return readHeaderText(fido::subjectOffset, fido::maxSubjectChars);
}
std::uint16_t FidoMsgBase::getCost() { return readHeaderWord(fido::costOffset); }
std::int32_t FidoMsgBase::getReplyTo() { return readHeaderWord(fido::replyToOffset); }
std::int32_t FidoMsgBase::getSeeAlso() { return readHeaderWord(fido::nextReplyOffset); }

bool FidoMsgBase::hasAttribute(std::uint16_t mask) {
    return (readHeaderWord(fido::attributeOffset) & mask) != 0;
}

// Asks the disk and not the listing, so a file that another program erased since the listing was
// made counts as deleted.
bool FidoMsgBase::isDeleted() { return !fileExists(lookupName(curMsgNum)); }

void FidoMsgBase::skipLineStart() {
    if (readHeaderByte(textPos) == lineFeed) ++textPos;
    if (readHeaderByte(textPos) == controlA) ++textPos;
}

// "INTL 2:280/1 1:105/2" gives the destination zone 2 and the origin zone 1: the destination comes
// first. Only the part before the colon is used.
void FidoMsgBase::parseIntlKludge(std::string_view line) {
    if (!startsWithWord(line, "INTL")) return;
    const auto zoneOf = [&](int word) {
        std::string address = trimChar(nthWordSemi(line, word), ' ');
        address = address.substr(0, address.find(':'));
        return static_cast<std::uint16_t>(strToLong(address));
    };
    destAddr.zone = zoneOf(2);
    origAddr.zone = zoneOf(3);
    // From here on a MSGID line no longer changes the origin zone; one that came earlier has just
    // been overwritten. The order of the two lines in the text therefore does not matter.
    intlSeen = true;
}

void FidoMsgBase::parseMsgIdKludge(std::string_view line) {
    if (intlSeen || !startsWithWord(line, "MSGID:")) return;
    const std::string address = trimChar(nthWordSemi(line, 2), ' ');
    const std::size_t colon = address.find(':');
    // An address without a colon names no zone, so the origin keeps the one it has.
    if (colon == std::string::npos) return;
    const auto zone = decimalWord(address.substr(0, colon));
    // Checked before the cast, which would otherwise fold a larger number into 16 bits: 65537
    // would become zone 1.
    if (!zone || *zone < 1 || *zone > 65535) return;
    origAddr.zone = static_cast<std::uint16_t>(*zone);
}

void FidoMsgBase::parsePointKludge(std::string_view line) {
    const bool isDest = startsWithWord(line, "TOPT");
    if (!isDest && !startsWithWord(line, "FMPT")) return;
    const auto point = decimalWord(nthWordSemi(line, 2));
    // Without a readable number the point stays as it was, which after readHeader's setup is 0.
    if (!point) return;
    (isDest ? destAddr : origAddr).point = static_cast<std::uint16_t>(*point);
}

void FidoMsgBase::parseKludgeLine(std::string_view line) {
    // The LF has to go first, since the ^A stands behind it; either may be absent.
    if (!line.empty() && line.front() == lineFeed) line.remove_prefix(1);
    if (!line.empty() && line.front() == controlA) line.remove_prefix(1);
    // The prefixes exclude one another, so at most one of the three parsers acts on a line.
    parseIntlKludge(line);
    parseMsgIdKludge(line);
    parsePointKludge(line);
}

bool FidoMsgBase::parseHeaderDate() {
    const auto parsed =
        fido::parseHeaderDateField(readHeaderText(fido::dateTimeOffset, fido::dateTimeFieldBytes));
    // The date and time texts are left alone here; readHeader puts its own replacements in them.
    if (!parsed) return false;
    dateText = parsed->date;
    timeText = parsed->time;
    return dateText.size() == 8 && timeText.size() == 5;
}

std::vector<BaseFact> FidoMsgBase::baseFacts() {
    // Starts as unknown and is returned that way from each early exit. The file is read into a
    // local buffer, so the message opened by readHeader stays loaded.
    BaseFact highWater{"highWater", "High-water mark (1.MSG)", BaseFact::Kind::number, false, 0,
                       {}};
    const fido::MsgFileList::Entry* e = listing().find(fido::highWaterMsgNum);
    if (e == nullptr) return {highWater};
    DosFile file;
    file.fileBind(dirPath + e->fileName);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return {highWater};
    std::array<std::uint8_t, fido::headerSizeBytes> header{};
    const auto size = static_cast<std::size_t>(
        std::clamp<std::int64_t>(file.fileSize(), 0, fido::headerSizeBytes));
    std::uint32_t got = 0;
    // Both bytes of the word must have been read; a shorter 1.MSG leaves the mark unknown instead
    // of reporting 0.
    if (readBlock(file, std::span(header).first(size), got) && got >= fido::highWaterOffset + 2) {
        highWater.known = true;
        highWater.value = getLe16(header, fido::highWaterOffset);
    }
    closeQuietly(file);
    return {highWater};
}

void FidoMsgBase::readHeader() {
    closeMessageFile();
    // Reading gives up a message that is still being composed, along with its unpublished work
    // file.
    if (composing) discardWorkFile();
    wrapFlag = false;
    intlSeen = false;

    // The listing gives the spelling on disk, so the open needs no case-folded lookup;
    // a number written since the listing was made is looked up by name.
    std::string name;
    if (const fido::MsgFileList::Entry* e = listing().find(curMsgNum)) {
        name = dirPath + e->fileName;
    } else if (curMsgNum > 0 && fileExists(lookupName(curMsgNum))) {
        name = lookupName(curMsgNum);
    }
    // Holds until an open succeeds; number 0, left by a seek that found nothing, ends here too.
    errorCode = fido::messageMissing;
    if (name.empty()) failure = {ErrorCode::fileNotFound, lookupName(curMsgNum)};
    if (!name.empty()) {
        DosFile msgFile;
        msgFile.fileBind(name);
        if (!openExisting(msgFile, OpenMode::readOnlyDenyNone, 1)) {
            // Gone since the listing (another program deleted it) or not readable.
            errorCode = msgFile.lastError() == ErrorCode::fileNotFound ? fido::messageMissing
                                                                 : fido::messageOpenFailed;
            failure = {msgFile.lastError(), name};
        } else {
            // Limits the memory one file can claim; anything beyond maxMessageFileBytes is not
            // seen.
            const auto size = static_cast<std::size_t>(
                std::min<std::int64_t>(msgFile.fileSize(), fido::maxMessageFileBytes));
            message.resize(size);
            std::uint32_t got = 0;
            if (readBlock(msgFile, message, got)) {
                // The file may have shrunk since its size was taken, so only the bytes actually
                // read are kept.
                message.resize(got);
                msgOpen = true;
                errorCode = ErrorCode::none;
            } else {
                message.clear();
                errorCode = fido::messageOpenFailed;
                failure = {msgFile.lastError(), name};
            }
            closeQuietly(msgFile);
        }
    }

    atEnd = false;
    // Provisional: the scan below needs a limit for readChar, and the place where it stops becomes
    // the real one.
    textLimit = static_cast<std::int32_t>(message.size());
    // Set even after a failed open, so that no address of the previous message remains. The
    // control lines can only refine these values, hence this comes before the scan.
    destAddr = {defaultZone, readHeaderWord(fido::destNetOffset),
                readHeaderWord(fido::destNodeOffset), 0};
    origAddr = {defaultZone, readHeaderWord(fido::origNetOffset),
                readHeaderWord(fido::origNodeOffset), 0};
    textPos = fido::textOffset;
    dateText.clear();
    timeText.clear();
    if (errorCode != ErrorCode::none) {
        atEnd = true;  // nothing to read: the end is reported at once
        return;
    }
    if (!parseHeaderDate()) {
        dateText = fido::unreadableDate;
        timeText = fido::unreadableTime;
    }

    // The zone and point lines may stand anywhere in the text; the text ends at the first
    // NUL or at the end of the file.
    while (!atTextEnd()) parseKludgeLine(readLine(fido::kludgeScanLineChars));
    // readChar does not step over the NUL, so textPos now marks the end of the text: three
    // characters before the NUL give textOffset + 3.
    textLimit = textPos;
    // The scan has used up the text and set atEnd; the caller must start at the first character
    // again.
    rewindText();
}

char FidoMsgBase::readChar() {
    // The lower bound keeps a position given to setTextPos from delivering header bytes as text.
    if (textPos >= static_cast<std::int32_t>(fido::textOffset) && textPos < textLimit &&
        message[textPos] != 0) {
        return static_cast<char>(message[textPos++]);
    }
    // Set by the attempt to read past the last character, not by reading that character. The
    // position stays put, so further calls return 0 again.
    atEnd = true;
    return 0;
}

void FidoMsgBase::rewindText() {
    textPos = fido::textOffset;
    atEnd = false;
    wrapFlag = false;
}

void FidoMsgBase::seekFirst(std::int32_t msgNum) {
    // Numbers start at 1; clamping first keeps the subtraction from overflowing.
    curMsgNum = std::max(msgNum, 1) - 1;
    // seekFirst(5) has set 4, and seekNext looks from 5 upward, so message 5 itself is found if it
    // exists.
    seekNext();
}

void FidoMsgBase::seekNext() {
    // Searches by number, so it also works when the current message has been deleted. After an
    // unsuccessful seek the number is 0, and another call would begin again at the first message.
    const fido::MsgFileList::Entry* e = listing().firstAtLeast(std::max(curMsgNum, 0) + 1);
    curMsgNum = e != nullptr ? e->msgNum : 0;
}

// Looks strictly below the current number; from 1 or 0 there is nothing to find and the result is
// 0.
void FidoMsgBase::seekPrior() {
    const fido::MsgFileList::Entry* e =
        curMsgNum > 1 ? listing().lastAtMost(curMsgNum - 1) : nullptr;
    curMsgNum = e != nullptr ? e->msgNum : 0;
}

void FidoMsgBase::seekFirstTo(std::string_view name, std::string_view secondName) {
    // Cut to the length getToName can return; a longer name could never equal the stored one.
    findToName = upperStr(name.substr(0, fido::maxNameChars));
    findToName2 = upperStr(secondName.substr(0, fido::maxNameChars));
    curMsgNum = 0;
    seekNextTo();
}

void FidoMsgBase::seekNextTo() {
    // Begins after the current message, so a repeated call does not return the same one. From 0,
    // as seekFirstTo leaves it, the search starts at message 1.
    seekFirst(curMsgNum + 1);
    while (curMsgNum != 0) {
        // Loads the whole message, so on a match the header and text are ready without another
        // readHeader. The name test depends on this call, as getToName reads the loaded bytes.
        readHeader();
        const std::string to = upperStr(getToName());
        if ((to == findToName || to == findToName2) && !isReceived()) return;
        seekNext();
    }
}

void FidoMsgBase::deleteMessage() {
    // Happens even when the deletion is then refused or fails, so the header has to be read again
    // afterwards.
    closeMessageFile();
    if (access == BaseAccess::readOnly) {
        errorCode = ErrorCode::accessDenied;
        failure = {errorCode, lookupName(curMsgNum)};
        return;
    }
    std::string name = lookupName(curMsgNum);
    // Prefers the spelling on disk; the lookup name serves for a file the listing does not have.
    if (const fido::MsgFileList::Entry* e = listing().find(curMsgNum)) {
        name = dirPath + e->fileName;
    }
    DosFile doomed;
    doomed.fileBind(name);
    errorCode = doomed.fileErase();
    if (errorCode == ErrorCode::none) {
        // Otherwise the seeks would still offer the erased number. curMsgNum is kept, so seekNext
        // goes on from the gap.
        forgetListing();
    } else {
        failure = {errorCode, name};
    }
}

}  // namespace quillon
