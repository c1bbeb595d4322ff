// JamMsgBase: the base's files, the base header, the base lock and the header fields shared
// by writing and reading.
#include "formats/jam/jam_msg_base.h"

#include <algorithm>
#include <span>

#include "support/byte_order.h"
#include "support/dos_time.h"

namespace quillon {

JamMsgBase::JamMsgBase() = default;

// Files still open are closed silently; the lock, if held, goes with them.
JamMsgBase::~JamMsgBase() = default;

void JamMsgBase::destroy() {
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

ErrorCode JamMsgBase::openBase() {
    baseLock.reset();
    lockDepth = 0;
    indexWindow.clear();
    cursor.clear();
    loaded.reset();
    // Existing files are found whatever their case, so the spelling asked for is irrelevant.
    const JamFileNames names = jamFileNames(basePath, NameCase::lower);
    headerFile.fileBind(names.header);
    textFile.fileBind(names.text);
    indexFile.fileBind(names.index);

    if (!openExisting(headerFile, OpenMode::readWriteDenyNone, 1)) return lastFileError;
    if (const ErrorCode e = readBaseHeader(); e != ErrorCode::none) return e;
    if (!openExisting(textFile, OpenMode::readWriteDenyNone, 1)) return lastFileError;
    if (!openExisting(indexFile, OpenMode::readWriteDenyNone, JamIndexLayout::sizeBytes)) {
        return lastFileError;
    }
    return ErrorCode::none;
}

ErrorCode JamMsgBase::closeBase() {
    // A lock still held belongs to the header file's descriptor, which closes now.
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

ErrorCode JamMsgBase::createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) {
    const JamFileNames names = jamFileNames(basePath, jamNameCase(basePath));
    JamBaseHeader fresh{};
    std::copy(jamSignature.begin(), jamSignature.end(),
              fresh.begin() + JamBaseHeaderLayout::signature);
    putLe32(fresh, JamBaseHeaderLayout::createdTime,
            static_cast<std::uint32_t>(packedToUnix(nowPacked())));
    putLe32(fresh, JamBaseHeaderLayout::passwordCrc, jamNoCrc);
    putLe32(fresh, JamBaseHeaderLayout::baseMsgNum, 1);

    ErrorCode e = writeFileAt(names.header, fresh, 0);
    // A count of 0 creates a missing file and leaves an existing one as it is. The .JLR
    // file is made too: the NNTP gateway refuses a base without one.
    for (const std::string* name : {&names.lastRead, &names.text, &names.index}) {
        if (e == ErrorCode::none) e = writeFileAt(*name, {}, 0);
    }
    return e;
}

bool JamMsgBase::baseExists() { return pathExists(jamFileNames(basePath, NameCase::lower).header); }

bool JamMsgBase::lockBase() {
    if (lockDepth == 0) {
        Result<RangeLock> lock = RangeLock::acquire(headerFile, jamLockOffset, jamLockLength);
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

std::uint32_t JamMsgBase::baseMsgNum() const {
    return getLe32(baseHeader, JamBaseHeaderLayout::baseMsgNum);
}

std::int64_t JamMsgBase::indexEntries() const { return indexFile.fileSize(); }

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
