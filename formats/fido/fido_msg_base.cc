// FidoMsgBase as a whole: lifecycle, base path and names, the directory listing, the highest
// number and the LastRead file. Writing is in fido_write.cc, reading in fido_read.cc.
#include "formats/fido/fido_msg_base.h"

#include <algorithm>

#include "platform/file_system.h"
#include "support/byte_order.h"
#include "support/files_by_name.h"
#include "support/letter_case.h"
#include "support/name_case.h"
#include "support/number_text.h"
#include "support/path_text.h"
#include "support/whole_file_io.h"

namespace quillon {

FidoMsgBase::FidoMsgBase() = default;

FidoMsgBase::~FidoMsgBase() { destroy(); }

void FidoMsgBase::destroy() {
    closeMessageFile();
    discardWorkFile();
    discardBatch();
}

void FidoMsgBase::setBasePath(std::string_view path) {
    // Kept whole: a Linux directory name longer than the DOS field would otherwise point
    // somewhere else.
    discardBatch();
    dirPath = addBackslash(path);
    forgetListing();
    nextMsgNum = 0;
    staleRemoved = false;
}

ErrorCode FidoMsgBase::openBase() {
    discardBatch();
    forgetListing();
    nextMsgNum = 0;  // read again on the first write: others may have written meanwhile
    staleRemoved = false;
    failure = {};
    // Nothing to open. A post into a missing directory fails at writeMessage (as it always
    // has); a reader is told at once.
    if (access != BaseAccess::readOnly) return ErrorCode::none;
    const auto info = platform::queryFile(directoryName());
    if (!info || (info->attributes & platform::attr::directory) == 0) {
        const ErrorCode e = info ? ErrorCode::pathNotFound : info.error();
        failure = {e == ErrorCode::fileNotFound ? ErrorCode::pathNotFound : e, directoryName()};
        return failure.code;
    }
    return ErrorCode::none;
}

ErrorCode FidoMsgBase::closeBase() {
    discardBatch();
    return ErrorCode::none;
}

std::string FidoMsgBase::directoryName() const {
    std::string name = dirPath;
    if (name.size() > 1 && (name.back() == '\\' || name.back() == '/') &&
        !(name.size() == 3 && name[1] == ':')) {
        name.pop_back();
    }
    return name;
}

// The empty area is an empty directory: made when missing, taken as it is when it exists
// without messages. A directory that holds messages is an existing area and is never taken
// over (fileExists), nor is anything else under the name.
ErrorCode FidoMsgBase::createBase(std::uint16_t maxMessages, std::uint16_t daysToKeep) {
    (void)maxMessages;
    (void)daysToKeep;
    failure = {};
    if (access == BaseAccess::readOnly) {
        failure = {ErrorCode::accessDenied, directoryName()};
        return failure.code;
    }
    const auto info = platform::queryFile(directoryName());
    if (info) {
        fido::MsgFileList messages;
        const bool isDirectory = (info->attributes & platform::attr::directory) != 0;
        if (isDirectory && messages.scan(dirPath) == ErrorCode::none && messages.fileCount() == 0) {
            return ErrorCode::none;
        }
        failure = {ErrorCode::fileExists, directoryName()};
        return failure.code;
    }
    if (const ErrorCode e = platform::makeDirectory(directoryName()); e != ErrorCode::none) {
        failure = {e, directoryName()};
        return e;
    }
    return platform::syncDirectoryOf(directoryName());
}

std::vector<std::string> FidoMsgBase::baseFiles() {
    std::vector<std::string> files;
    fido::MsgFileList messages;
    if (messages.scan(dirPath) != ErrorCode::none) return files;
    for (std::int32_t n = messages.firstAtLeast(1) ? messages.firstAtLeast(1)->msgNum : 0;
         n != 0;) {
        const fido::MsgFileList::Entry* e = messages.find(n);
        files.push_back(dirPath + e->fileName);
        const fido::MsgFileList::Entry* next = messages.firstAtLeast(n + 1);
        n = next != nullptr ? next->msgNum : 0;
    }
    const std::string lastRead = dirPath + fido::lastReadName;
    if (const auto found = platform::findFileNames(lastRead, fido::searchAttributes);
        found && !found->empty()) {
        files.push_back(dirPath + found->front());
    }
    return files;
}

ErrorCode FidoMsgBase::checkBase(std::vector<std::string>& faults) {
    const auto names = platform::findFileNames(dirPath + "*", platform::attr::hidden);
    if (!names) {
        failure = {names.error(), directoryName()};
        return names.error();
    }
    std::vector<std::int32_t> seen;
    for (const std::string& name : *names) {
        const std::string full = dirPath + name;
        if (isWorkFileName(name)) {
            faults.push_back(full + ": work file of an unfinished post");
            continue;
        }
        const std::string upper = upperStr(name);
        if (!upper.ends_with(".MSG")) continue;
        const auto msgNum = fido::msgNumFromName(name);
        if (!msgNum) {
            faults.push_back(full + ": not a message number (1 to 65535)");
            continue;
        }
        if (std::find(seen.begin(), seen.end(), *msgNum) != seen.end()) {
            faults.push_back(full + ": a second file of message " + longToStr(*msgNum));
        }
        seen.push_back(*msgNum);
        const auto info = platform::queryFile(full);
        if (!info) {
            faults.push_back(full + ": cannot be read");
        } else if ((info->attributes & (platform::attr::directory | platform::attr::system)) != 0) {
            faults.push_back(full + ": not an ordinary file");
        } else if (info->size < fido::headerSizeBytes) {
            faults.push_back(full + ": " + longToStr(static_cast<std::int32_t>(info->size)) +
                             " bytes, shorter than the 190-byte header");
        }
    }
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
    if (user < 0 || access == BaseAccess::readOnly) return;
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
