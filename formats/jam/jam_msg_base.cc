// JamMsgBase: the base's files, the base header, the base lock and the header fields shared
// by writing and reading.
#include "formats/jam/jam_msg_base.h"

#include <algorithm>
#include <span>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "support/byte_order.h"
#include "support/dos_time.h"
#include "support/files_by_name.h"
#include "support/parent_directories.h"
#include "support/retried_file_io.h"
#include "support/sync_policy.h"

namespace quillon {

JamMsgBase::JamMsgBase() = default;

// Files still open are closed silently; the lock, if held, goes with them.
JamMsgBase::~JamMsgBase() = default;

void JamMsgBase::destroy() {
    abandonBatch();
    baseLock.reset();
    lockDepth = 0;
    closeQuietly(headerFile);
    closeQuietly(textFile);
    closeQuietly(indexFile);
    text.clear();
    controlSubfields.clear();
    cursor.clear();
    loaded.reset();
}

// Kept whole: a Linux path is not cut to the 124 characters a DOS path had, since a cut path
// would name another base.
void JamMsgBase::setBasePath(std::string_view path) { basePath = path; }

ErrorCode JamMsgBase::readBaseHeader() {
    JamBaseHeader fresh{};
    if (const ErrorCode e = readExactlyAt(headerFile, 0, fresh); e != ErrorCode::none) return e;
    if (!std::equal(jamSignature.begin(), jamSignature.end(),
                    fresh.begin() + JamBaseHeaderLayout::signature)) {
        return jamDamagedBase;
    }
    baseHeader = fresh;
    baseHeaderDirty = false;
    return ErrorCode::none;
}

ErrorCode JamMsgBase::fail(ErrorCode code, const std::string& file) {
    failure = {code, file};
    lastError = code;
    return code;
}

ErrorCode JamMsgBase::openBase() {
    abandonBatch();
    baseLock.reset();
    lockDepth = 0;
    indexWindow.clear();
    cursor.clear();
    loaded.reset();
    failure = {};
    openedAccess = access;
    lastWrite.reset();
    // Existing files are found whatever their case, so the spelling asked for is irrelevant.
    const JamFileNames names = jamFileNames(basePath, NameCase::lower);
    headerFile.fileBind(names.header);
    textFile.fileBind(names.text);
    indexFile.fileBind(names.index);
    const OpenMode mode =
        access == BaseAccess::readOnly ? OpenMode::readOnlyDenyNone : OpenMode::readWriteDenyNone;

    if (!openExisting(headerFile, mode, 1)) return fail(headerFile.lastError(), names.header);
    if (const ErrorCode e = readBaseHeader(); e != ErrorCode::none) return fail(e, names.header);
    if (!openExisting(textFile, mode, 1)) return fail(textFile.lastError(), names.text);
    if (!openExisting(indexFile, mode, JamIndexLayout::sizeBytes)) {
        return fail(indexFile.lastError(), names.index);
    }
    return ErrorCode::none;
}

ErrorCode JamMsgBase::closeBase() {
    // A pending batch is undone. A lock still held belongs to the header file's descriptor,
    // which closes now.
    abandonBatch();
    baseLock.reset();
    lockDepth = 0;
    ErrorCode first = ErrorCode::none;
    for (DosFile* file : {&headerFile, &textFile, &indexFile}) {
        if (!file->isOpen()) continue;
        const ErrorCode e = file->fileClose();
        if (first == ErrorCode::none) first = e;
    }
    return first;
}

namespace {

// A new empty file, or one of that name that is already there: empty (left by a create that
// was cut short before its header file was made), or anything when takeAny is set.
ErrorCode createEmptyFile(const std::string& name, bool takeAny) {
    Result<platform::FileHandle> made = platform::createNewFile(name);
    if (made) return made->close();
    if (made.error() != ErrorCode::fileExists) return made.error();
    Result<platform::FileHandle> there = platform::openFile(name, platform::Access::readOnly);
    if (!there) return made.error();
    const Result<std::uint64_t> size = platform::sizeOf(*there);
    if (!size) return size.error();
    return *size == 0 || takeAny ? ErrorCode::none : ErrorCode::fileExists;
}

}  // namespace

// The header file comes last and whole, after the other files' names are on disk: a create
// cut short leaves no base that opens, and the next createBase finishes it. A header file
// without a whole base header holds no message, so writing one into it loses nothing.
ErrorCode JamMsgBase::createBase(std::uint16_t /*maxMessages*/, std::uint16_t /*daysToKeep*/) {
    failure = {};
    const bool durable = syncPolicy() == SyncPolicy::durable;
    const JamFileNames lookup = jamFileNames(basePath, NameCase::lower);
    const JamFileNames names = jamFileNames(basePath, jamNameCase(basePath));
    platform::FileHandle torn;  // a header file an earlier create left unfinished
    bool wholeHeader = false;
    if (pathExists(lookup.header)) {
        Result<platform::FileHandle> there =
            platform::openFile(lookup.header, platform::Access::readWrite);
        if (!there) return fail(there.error(), lookup.header);
        const Result<std::uint64_t> size = platform::sizeOf(*there);
        if (!size) return fail(size.error(), lookup.header);
        JamBaseHeader present{};
        const Result<std::size_t> got = platform::readSomeAt(*there, 0, present);
        if (!got) return fail(got.error(), lookup.header);
        wholeHeader = *size >= JamBaseHeaderLayout::sizeBytes &&
                      std::equal(jamSignature.begin(), jamSignature.end(), present.begin());
        if (*size > JamBaseHeaderLayout::sizeBytes ||
            (wholeHeader && pathExists(lookup.text) && pathExists(lookup.index) &&
             pathExists(lookup.lastRead))) {
            return fail(ErrorCode::fileExists, lookup.header);
        }
        if (!wholeHeader) torn = std::move(*there);
    }

    // The directory is made when missing, so the create a failed post suggests works alone.
    if (const ErrorCode e = makeParentDirectory(names.header); e != ErrorCode::none) {
        return fail(e, names.header);
    }
    // The .JLR file is made too: the NNTP gateway refuses a base without one. Beside a whole
    // but empty base header, only the missing files are made.
    for (const std::string* name : {&names.text, &names.index, &names.lastRead}) {
        if (const ErrorCode e = createEmptyFile(*name, wholeHeader); e != ErrorCode::none) {
            return fail(e, *name);
        }
    }
    if (durable) {
        if (const ErrorCode e = platform::syncDirectoryOf(names.text); e != ErrorCode::none) {
            return fail(e, names.text);
        }
    }
    if (wholeHeader) return ErrorCode::none;

    JamBaseHeader fresh{};
    std::copy(jamSignature.begin(), jamSignature.end(),
              fresh.begin() + JamBaseHeaderLayout::signature);
    putLe32(fresh, JamBaseHeaderLayout::createdTime,
            static_cast<std::uint32_t>(packedToUnix(nowPacked())));
    putLe32(fresh, JamBaseHeaderLayout::passwordCrc, jamNoCrc);
    putLe32(fresh, JamBaseHeaderLayout::baseMsgNum, 1);  // the reserved bytes stay zero

    const bool created = !torn.isOpen();
    if (created) {
        Result<platform::FileHandle> made = platform::createNewFile(names.header);
        if (!made) return fail(made.error(), names.header);
        torn = std::move(*made);
    }
    ErrorCode e = platform::writeAllAt(torn, 0, fresh);
    if (e == ErrorCode::none && durable) e = platform::syncFile(torn);
    const ErrorCode closed = torn.close();
    if (e == ErrorCode::none) e = closed;
    if (e != ErrorCode::none) {
        // A header file this call made and could not finish must not pass for a base.
        if (created) (void)platform::removeFile(names.header);
        return fail(e, names.header);
    }
    if (durable) {
        if (const ErrorCode d = platform::syncDirectoryOf(names.header); d != ErrorCode::none) {
            return fail(d, names.header);
        }
    }
    return ErrorCode::none;
}

std::vector<std::string> JamMsgBase::baseFiles() {
    const JamFileNames names = jamFileNames(basePath, NameCase::lower);
    std::vector<std::string> files;
    for (const std::string* name : {&names.header, &names.text, &names.index, &names.lastRead}) {
        if (pathExists(*name)) files.push_back(*name);
    }
    return files;
}

bool JamMsgBase::baseExists() { return pathExists(jamFileNames(basePath, NameCase::lower).header); }

bool JamMsgBase::lockBase() {
    if (lockDepth == 0) {
        Result<RangeLock> lock =
            RangeLock::acquire(headerFile, jamLockOffset, jamLockLength, lockWait());
        if (!lock) {
            lastError = lock.error();
            return false;
        }
        // Another program may have added or deleted messages since the header was read.
        if (const ErrorCode e = readBaseHeader(); e != ErrorCode::none) {
            (void)lock->unlock();
            lastError = e;
            return false;
        }
        baseLock = std::move(*lock);
        indexWindow.clear();
        cursor.forgetWindow();
    }
    ++lockDepth;
    return true;
}

bool JamMsgBase::unlockBase() {
    if (lockDepth == 0) return false;
    if (--lockDepth > 0) return true;
    // The header goes back while the byte is still locked, so nobody reads a half-updated
    // count. A copy that is what the file holds is not written again.
    ErrorCode e = ErrorCode::none;
    if (baseHeaderDirty) {
        e = writeBlockAt(headerFile, 0, baseHeader);
        if (e == ErrorCode::none) baseHeaderDirty = false;
    }
    ErrorCode u = baseLock ? baseLock->unlock() : ErrorCode::none;
    baseLock.reset();
    if (e == ErrorCode::none) e = u;
    if (e != ErrorCode::none) lastError = e;
    return e == ErrorCode::none;
}

std::vector<BaseFact> JamMsgBase::baseFacts() {
    using Layout = JamBaseHeaderLayout;
    return {
        {"created",
         "Created",
         BaseFact::Kind::localTime,
         true,
         getLe32(baseHeader, Layout::createdTime),
         {}},
        {"modCounter",
         "Modification counter",
         BaseFact::Kind::number,
         true,
         getLe32(baseHeader, Layout::modCounter),
         {}},
        {"baseNumber", "First number", BaseFact::Kind::number, true, baseMsgNum(), {}},
    };
}

std::uint32_t JamMsgBase::baseMsgNum() const {
    return getLe32(baseHeader, JamBaseHeaderLayout::baseMsgNum);
}

std::int64_t JamMsgBase::indexEntries() const {
    const Result<std::uint64_t> indexSize = platform::sizeOf(indexFile.platformHandle());
    const Result<std::uint64_t> headerSize = platform::sizeOf(headerFile.platformHandle());
    if (!indexSize || !headerSize || *headerSize < JamBaseHeaderLayout::sizeBytes) return 0;
    const std::uint64_t room =
        (*headerSize - JamBaseHeaderLayout::sizeBytes) / JamMsgHeaderLayout::sizeBytes;
    return static_cast<std::int64_t>(std::min(*indexSize / JamIndexLayout::sizeBytes, room));
}

std::int32_t JamMsgBase::getHighMsgNum() { return static_cast<std::int32_t>(highMsgNum()); }

std::int32_t JamMsgBase::getActiveCount() {
    return static_cast<std::int32_t>(getLe32(baseHeader, JamBaseHeaderLayout::activeMsgs));
}

std::uint32_t JamMsgBase::headerField(std::size_t offset) const { return getLe32(header, offset); }

void JamMsgBase::setHeaderField(std::size_t offset, std::uint32_t value) {
    putLe32(header, offset, value);
}

bool JamMsgBase::hasAttribute(std::uint32_t bit) const {
    return (headerField(JamMsgHeaderLayout::attributes) & bit) != 0;
}

void JamMsgBase::setAttribute(std::uint32_t bit, bool value) {
    const std::uint32_t attributes = headerField(JamMsgHeaderLayout::attributes);
    setHeaderField(JamMsgHeaderLayout::attributes, value ? attributes | bit : attributes & ~bit);
}

void JamMsgBase::setLocal(bool value) { setAttribute(JamAttr::local, value); }
void JamMsgBase::setReceived(bool value) { setAttribute(JamAttr::received, value); }
void JamMsgBase::setPrivate(bool value) { setAttribute(JamAttr::privateMsg, value); }
void JamMsgBase::setCrash(bool value) { setAttribute(JamAttr::crash, value); }
void JamMsgBase::setKillSent(bool value) { setAttribute(JamAttr::killSent, value); }
void JamMsgBase::setSent(bool value) { setAttribute(JamAttr::sent, value); }
void JamMsgBase::setFileAttach(bool value) { setAttribute(JamAttr::fileAttach, value); }
void JamMsgBase::setReceiptRequest(bool value) { setAttribute(JamAttr::receiptRequest, value); }
void JamMsgBase::setAuditRequest(bool value) { setAttribute(JamAttr::auditRequest, value); }
void JamMsgBase::setFileRequest(bool value) { setAttribute(JamAttr::fileRequest, value); }

void JamMsgBase::setCost(std::uint16_t cost) { setHeaderField(JamMsgHeaderLayout::cost, cost); }
void JamMsgBase::setReplyTo(std::int32_t msgNum) {
    setHeaderField(JamMsgHeaderLayout::replyTo, static_cast<std::uint32_t>(msgNum));
}
void JamMsgBase::setSeeAlso(std::int32_t msgNum) {
    setHeaderField(JamMsgHeaderLayout::firstReply, static_cast<std::uint32_t>(msgNum));
}
void JamMsgBase::setNextSeeAlso(std::int32_t msgNum) {
    setHeaderField(JamMsgHeaderLayout::nextReply, static_cast<std::uint32_t>(msgNum));
}

std::uint16_t JamMsgBase::getCost() {
    return static_cast<std::uint16_t>(headerField(JamMsgHeaderLayout::cost));
}
std::int32_t JamMsgBase::getReplyTo() {
    return static_cast<std::int32_t>(headerField(JamMsgHeaderLayout::replyTo));
}
std::int32_t JamMsgBase::getSeeAlso() {
    return static_cast<std::int32_t>(headerField(JamMsgHeaderLayout::firstReply));
}
std::int32_t JamMsgBase::getNextSeeAlso() {
    return static_cast<std::int32_t>(headerField(JamMsgHeaderLayout::nextReply));
}
std::int32_t JamMsgBase::getMsgNum() {
    return static_cast<std::int32_t>(headerField(JamMsgHeaderLayout::msgNum));
}
std::int32_t JamMsgBase::getPosition() { return getMsgNum(); }

}  // namespace quillon
