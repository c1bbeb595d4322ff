// EzycomMsgBase: lifecycle (board location, open, close, creation of missing files), the
// header setters and the counts.
#include "formats/ezycom/ezycom_msg_base.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "support/files_by_name.h"
#include "support/parent_directories.h"
#include "support/range_lock.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// Creates an empty file only when no file of that name exists, in one step (O_EXCL, never
// through a link), so that a file another writer created a moment ago is never emptied. The
// directory is synced after a create, so that the new name survives a power cut before the
// files made after it (the header file, made last, never outlives the others).
ErrorCode createIfMissing(const std::string& newName) {
    auto created = platform::createNewFile(newName);
    if (!created.ok()) {
        return created.error() == ErrorCode::fileExists ? ErrorCode::none : created.error();
    }
    if (const ErrorCode e = created->close(); e != ErrorCode::none) return e;
    return platform::syncDirectoryOf(newName);
}

// A shared file that must start with size zero bytes. The file is created empty in one step
// when missing and then extended with zeros (also one that a creator killed halfway left
// short), never shortened, under a lock of every byte that a writer of
// any board locks in it. So a writer that found the new file and stored its own byte already
// keeps it, and one that comes later waits for the zeros. The result is that of the create
// (none when the file exists already) or of the extension; a file left short by a failed
// extension (or a crash) still works, as the writers read a record beyond its end as zero
// and extend it by their write.
ErrorCode createZeroFilled(const std::string& lookupName, const std::string& newName,
                           std::uint32_t size, std::uint32_t guardLength, const LockWait& wait) {
    if (!fileExists(lookupName)) {
        if (const ErrorCode e = createIfMissing(newName); e != ErrorCode::none) return e;
    }
    DosFile file;
    file.fileBind(lookupName);
    if (!openExisting(file, OpenMode::readWriteDenyNone, 1)) return file.lastError();
    ErrorCode result = ErrorCode::none;
    {
        auto guard = RangeLock::acquire(file, 0, guardLength, wait);
        if (!guard.ok()) {
            result = guard.error();
        } else if (const auto current = platform::sizeOf(file.platformHandle()); !current.ok()) {
            result = current.error();
        } else if (*current < size) {
            result = platform::truncateTo(file.platformHandle(), size);
        }
    }
    const ErrorCode closed = file.fileClose();
    return result != ErrorCode::none ? result : closed;
}

// Every board's lock in MsgExprt.Bbs (one byte) and MsgCount.Bbs (two bytes) lies below.
constexpr std::uint32_t exportGuardLength = 0x10000;
constexpr std::uint32_t countGuardLength = 0x20000;

}  // namespace

EzycomMsgBase::EzycomMsgBase() = default;

EzycomMsgBase::~EzycomMsgBase() { destroy(); }

void EzycomMsgBase::setLastReadDirectory(std::string_view directory) {
    lastReadDirectory = std::string(directory);
}

void EzycomMsgBase::setLastReadRecordBytes(std::uint32_t recordBytes) {
    lastReadRecordBytes = recordBytes;
}

void EzycomMsgBase::destroy() {
    (void)closeBase();
    text.clear();
    text.shrink_to_fit();
}

void EzycomMsgBase::setBasePath(std::string_view path) { files = locateEzycomBoard(path); }

ErrorCode EzycomMsgBase::openBase() {
    abandonBatch();
    lastError = ErrorCode::none;
    failureFile.clear();
    // Board 0 would name files of no board (AREA656\MsgH000.BBS); refuse before any file is
    // touched.
    if (!files.isValidBoard()) return lastError = ezycomBadBoardNumber;

    const bool readOnly = access == BaseAccess::readOnly;
    // Only a missing header file means a board still to be made. A header file without its
    // text file is a damaged board: making a new text file would let the old headers point
    // into the texts of new messages, so the open fails (fileNotFound) and nothing changes.
    if (!readOnly && !fileExists(files.headerFile)) {
        if (createBoardFiles() != ErrorCode::none) return lastError;
    }

    headerFile.fileBind(files.headerFile);
    textReadFile.fileBind(files.textFile);
    textWriteFile.fileBind(files.textFile);
    const OpenMode headerMode = readOnly ? OpenMode::readOnlyDenyNone : OpenMode::readWriteDenyNone;
    // fail() leaves the error in lastError, which decides below.
    if (!openExisting(headerFile, headerMode, ezycomHeaderBytes)) {
        (void)fail(headerFile.lastError(), files.headerFile);
    } else if (!openExisting(textReadFile, OpenMode::readOnlyDenyNone, 1)) {
        (void)fail(textReadFile.lastError(), files.textFile);
    }
    if (lastError != ErrorCode::none) {
        closeQuietly(textReadFile);
        closeQuietly(headerFile);
    }
    return lastError;
}

ErrorCode EzycomMsgBase::fail(ErrorCode code, std::string_view file) {
    lastError = code;
    // Before the name lookup below, whose calls must not stand in for the cause.
    failureCode = code;
    failureCause = platform::systemCauseOf(code);
    // The name as it is on disk (the board's names are built the DOS way); a missing file
    // keeps the spelling it was looked for under.
    const Result<std::string> path = platform::hostPath(file);
    failureFile = path ? *path : std::string(file);
    return code;
}

