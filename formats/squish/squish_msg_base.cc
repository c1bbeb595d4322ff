// SquishMsgBase: names of the three files, opening, closing and creating a base, the base
// header and the in-memory index.
#include "formats/squish/squish_msg_base.h"

#include <algorithm>

#include "formats/squish/squish_hash.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "support/asciiz_field.h"
#include "support/files_by_name.h"
#include "support/parent_directories.h"
#include "support/retried_file_io.h"
#include "support/sync_policy.h"
#include "support/work_file.h"

namespace quillon {

using namespace squish;

SquishMsgBase::SquishMsgBase() { beginNewMessage(); }

SquishMsgBase::~SquishMsgBase() { destroy(); }

void SquishMsgBase::destroy() {
    closeDataFile();
    closeIndexFile();
    index.clear();
    index.shrink_to_fit();
    indexLoaded = false;
    freeCache.clear();
}

void SquishMsgBase::setBasePath(std::string_view path) {
    std::string full(path);
    if (Result<std::string> expanded = platform::expandFullPath(path); expanded.ok()) {
        full = std::move(expanded.value());
    }
    // Only the last component can carry an extension: a dot in a directory name
    // (/srv/ftn.d/mail) is part of the path. A leading dot is a hidden name, not an extension.
    const std::size_t slash = full.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = full.find('.', nameStart);
    if (dot != std::string::npos && dot > nameStart) full.resize(dot);
    basePath = std::move(full);
    nameCase.reset();
}

std::string SquishMsgBase::fileName(FileKind kind) {
    if (!nameCase) {
        const std::size_t slash = basePath.find_last_of("/\\");
        const std::string directory = slash == std::string::npos ? "." : basePath.substr(0, slash);
        const std::string stem = slash == std::string::npos ? basePath : basePath.substr(slash + 1);
        nameCase = chooseNameCase(directory.empty() ? "/" : directory, stem + ".SQ?");
    }
    std::string_view extension = ".SQD";
    if (kind == FileKind::index) extension = ".SQI";
    if (kind == FileKind::lastRead) extension = ".SQL";
    return basePath + applyNameCase(extension, *nameCase);
}

ErrorCode SquishMsgBase::record(ErrorCode e) { return record(e, FileKind::data); }

ErrorCode SquishMsgBase::record(ErrorCode e, FileKind kind) {
    note(e, kind);
    return e;
}

void SquishMsgBase::note(ErrorCode e, FileKind kind) {
    if (e != ErrorCode::none) {
        lastError = e;
        lastErrorCause = platform::systemCauseOf(e);
        lastErrorFile = fileName(kind);
    }
}

void SquishMsgBase::clearFailure() {
    lastError = ErrorCode::none;
    lastErrorFile.clear();
    lastErrorCause = 0;
}

std::int64_t SquishMsgBase::dataSize() const { return dataOpen ? dataFile.fileSize() : 0; }

// The index is read on first use rather than at openBase: a post needs only its tail, and
// every seek reads it afresh, so a read at open would only add to the cost.
std::size_t SquishMsgBase::readableCount() {
    if (!indexLoaded && indexOpen) (void)ensureIndex();
    if (!indexLoaded || header.messageCount <= 0) return 0;
    return std::min(static_cast<std::size_t>(header.messageCount), index.size());
}

const SquishIndexEntry* SquishMsgBase::currentEntry() {
    if (position < 1 || position > readableCount()) return nullptr;
    return &index[position - 1];
}

ErrorCode SquishMsgBase::openBase() {
    discardBatch();
    clearFailure();
    if (openIndexFile() != ErrorCode::none) return indexOpenFailed;
    indexLoaded = false;
    return openDataFile();
}

ErrorCode SquishMsgBase::closeBase() {
    closeDataFile();
    closeIndexFile();
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::openIndexFile() {
    if (indexOpen) return ErrorCode::none;
    if (!assignFile(indexFile, fileName(FileKind::index)) ||
        !openExisting(indexFile, openMode(), indexEntryBytes)) {
        return record(indexFile.lastError(), FileKind::index);
    }
    indexOpen = true;
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::openDataFile() {
    if (dataOpen) return ErrorCode::none;
    if (!assignFile(dataFile, fileName(FileKind::data)) || !openExisting(dataFile, openMode(), 1)) {
        return record(dataFile.lastError());
    }
    dataOpen = true;
    std::array<std::uint8_t, 2> first{};
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(dataFile, 0, first, got); e != ErrorCode::none) {
        return record(e);
    }
    if (got < first.size()) return record(ErrorCode::shortRead);
    std::uint16_t length = getLe16(first, 0);
    if (length == 0) length = defaultHeaderLength;
    // Below 132 bytes the header cannot hold the frame offsets; writing it back would lose
    // them. Above 356 it is not a Squish header.
    if (length > maxHeaderLength || length < minHeaderLength) return record(badHeaderLength);
    headerLength = length;
    return readBaseHeader();
}

void SquishMsgBase::closeDataFile() {
    // The lock belongs to the open file; it goes first, and uncommitted changes with it.
    discardBatch();
    releaseLock();
    if (dataOpen) (void)dataFile.fileClose();
    dataOpen = false;
}

void SquishMsgBase::closeIndexFile() {
    if (indexOpen) (void)indexFile.fileClose();
    indexOpen = false;
}

ErrorCode SquishMsgBase::readBaseHeader() {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    std::uint32_t got = 0;
    if (const ErrorCode e =
            readBlockAt(dataFile, 0, std::span(headerBuffer.data(), headerLength), got);
        e != ErrorCode::none) {
        return record(e);
    }
    if (got < headerLength) return record(ErrorCode::shortRead);
    header = SquishBaseHeader::decode(headerBuffer);
    header.headerLength = headerLength;
    if (header.frameHeaderSize == 0) header.frameHeaderSize = defaultFrameHeaderSize;
    // A message header closer than 28 bytes to its frame's start would overlap the frame
    // header; such a base cannot be written without destroying it.
    if (header.frameHeaderSize < frameHeaderBytes) return record(badHeaderLength);
    frameHeaderSize = header.frameHeaderSize;
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::writeBaseHeader() {
    if (!dataOpen) return record(ErrorCode::fileNotOpen);
    header.encode(headerBuffer);
    return writeRaw(0, std::span(headerBuffer.data(), headerLength));
}

std::uint32_t SquishMsgBase::getFirstFrame() const { return header.firstFrame; }

std::uint32_t SquishMsgBase::getHighWater() const { return header.highWater; }

// The data file is the base: it comes into being whole, written and synced under a work name
// and published with a no-replace rename and a directory sync, so that a crash leaves either
// no base or the empty base, never a data file without its header. The index and last-read
// files are made first, empty, where missing; one left by an earlier attempt is kept.
ErrorCode SquishMsgBase::createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) {
    clearFailure();
    if (dataOpen) return baseAlreadyOpen;
    if (isReadOnly()) return record(ErrorCode::accessDenied);
    const std::string dataName = fileName(FileKind::data);
    if (fileExists(dataName)) return record(ErrorCode::fileExists);
    std::array<std::uint8_t, defaultHeaderLength> bytes{};
    SquishBaseHeader fresh;
    fresh.headerLength = defaultHeaderLength;
    fresh.frameHeaderSize = defaultFrameHeaderSize;
    fresh.nextUid = 1;
    fresh.endOfData = defaultHeaderLength;
    fresh.maxMessages = maxMessages;
    fresh.keepDays = daysToKeep;
    fresh.encode(bytes);
    toAsciiz(basePath, std::span(bytes).subspan(baseNameAt, baseNameWidth));

    // The directory is made when missing, so the create a failed post suggests works alone.
    if (const ErrorCode e = makeParentDirectory(dataName); e != ErrorCode::none) {
        return record(e, FileKind::data);
    }
    std::vector<std::string> created;
    const auto fail = [&](ErrorCode e, FileKind kind) {
        for (const std::string& name : created) (void)platform::removeFile(name);
        return record(e, kind);
    };
    for (const FileKind kind : {FileKind::index, FileKind::lastRead}) {
        const std::string name = fileName(kind);
        if (fileExists(name)) continue;
        Result<platform::FileHandle> made = platform::createNewFile(name);
        if (!made) return fail(made.error(), kind);
        created.push_back(name);
        if (const ErrorCode e = made->close(); e != ErrorCode::none) return fail(e, kind);
    }
    // Their names reach the disk before the data file's: a data file never stands without
    // the index it needs to open.
    if (!created.empty() && syncPolicy() == SyncPolicy::durable) {
        if (const ErrorCode e = platform::syncDirectoryOf(created.front()); e != ErrorCode::none) {
            return fail(e, FileKind::index);
        }
    }
    const std::size_t slash = dataName.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? "" : dataName.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? dataName : dataName.substr(slash + 1);
    WorkFile work;
    if (const ErrorCode e = work.create(directory, WorkFile::Cleanup::removeStale);
        e != ErrorCode::none) {
        return fail(e, FileKind::data);
    }
    if (const ErrorCode e = work.append(bytes); e != ErrorCode::none) {
        return fail(e, FileKind::data);
    }
    Result<std::string> published = work.publish([&](int attempt) -> std::optional<std::string> {
        if (attempt > 0) return std::nullopt;
        return leaf;
    });
    if (!published) return fail(published.error(), FileKind::data);
    return ErrorCode::none;
}

bool SquishMsgBase::baseExists() { return fileExists(fileName(FileKind::data)); }

ErrorCode SquishMsgBase::loadIndex() {
    if (!indexOpen) return record(noIndex, FileKind::index);
    // Records past the count are left-overs no reader counts: they are never read, however
    // many an interrupted writer or a damaged file leaves.
    const std::int64_t fileRecords = indexFile.fileSize();
    const std::int64_t records =
        std::min<std::int64_t>(fileRecords, std::max<std::int32_t>(header.messageCount, 0));
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(records) * indexEntryBytes);
    if (indexFile.fileSeek(0) != ErrorCode::none) return record(indexSeekFailed);
    std::uint32_t got = 0;
    ErrorCode result = ErrorCode::none;
    if (!readBlock(indexFile, raw, got)) result = record(indexFile.lastError());
    index.resize(got);
    for (std::uint32_t i = 0; i < got; ++i) {
        const std::span<const std::uint8_t> r(raw.data() + i * indexEntryBytes, indexEntryBytes);
        index[i] = {getLe32(r, entryFrameOffsetAt), getLe32(r, entryUidAt),
                    getLe32(r, entryNameHashAt)};
    }
    indexFileRecords = fileRecords;
    indexLoaded = true;
    if (header.messageCount > 0 && static_cast<std::size_t>(header.messageCount) > index.size()) {
        result = record(damagedBase);  // the header counts more messages than the index holds
    }
    return result;
}

ErrorCode SquishMsgBase::saveIndex() {
    if (!indexOpen || !indexLoaded) return record(noIndex);
    const std::size_t count = readableCount();
    std::vector<std::uint8_t> raw(count * indexEntryBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<std::uint8_t> r(raw.data() + i * indexEntryBytes, indexEntryBytes);
        putLe32(r, entryFrameOffsetAt, index[i].frameOffset);
        putLe32(r, entryUidAt, index[i].uid);
        putLe32(r, entryNameHashAt, index[i].nameHash);
    }
    // Written before the file is cut, so that a failed write never leaves an empty index.
    if (indexFile.fileSeek(0) != ErrorCode::none) return record(indexSeekFailed);
    if (!writeBlock(indexFile, raw)) return record(indexFile.lastError());
    if (indexFile.fileSize() > static_cast<std::int64_t>(count)) {
        if (indexFile.fileSeek(static_cast<std::int64_t>(count)) != ErrorCode::none ||
            indexFile.fileTruncate() != ErrorCode::none) {
            return record(indexSeekFailed);
        }
    }
    indexFileRecords = static_cast<std::int64_t>(count);
    return ErrorCode::none;
}

std::int32_t SquishMsgBase::getFrameOffset() {
    const SquishIndexEntry* entry = currentEntry();
    return entry ? static_cast<std::int32_t>(entry->frameOffset) : -1;
}

std::uint32_t SquishMsgBase::getNameHash() {
    const SquishIndexEntry* entry = currentEntry();
    return entry ? entry->nameHash : 0;
}

std::uint32_t SquishMsgBase::getMaxUid() {
    std::uint32_t highest = 0;
    const std::size_t count = readableCount();
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, index[i].uid);
    return highest;
}

std::uint32_t SquishMsgBase::squishHash(std::string_view name) { return quillon::squishHash(name); }

std::int32_t SquishMsgBase::getHighMsgNum() {
    // Unsigned, so that a nextUid past the highest number does not overflow: the highest
    // number is then the highest a message can have, and a damaged 0 reads as none.
    if (header.nextUid == 0) return -1;
    return static_cast<std::int32_t>(std::min(header.nextUid - 1, maxUid));
}

}  // namespace quillon
