// FidoMsgBase as a whole: lifecycle, base path and names, the directory listing, the highest
// number and the LastRead file. Writing is in fido_write.cc, reading in fido_read.cc.
#include "formats/fido/fido_msg_base.h"

#include <algorithm>

#include "support/byte_order.h"
#include "support/dos_file.h"
#include "support/name_case.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

constexpr std::uint32_t workBufferBytes = 4000;

}  // namespace

FidoMsgBase::FidoMsgBase() : file(workBufferBytes) {}

FidoMsgBase::~FidoMsgBase() { destroy(); }

void FidoMsgBase::destroy() {
    closeMessageFile();
    if (workOpen) discardWorkFile();
}

void FidoMsgBase::setBasePath(std::string_view path) {
    // Kept whole: a Linux directory name longer than the DOS field would otherwise point
    // somewhere else.
    dirPath = addBackslash(path);
    forgetListing();
}

ErrorCode FidoMsgBase::openBase() {
    forgetListing();
    return ErrorCode::none;
}

ErrorCode FidoMsgBase::closeBase() { return ErrorCode::none; }

ErrorCode FidoMsgBase::createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) {
    return ErrorCode::none;
}

std::string FidoMsgBase::lookupName(std::int32_t msgNum) const {
    return dirPath + longToStr(msgNum) + fido::lookupExtension;
}

std::string FidoMsgBase::newMessageName(std::int32_t msgNum, NameCase nameCase) const {
    return dirPath + applyNameCase(longToStr(msgNum) + fido::messageExtension, nameCase);
}

std::string FidoMsgBase::lastReadPath() const {
    // An existing LastRead is found in any case; a new one follows the messages' case.
    return dirPath +
           applyNameCase(fido::lastReadName, chooseNameCase(dirPath, fido::messagePattern));
}

const fido::MsgFileList& FidoMsgBase::listing() {
    if (!listingValid) {
        // A missing directory lists as empty, which is what the seeks should see.
        (void)msgFiles.scan(dirPath);
        listingValid = true;
    }
    return msgFiles;
}

std::int32_t FidoMsgBase::getHighMsgNum() {
    fido::MsgFileList fresh;
    (void)fresh.scan(dirPath);
    return std::max(fido::lowestHighMsgNum, fresh.highest());
}

std::int32_t FidoMsgBase::getActiveCount() { return listing().fileCount(); }

std::int32_t FidoMsgBase::getLastRead(std::int32_t user) {
    if (user < 0) return 0;
    const std::string name = lastReadPath();
    const std::int64_t offset = std::int64_t{user} * fido::lastReadEntryBytes;
    if (getFileSize(name) < offset + fido::lastReadEntryBytes) return 0;
    std::array<std::uint8_t, fido::lastReadEntryBytes> word{};
    if (readFileAt(name, word, static_cast<std::uint32_t>(offset)) != ErrorCode::none) return 0;
    return getLe16(word, 0);
}

void FidoMsgBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
    if (user < 0) return;
    const std::string name = lastReadPath();
    const std::int64_t offset = std::int64_t{user} * fido::lastReadEntryBytes;
    const std::int64_t needed = offset + fido::lastReadEntryBytes;
    if (needed > std::int64_t{UINT32_MAX}) return;
    if (getFileSize(name) < needed &&
        growFile(name, static_cast<std::uint32_t>(needed)) != ErrorCode::none) {
        return;
    }
    std::array<std::uint8_t, fido::lastReadEntryBytes> word{};
    if (readFileAt(name, word, static_cast<std::uint32_t>(offset)) != ErrorCode::none) return;
    putLe16(word, 0, static_cast<std::uint16_t>(msgNum));
    (void)writeFileAt(name, word, static_cast<std::uint32_t>(offset));
}

}  // namespace quillon
