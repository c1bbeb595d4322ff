// HudsonMsgBase: board and files, opening with automatic creation, closing, the base lock
// and the base-wide checks. Writing is in hudson_write.cc, reading in hudson_read.cc.
#include "formats/hudson/hudson_msg_base.h"

#include <algorithm>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "support/files_by_name.h"
#include "support/number_text.h"
#include "support/retried_file_io.h"
#include "support/sync_policy.h"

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

// The base path without its final separator; empty for the current directory.
std::string directoryOf(std::string_view basePath) {
    if (endsInSeparator(basePath)) basePath.remove_suffix(1);
    return std::string(basePath);
}

// Size in bytes of an open file; -1 when it is not open or its size cannot be had.
std::int64_t openBytes(const DosFile& file) {
    if (!file.isOpen()) return -1;
    const Result<std::uint64_t> size = platform::sizeOf(file.platformHandle());
    return size ? static_cast<std::int64_t>(*size) : -1;
}

// Size in bytes of the named file, from the file itself (never from a cached listing); -1
// when it cannot be opened.
std::int64_t bytesByName(const std::string& name) {
    Result<platform::FileHandle> file = platform::openFile(name, platform::Access::readOnly);
    if (!file) return -1;
    const Result<std::uint64_t> size = platform::sizeOf(*file);
    return size ? static_cast<std::int64_t>(*size) : -1;
}

ErrorCode syncIfDurable(const DosFile& file) {
    if (syncPolicy() != SyncPolicy::durable) return ErrorCode::none;
    return platform::syncFile(file.platformHandle());
}

}  // namespace

HudsonMsgBase::HudsonMsgBase()
    : indexWindow(indexWindowRecords * indexRecordBytes), textBuffer(textBlockBytes) {
    toScan.records.resize(toScanRecords * toIndexRecordBytes);
}

HudsonMsgBase::~HudsonMsgBase() {
    abandonBatch();
    releaseLock();
}

void HudsonMsgBase::destroy() {
    abandonBatch();
    releaseLock();
    closeFiles();
    isOpen = false;
    creationCutShort = false;
    std::vector<std::uint8_t>().swap(textBuffer);
    loadedBlocks = 0;
}