ErrorCode EzycomMsgBase::closeBase() {
    abandonBatch();  // a pending batch was never saved
    closeQuietly(headerFile);
    closeQuietly(textReadFile);
    closeQuietly(textWriteFile);
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::createBase(std::uint16_t /*maxMessages*/, std::uint16_t /*daysToKeep*/) {
    failureFile.clear();
    if (!files.isValidBoard()) return lastError = ezycomBadBoardNumber;
    if (access == BaseAccess::readOnly) return fail(ErrorCode::accessDenied, files.headerFile);
    // An existing board is never made again; its header file is the sign of it.
    if (fileExists(files.headerFile)) return fail(ErrorCode::fileExists, files.headerFile);
    if (const ErrorCode e = makeAreaDirectory(); e != ErrorCode::none) return e;
    return createBoardFiles();
}

ErrorCode EzycomMsgBase::makeAreaDirectory() {
    // files.areaDirectory is the base path, "AREAn" and a backslash.
    const std::string_view areaName =
        std::string_view(files.areaDirectory)
            .substr(files.basePath.size(), files.areaDirectory.size() - files.basePath.size() - 1);
    // The base directory itself is made when missing, so the create a failed post suggests
    // works alone.
    const std::string areaPath = files.basePath + std::string(areaName);
    if (const ErrorCode e = makeParentDirectory(areaPath); e != ErrorCode::none) {
        return fail(e, areaPath);
    }
    const auto found = platform::queryFile(areaPath);
    if (found.ok() && (found->attributes & platform::attr::directory) != 0) {
        return ErrorCode::none;
    }
    const std::string newName =
        ezycomNewFileName(files.basePath, areaName, chooseEzycomSharedNameCase(files));
    if (const ErrorCode e = platform::makeDirectory(newName); e != ErrorCode::none) {
        return fail(e, newName);
    }
    if (const ErrorCode e = platform::syncDirectoryOf(newName); e != ErrorCode::none) {
        return fail(e, newName);
    }
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::createBoardFiles() {
    // The text file first: it lies in the board's AREAn directory, so a directory that is
    // missing or cannot be written fails the creation before anything exists. The shared
    // files next and the header file last: a header file is the sign of a complete board.
    // Another writer that finds it (and so skips the creation) finds the shared files too,
    // and a board cut short between two creates is completed by the next open.
    lastError = ErrorCode::none;
    const NameCase nameCase = chooseEzycomNameCase(files);
    const std::uint16_t board = files.board();
    const std::string textName = ezycomNewFileName(
        files.areaDirectory, ezycomBoardFileName(ezycomTextFilePrefix, board), nameCase);
    const std::string headerName = ezycomNewFileName(
        files.areaDirectory, ezycomBoardFileName(ezycomHeaderFilePrefix, board), nameCase);
    if (!fileExists(files.textFile)) {
        if (const ErrorCode e = createIfMissing(textName); e != ErrorCode::none) {
            return fail(e, textName);
        }
    }
    if (const ErrorCode e = createSharedFiles(); e != ErrorCode::none) return lastError;
    if (const ErrorCode e = createIfMissing(headerName); e != ErrorCode::none) {
        return fail(e, headerName);
    }
    return ErrorCode::none;
}

ErrorCode EzycomMsgBase::createSharedFiles() {
    for (const SharedFile which :
         {SharedFile::fastIndex, SharedFile::exportFlags, SharedFile::counts}) {
        // The zero-filled files are looked at even when they exist: a creation cut short may
        // have left one shorter than the format defines.
        if (which == SharedFile::fastIndex && fileExists(sharedFileName(which))) continue;
        if (const ErrorCode e = createSharedFile(which); e != ErrorCode::none) {
            return fail(e, sharedFileName(which));
        }
    }
    return ErrorCode::none;
}

const std::string& EzycomMsgBase::sharedFileName(SharedFile which) const {
    switch (which) {
        case SharedFile::fastIndex:
            return files.fastIndexFile;
        case SharedFile::exportFlags:
            return files.exportFile;
        case SharedFile::counts:
            break;
    }
    return files.countFile;
}

ErrorCode EzycomMsgBase::createSharedFile(SharedFile which) {
    const NameCase nameCase = chooseEzycomSharedNameCase(files);
    switch (which) {
        case SharedFile::fastIndex:
            return createIfMissing(
                ezycomNewFileName(files.basePath, ezycomFastIndexCreatedName, nameCase));
        case SharedFile::exportFlags:
            return createZeroFilled(
                files.exportFile, ezycomNewFileName(files.basePath, ezycomExportFileName, nameCase),
                ezycomExportFileBytes, exportGuardLength, lockWait());
        case SharedFile::counts:
            break;
    }
    return createZeroFilled(files.countFile,
                            ezycomNewFileName(files.basePath, ezycomCountFileName, nameCase),
                            ezycomCountFileBytes, countGuardLength, lockWait());
}

ErrorCode EzycomMsgBase::openSharedFile(DosFile& file, SharedFile which, std::uint16_t recordSize) {
    file.fileBind(sharedFileName(which));
    if (openExisting(file, OpenMode::readWriteDenyNone, recordSize)) return ErrorCode::none;
    if (file.lastError() != ErrorCode::fileNotFound) return file.lastError();
    // Missing: a base made without it, or removed since. Made as openBase would make it;
    // a writer that creates it at the same moment is no harm (only one create succeeds).
    if (const ErrorCode e = createSharedFile(which); e != ErrorCode::none) return e;
    file.fileBind(sharedFileName(which));
    if (openExisting(file, OpenMode::readWriteDenyNone, recordSize)) return ErrorCode::none;
    return file.lastError();
}

std::int64_t EzycomMsgBase::headerRecordCount() const {
    if (headerFile.isOpen()) return std::max<std::int64_t>(headerFile.fileSize(), 0);
    const std::int64_t bytes = getFileSize(files.headerFile);
    return bytes > 0 ? bytes / ezycomHeaderBytes : 0;
}

std::int32_t EzycomMsgBase::getHighMsgNum() {
    return static_cast<std::int32_t>(headerRecordCount());
}

std::int32_t EzycomMsgBase::getActiveCount() {
    if (!headerFile.isOpen()) return 0;
    constexpr std::size_t recordsPerRead = 256;
    std::vector<std::uint8_t> chunk(recordsPerRead * ezycomHeaderBytes);
    std::int32_t active = 0;
    for (std::int64_t first = 0;; first += recordsPerRead) {
        std::uint32_t records = 0;
        if (readBlockAt(headerFile, first, chunk, records) != ErrorCode::none || records == 0) {
            break;
        }
        for (std::uint32_t r = 0; r < records; ++r) {
            const std::uint8_t attr = chunk[r * ezycomHeaderBytes + ezycomHeaderAt::msgAttr];
            if ((attr & ezycomMsgAttr::deleted) == 0) ++active;
        }
        if (records < recordsPerRead) break;
    }
    return active;
}

void EzycomMsgBase::setBit(std::uint8_t& field, std::uint8_t bit, bool value) {
    field = static_cast<std::uint8_t>(value ? field | bit : field & ~bit);
}

void EzycomMsgBase::setDestAddress(const FidoAddress& address) { header.destAddress = address; }
void EzycomMsgBase::setOrigAddress(const FidoAddress& address) { header.origAddress = address; }

void EzycomMsgBase::setFromName(std::string_view name) {
    header.whoFrom = std::string(name.substr(0, ezycomMaxNameLength));
}

void EzycomMsgBase::setToName(std::string_view name) {
    header.whoTo = std::string(name.substr(0, ezycomMaxNameLength));
}

void EzycomMsgBase::setSubject(std::string_view subject) {
    header.subject = std::string(subject.substr(0, ezycomMaxSubjectLength));
}

void EzycomMsgBase::setCost(std::uint16_t cost) { header.cost = cost; }
void EzycomMsgBase::setReplyTo(std::int32_t msgNum) {
    header.replyTo = static_cast<std::uint16_t>(msgNum);
}
void EzycomMsgBase::setSeeAlso(std::int32_t msgNum) {
    header.seeAlso = static_cast<std::uint16_t>(msgNum);
}

void EzycomMsgBase::setDate(std::string_view date) {
    dateText = std::string(date.substr(0, ezycomMaxDateLength));
}

void EzycomMsgBase::setTime(std::string_view time) {
    timeText = std::string(time.substr(0, ezycomMaxTimeLength));
}

void EzycomMsgBase::setLocal(bool v) { setBit(header.msgAttr, ezycomMsgAttr::local, v); }
void EzycomMsgBase::setReceived(bool v) { setBit(header.msgAttr, ezycomMsgAttr::received, v); }
void EzycomMsgBase::setPrivate(bool v) { setBit(header.msgAttr, ezycomMsgAttr::isPrivate, v); }
void EzycomMsgBase::setCrash(bool v) { setBit(header.netAttr, ezycomNetAttr::crash, v); }
void EzycomMsgBase::setKillSent(bool v) { setBit(header.netAttr, ezycomNetAttr::killSent, v); }
void EzycomMsgBase::setSent(bool v) { setBit(header.netAttr, ezycomNetAttr::sent, v); }
void EzycomMsgBase::setFileAttach(bool v) { setBit(header.netAttr, ezycomNetAttr::fileAttach, v); }
void EzycomMsgBase::setReceiptRequest(bool v) {
    setBit(header.netAttr, ezycomNetAttr::receiptRequest, v);
}
void EzycomMsgBase::setIsReceipt(bool v) { setBit(header.netAttr, ezycomNetAttr::isReceipt, v); }
void EzycomMsgBase::setFileRequest(bool v) {
    setBit(header.netAttr, ezycomNetAttr::fileRequest, v);
}

void EzycomMsgBase::setMailType(MailType type) { mailType = type; }
void EzycomMsgBase::setEchoPending(bool value) { echoPendingRequest = value; }

}  // namespace quillon
