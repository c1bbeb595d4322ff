// HudsonMsgBase: board and files, opening with automatic creation, closing, the base lock
// and the base-wide checks. Writing is in hudson_write.cc, reading in hudson_read.cc.
#include "formats/hudson/hudson_msg_base.h"

#include <algorithm>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

constexpr std::size_t boardDigits = 3;
constexpr std::uint32_t indexWindowRecords = 250;
constexpr std::uint32_t toScanRecords = 100;
// Any of the base files, to see how the existing ones are spelled.
constexpr std::string_view baseFilesPattern = "MSG*.BBS";

bool endsInSeparator(std::string_view path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

HudsonMsgBase::HudsonMsgBase()
    : indexWindow(indexWindowRecords * indexRecordBytes), textBuffer(textBlockBytes) {
    toScan.records.resize(toScanRecords * toIndexRecordBytes);
}

HudsonMsgBase::~HudsonMsgBase() { releaseLock(); }

void HudsonMsgBase::destroy() {
    releaseLock();
    closeFiles();
    isOpen = false;
    std::vector<std::uint8_t>().swap(textBuffer);
    loadedBlocks = 0;
}

void HudsonMsgBase::setBasePath(std::string_view path) {
    boardNumber = strToLong(path.substr(0, std::min(path.size(), boardDigits)));
    // The directory is kept whole: cutting it would name another directory.
    basePath = std::string(path.size() > boardDigits ? path.substr(boardDigits) : "");
    if (!basePath.empty() && !endsInSeparator(basePath)) basePath += '\\';
    bindFiles();
}

std::string HudsonMsgBase::fullName(std::string_view fixedName) const {
    return basePath + applyNameCase(fixedName, nameCase);
}

void HudsonMsgBase::bindFiles() {
    nameCase =
        chooseNameCase(basePath.empty() ? std::string_view(".") : basePath, baseFilesPattern);
    assignFile(indexFile, fullName(indexFileName));
    assignFile(toIndexFile, fullName(toIndexFileName));
    assignFile(headerFile, fullName(headerFileName));
    assignFile(textFile, fullName(textFileName));
    assignFile(infoFile, fullName(infoFileName));
}

void HudsonMsgBase::closeFiles() {
    for (DosFile* file : {&indexFile, &toIndexFile, &textFile, &headerFile, &infoFile}) {
        if (file->isOpen()) (void)file->fileClose();
    }
}

HudsonBaseCheck HudsonMsgBase::checkBaseFiles() {
    const std::int64_t infoSize = getFileSize(infoFile.name());
    const std::int64_t headerSize = getFileSize(headerFile.name());
    const std::int64_t textSize = getFileSize(textFile.name());
    const std::int64_t indexSize = getFileSize(indexFile.name());
    const std::int64_t toIndexSize = getFileSize(toIndexFile.name());

    const bool infoExists = infoSize >= 0;
    bool anyMissing = !infoExists;
    bool anyPresent = infoExists;
    for (std::int64_t size : {headerSize, textSize, indexSize, toIndexSize}) {
        (size >= 0 ? anyPresent : anyMissing) = true;
    }
    if (!anyPresent) return HudsonBaseCheck::missing;
    if (anyMissing) return HudsonBaseCheck::inconsistent;

    // The text file plays no part: its size follows from the headers.
    const std::int64_t headers = headerSize / headerRecordBytes;
    if (infoSize != infoRecordBytes || headers != indexSize / indexRecordBytes ||
        headers != toIndexSize / toIndexRecordBytes) {
        return HudsonBaseCheck::inconsistent;
    }
    return HudsonBaseCheck::complete;
}

// checkBaseFiles while holding the base lock, so that no writer is half way through its
// records. A base whose info file cannot even be opened stays inconsistent.
HudsonBaseCheck HudsonMsgBase::checkBaseFilesLocked() {
    if (!openExisting(infoFile, OpenMode::readWriteDenyNone, infoRecordBytes)) {
        return HudsonBaseCheck::inconsistent;
    }
    HudsonBaseCheck check = HudsonBaseCheck::inconsistent;
    if (Result<RangeLock> lock = RangeLock::acquire(infoFile, hudsonLockOffset, hudsonLockLength)) {
        check = checkBaseFiles();
        (void)lock->unlock();
    }
    (void)infoFile.fileClose();
    return check;
}

// An empty base that another program is creating right now (or left half made): the info
// record is there and every data file that exists is empty, so the missing ones can be
// added empty without making the counts disagree.
bool HudsonMsgBase::isEmptyBaseBeingCreated() {
    if (getFileSize(infoFile.name()) != infoRecordBytes) return false;
    for (const DosFile* file : {&headerFile, &textFile, &indexFile, &toIndexFile}) {
        if (getFileSize(file->name()) > 0) return false;
    }
    return true;
}

// Creates the empty base of an empty directory without ever emptying a file that exists.
// The info file comes first, written under another name and renamed without replacing, so
// it appears whole or not at all; then the data files that are still missing are created
// exclusively. Two programs that find the same empty directory at once end with one base,
// and neither empties what the other has written in the meantime.
ErrorCode HudsonMsgBase::createMissingFiles() {
    if (getFileSize(infoFile.name()) < 0) {
        Result<platform::UniqueFile> work = platform::createUniqueFile(basePath);
        if (!work) return work.error();
        const HudsonInfoBytes bytes = encodeHudsonInfo(HudsonInfo{});
        ErrorCode e = platform::writeAll(work->handle, bytes);
        if (e == ErrorCode::none) e = platform::syncFile(work->handle);
        if (const ErrorCode closed = work->handle.close(); e == ErrorCode::none) e = closed;
        if (e == ErrorCode::none) e = platform::renameNoReplace(work->name, infoFile.name());
        if (e != ErrorCode::none) {
            (void)platform::removeFile(work->name);
            // Someone else's info file won the race: theirs is as good as ours.
            if (e != ErrorCode::accessDenied || getFileSize(infoFile.name()) < 0) return e;
        }
    }
    for (const DosFile* file : {&indexFile, &toIndexFile, &headerFile, &textFile}) {
        Result<platform::FileHandle> created = platform::createNewFile(file->name());
        if (!created) {
            if (created.error() == ErrorCode::fileExists) continue;
            return created.error();
        }
        if (const ErrorCode e = created->close(); e != ErrorCode::none) return e;
    }
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::openBase() {
    // Before anything is created or changed: the info record counts only boards 1 to 200.
    if (!boardIsValid()) return badBoardNumber;
    if (!isOpen) {
        bindFiles();
        HudsonBaseCheck check = checkBaseFiles();
        if (check == HudsonBaseCheck::missing ||
            (check == HudsonBaseCheck::inconsistent && isEmptyBaseBeingCreated())) {
            if (const ErrorCode e = createMissingFiles(); e != ErrorCode::none) return e;
            check = checkBaseFiles();
        }
        // A writer between its header and its index record makes the counts disagree for a
        // moment; only what is seen under the lock counts.
        if (check == HudsonBaseCheck::inconsistent) check = checkBaseFilesLocked();
        if (check != HudsonBaseCheck::complete) return baseIncomplete;

        ErrorCode result = ErrorCode::none;
        const std::pair<DosFile*, std::uint16_t> opens[] = {
            {&indexFile, indexRecordBytes}, {&toIndexFile, toIndexRecordBytes},
            {&textFile, textBlockBytes},    {&headerFile, headerRecordBytes},
            {&infoFile, infoRecordBytes},
        };
        for (const auto& [file, recordBytes] : opens) {
            if (!openExisting(*file, OpenMode::readWriteDenyNone, recordBytes)) {
                result = lastFileError;
            }
        }
        if (result != ErrorCode::none) {
            closeFiles();
            return result;
        }
    }
    if (readInfo() != ErrorCode::none) {
        closeFiles();
        isOpen = false;
        return infoUnreadable;
    }
    isOpen = true;
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::readInfo() {
    HudsonInfoBytes bytes{};
    std::uint32_t records = 0;
    if (const ErrorCode e = infoFile.fileSeek(0); e != ErrorCode::none) return e;
    if (!readBlock(infoFile, bytes, records)) return lastFileError;
    if (records != 1) return ErrorCode::shortRead;
    info = decodeHudsonInfo(bytes);
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::closeBase() {
    releaseLock();
    ErrorCode first = ErrorCode::none;
    if (isOpen) {
        for (DosFile* file : {&indexFile, &toIndexFile, &textFile, &headerFile, &infoFile}) {
            if (!file->isOpen()) continue;
            if (const ErrorCode e = file->fileClose(); first == ErrorCode::none) first = e;
        }
    }
    isOpen = false;
    return first;
}

ErrorCode HudsonMsgBase::createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) {
    releaseLock();
    closeFiles();
    isOpen = false;
    bindFiles();
    ErrorCode first = ErrorCode::none;
    const std::pair<DosFile*, std::uint16_t> creates[] = {
        {&indexFile, indexRecordBytes},   {&toIndexFile, toIndexRecordBytes},
        {&headerFile, headerRecordBytes}, {&textFile, textBlockBytes},
        {&infoFile, infoRecordBytes},
    };
    for (const auto& [file, recordBytes] : creates) {
        if (const ErrorCode e = file->fileCreate(recordBytes); first == ErrorCode::none) {
            first = e;
        }
    }
    info = HudsonInfo{};
    if (infoFile.isOpen() && !writeBlock(infoFile, encodeHudsonInfo(info)) &&
        first == ErrorCode::none) {
        first = lastFileError;
    }
    for (DosFile* file : {&infoFile, &indexFile, &toIndexFile, &textFile, &headerFile}) {
        if (!file->isOpen()) continue;
        if (const ErrorCode e = file->fileClose(); first == ErrorCode::none) first = e;
    }
    return first;
}

bool HudsonMsgBase::lockBase() {
    if (baseLock) return true;
    if (!isOpen) return false;
    Result<RangeLock> lock = RangeLock::acquire(infoFile, hudsonLockOffset, hudsonLockLength);
    if (!lock) {
        lastError = lock.error();
        return false;
    }
    // Another writer may have changed the counts since this object last looked.
    if (const ErrorCode e = readInfo(); e != ErrorCode::none) {
        lastError = e;
        (void)lock->unlock();
        return false;
    }
    baseLock.emplace(std::move(lock).value());
    return true;
}

bool HudsonMsgBase::unlockBase() {
    if (!baseLock) return true;
    // A failed write of the counts is not reported: the lock must be given back anyway.
    if (infoFile.fileSeek(0) == ErrorCode::none) {
        (void)writeBlock(infoFile, encodeHudsonInfo(info));
    }
    const ErrorCode e = baseLock->unlock();
    baseLock.reset();
    return e == ErrorCode::none;
}

void HudsonMsgBase::releaseLock() {
    if (!baseLock) return;
    (void)baseLock->unlock();
    baseLock.reset();
}

ErrorCode HudsonMsgBase::seekAllToEnd() {
    for (DosFile* file : {&indexFile, &toIndexFile, &textFile, &headerFile}) {
        if (const ErrorCode e = file->fileSeek(file->fileSize()); e != ErrorCode::none) return e;
    }
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::seekAllToRecord(std::uint32_t record) {
    for (DosFile* file : {&indexFile, &toIndexFile, &headerFile}) {
        if (const ErrorCode e = file->fileSeek(record); e != ErrorCode::none) return e;
    }
    return ErrorCode::none;
}

std::uint16_t HudsonMsgBase::getIndexCount() {
    const std::int64_t records =
        isOpen ? indexFile.fileSize()
               : std::max<std::int64_t>(getFileSize(indexFile.name()), 0) / indexRecordBytes;
    return static_cast<std::uint16_t>(std::min<std::int64_t>(records, 0xFFFF));
}

}  // namespace quillon