void HudsonMsgBase::setBasePath(std::string_view path) {
    boardNumber = strToLong(path.substr(0, std::min(path.size(), boardDigits)));
    // The directory is kept whole: cutting it would name another directory.
    basePath = std::string(path.size() > boardDigits ? path.substr(boardDigits) : "");
    // A separator of the path's own form: a POSIX directory gets '/', so that the names
    // reported back read as one path.
    if (!basePath.empty() && !endsInSeparator(basePath)) {
        const bool posix =
            basePath.find('/') != std::string::npos && basePath.find('\\') == std::string::npos;
        basePath += posix ? '/' : '\\';
    }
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

ErrorCode HudsonMsgBase::fail(ErrorCode code, std::string_view file) {
    failure = {.code = code, .file = std::string(file)};
    lastError = code;
    return code;
}

// Opens the five files in the mode of the access; the first failure is the result (and the
// failure, with its file), and the later opens are still tried.
ErrorCode HudsonMsgBase::openFiles() {
    const OpenMode mode =
        access == BaseAccess::readOnly ? OpenMode::readOnlyDenyNone : OpenMode::readWriteDenyNone;
    ErrorCode result = ErrorCode::none;
    const std::pair<DosFile*, std::uint16_t> opens[] = {
        {&indexFile, indexRecordBytes}, {&toIndexFile, toIndexRecordBytes},
        {&textFile, textBlockBytes},    {&headerFile, headerRecordBytes},
        {&infoFile, infoRecordBytes},
    };
    for (const auto& [file, recordBytes] : opens) {
        if (!openExisting(*file, mode, recordBytes) && result == ErrorCode::none) {
            result = fail(file->lastError(), file->name());
        }
    }
    return result;
}

// True when the open files are no base at all, or an empty base that is not finished: the info
// file there but a data file missing or the info file shorter than its record, and not one
// byte in any data file. Only such a base is created or completed by openBase; anything else
// is left for the checks to judge.
bool HudsonMsgBase::isUnfinishedEmptyBase() const {
    // Our creation begins with the info file; data files without it are someone else's.
    if (!infoFile.isOpen()) {
        return !indexFile.isOpen() && !toIndexFile.isOpen() && !textFile.isOpen() &&
               !headerFile.isOpen();
    }
    bool unfinished = false;
    for (const DosFile* file : {&indexFile, &toIndexFile, &textFile, &headerFile}) {
        if (!file->isOpen()) {
            unfinished = true;
        } else if (openBytes(*file) != 0) {
            return false;
        }
    }
    return unfinished || openBytes(infoFile) < infoRecordBytes;
}

// True when the open files are an empty base whose creation was cut short and that the next
// openBase for writing completes (completeNewBaseLocked): the info file there, not longer
// than its record, and isUnfinishedEmptyBase.
bool HudsonMsgBase::isCreationCutShort() const {
    if (!infoFile.isOpen() || openBytes(infoFile) > infoRecordBytes) return false;
    // A file that is there but would not open is no part of a creation cut short.
    for (const DosFile* file : {&indexFile, &toIndexFile, &textFile, &headerFile}) {
        if (!file->isOpen() && platform::queryFile(file->name())) return false;
    }
    return isUnfinishedEmptyBase();
}

// Creates the empty base of a directory that has none, or completes one that a killed program
// left half made. The info file comes first, created exclusively (never through a link); its
// record is written and the missing data files are created exclusively under the base lock,
// after the files have been looked at again there. So two programs doing this at once end with
// one base, a kill at any point leaves a base that the next open completes, and nothing that
// exists is ever emptied or replaced.
ErrorCode HudsonMsgBase::completeNewBase() {
    DosFile info;
    info.fileBind(infoFile.name());
    bool created = true;
    ErrorCode e = info.fileCreateNew(infoRecordBytes);
    if (e == ErrorCode::fileExists) {
        created = false;
        e = openExisting(info, OpenMode::readWriteDenyNone, infoRecordBytes) ? ErrorCode::none
                                                                             : info.lastError();
    }
    if (e != ErrorCode::none) return fail(e, info.name());
    Result<RangeLock> lock =
        RangeLock::acquire(info, hudsonLockOffset, hudsonLockLength, lockWait());
    if (!lock) return fail(lock.error(), info.name());
    e = completeNewBaseLocked(info, created);
    if (const ErrorCode unlocked = lock->unlock(); e == ErrorCode::none) e = unlocked;
    if (const ErrorCode closed = info.fileClose(); e == ErrorCode::none) e = closed;
    if (e != ErrorCode::none && !failure.isFailure()) return fail(e, info.name());
    return e;
}

ErrorCode HudsonMsgBase::completeNewBaseLocked(DosFile& info, bool createdInfo) {
    // Another program may have finished the base, and even written to it, in the meantime.
    for (const DosFile* file : {&indexFile, &toIndexFile, &textFile, &headerFile}) {
        if (bytesByName(file->name()) > 0) return ErrorCode::none;
    }
    const std::int64_t infoBytes = openBytes(info);
    if (infoBytes < 0) return fail(ErrorCode::readFault, info.name());
    if (infoBytes > infoRecordBytes) return ErrorCode::none;
    if (infoBytes < infoRecordBytes) {
        if (const ErrorCode e = writeBlockAt(info, 0, encodeHudsonInfo(HudsonInfo{}));
            e != ErrorCode::none) {
            return fail(e, info.name());
        }
        if (const ErrorCode e = syncIfDurable(info); e != ErrorCode::none) {
            return fail(e, info.name());
        }
    }
    // The info file's name reaches the disk before any data file's: after a power cut data
    // files without an info file are never this creation's, and stay refused.
    if (createdInfo && syncPolicy() == SyncPolicy::durable) {
        if (const ErrorCode e = platform::syncDirectoryOf(info.name()); e != ErrorCode::none) {
            return fail(e, info.name());
        }
    }
    bool createdAny = false;
    for (const DosFile* name : {&indexFile, &toIndexFile, &headerFile, &textFile}) {
        DosFile file;
        file.fileBind(name->name());
        const ErrorCode e = file.fileCreateNew(1);
        if (e == ErrorCode::fileExists) continue;
        if (e != ErrorCode::none) return fail(e, file.name());
        createdAny = true;
        if (const ErrorCode closed = file.fileClose(); closed != ErrorCode::none) {
            return fail(closed, file.name());
        }
    }
    if (createdAny && syncPolicy() == SyncPolicy::durable) {
        if (const ErrorCode e = platform::syncDirectoryOf(info.name()); e != ErrorCode::none) {
            return fail(e, info.name());
        }
    }
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::openBase() {
    failure = {};
    // Before anything is created or changed: the info record counts only boards 1 to 200.
    abandonBatch();
    if (!boardIsValid()) return fail(badBoardNumber, {});
    if (!isOpen) {
        bindFiles();
        ErrorCode opened = openFiles();
        if (access == BaseAccess::readWrite && isUnfinishedEmptyBase()) {
            closeFiles();
            failure = {};
            if (const ErrorCode e = completeNewBase(); e != ErrorCode::none) return e;
            opened = openFiles();
        }
        creationCutShort = false;
        if (access == BaseAccess::readOnly && isCreationCutShort()) {
            // What the next writer completes reads as the empty base it will be.
            creationCutShort = true;
            info = HudsonInfo{};
            if (openBytes(infoFile) == infoRecordBytes) {
                if (const ErrorCode e = readInfo(); e != ErrorCode::none) {
                    const std::string name = infoFile.name();
                    closeFiles();
                    return fail(infoUnreadable, name);
                }
            }
            isOpen = true;
            return ErrorCode::none;
        }
        if (opened != ErrorCode::none) {
            const bool noneThere = !indexFile.isOpen() && !toIndexFile.isOpen() &&
                                   !textFile.isOpen() && !headerFile.isOpen() && !infoFile.isOpen();
            closeFiles();
            if (noneThere && opened == ErrorCode::fileNotFound)
                return fail(opened, infoFile.name());
            // Some files there and others missing is a damaged base, not a missing one.
            if (opened == ErrorCode::fileNotFound) return fail(baseIncomplete, failure.file);
            return opened;
        }
        // Record counts that disagree (a writer killed between its records) are no reason
        // to refuse: readers stop at the shortest file, and the next writer repairs them.
        if (openBytes(infoFile) != infoRecordBytes) {
            const std::string name = infoFile.name();
            closeFiles();
            return fail(baseIncomplete, name);
        }
    }
    if (creationCutShort) return ErrorCode::none;
    if (const ErrorCode e = readInfo(); e != ErrorCode::none) {
        const std::string name = infoFile.name();
        closeFiles();
        isOpen = false;
        return fail(infoUnreadable, name);
    }
    isOpen = true;
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::readInfo() {
    HudsonInfoBytes bytes{};
    if (const ErrorCode e = readExactlyAt(infoFile, 0, bytes); e != ErrorCode::none) return e;
    info = decodeHudsonInfo(bytes);
    return ErrorCode::none;
}

ErrorCode HudsonMsgBase::closeBase() {
    abandonBatch();
    releaseLock();
    creationCutShort = false;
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
    (void)maxMessages;
    (void)daysToKeep;
    abandonBatch();
    releaseLock();
    closeFiles();
    isOpen = false;
    failure = {};
    if (!boardIsValid()) return fail(badBoardNumber, {});
    if (access == BaseAccess::readOnly) return fail(ErrorCode::accessDenied, {});
    // The directory of the base is made when it is missing (its parent must exist).
    if (const std::string directory = directoryOf(basePath);
        !directory.empty() && !platform::queryFile(directory)) {
        if (const ErrorCode e = platform::makeDirectory(directory); e != ErrorCode::none) {
            return fail(e, directory);
        }
    }
    bindFiles();
    // Never over an existing base, nor over any one of its files.
    for (const DosFile* file : {&infoFile, &indexFile, &toIndexFile, &headerFile, &textFile}) {
        if (bytesByName(file->name()) >= 0) return fail(ErrorCode::fileExists, file->name());
    }
    return completeNewBase();
}

bool HudsonMsgBase::lockBase() { return acquireLock() == ErrorCode::none; }

ErrorCode HudsonMsgBase::acquireLock() {
    if (baseLock) return ErrorCode::none;
    if (!isOpen) return fail(ErrorCode::fileNotOpen, {});
    if (access == BaseAccess::readOnly) return fail(ErrorCode::accessDenied, infoFile.name());
    Result<RangeLock> lock =
        RangeLock::acquire(infoFile, hudsonLockOffset, hudsonLockLength, lockWait());
    if (!lock) {
        lastError = lock.error();
        return fail(lock.error(), infoFile.name());
    }
    // Another writer may have changed the counts since this object last looked, or may have
    // been killed half way through a message.
    ErrorCode e = readInfo();
    if (e != ErrorCode::none) {
        (void)fail(e, infoFile.name());  // e is the result below
    } else {
        e = repairLocked();
    }
    if (e != ErrorCode::none) {
        lastError = e;
        (void)lock->unlock();
        return e;
    }
    baseLock.emplace(std::move(lock).value());
    return ErrorCode::none;
}

bool HudsonMsgBase::unlockBase() {
    // A pending batch needs the lock until its commit: without it, it is undone.
    abandonBatch();
    if (keptExportList.isOpen()) (void)keptExportList.fileClose();
    if (!baseLock) return true;
    // A failed write of the counts is not reported: the lock must be given back anyway, and
    // the next writer puts the counts right from the records.
    (void)writeBlockAt(infoFile, 0, encodeHudsonInfo(info));
    const ErrorCode e = baseLock->unlock();
    baseLock.reset();
    return e == ErrorCode::none;
}

void HudsonMsgBase::releaseLock() {
    if (keptExportList.isOpen()) (void)keptExportList.fileClose();
    if (!baseLock) return;
    (void)baseLock->unlock();
    baseLock.reset();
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
