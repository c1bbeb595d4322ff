// EzycomMsgBase: last-read values of the combined last-read file LastComb.Bbs.
#include <array>

#include "formats/ezycom/ezycom_msg_base.h"
#include "support/byte_order.h"
#include "support/path_text.h"
#include "support/retried_file_io.h"
#include "support/whole_file_io.h"

namespace quillon {

namespace {

constexpr std::uint16_t noLastRead = 0xFFFF;  // what a stored 0 (none) reads as

}  // namespace

std::string EzycomMsgBase::lastReadFileName() const {
    const std::string directory =
        lastReadDirectory.empty() ? files.basePath : addBackslash(lastReadDirectory);
    return directory + std::string(ezycomLastReadFileName);
}

std::int64_t EzycomMsgBase::lastReadOffset(std::int32_t user) const {
    if (user < 0 || !files.isValidBoard()) return -1;
    // Each group of 16 boards is preceded by a word of its own.
    const std::uint32_t b = files.board() - 1u;
    const std::uint32_t word = b + b / ezycomBoardsPerLastReadGroup + 1;
    const std::int64_t inRecord = 2 * static_cast<std::int64_t>(word);
    // A board beyond the user's record would land in the next user's.
    if (lastReadRecordBytes != 0 && inRecord + 2 > lastReadRecordBytes) return -1;
    const std::int64_t offset = static_cast<std::int64_t>(user) * lastReadRecordBytes + inRecord;
    return offset + 2 <= 0xFFFFFFFF ? offset : -1;
}

std::int32_t EzycomMsgBase::getLastRead(std::int32_t user) {
    const std::int64_t offset = lastReadOffset(user);
    if (offset < 0) return noLastRead;
    std::array<std::uint8_t, 2> value{};
    if (readFileAt(lastReadFileName(), value, static_cast<std::uint32_t>(offset)) !=
        ErrorCode::none) {
        return noLastRead;
    }
    return static_cast<std::uint16_t>(getLe16(value, 0) - 1);
}

void EzycomMsgBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
    const std::int64_t offset = lastReadOffset(user);
    if (offset < 0 || access == BaseAccess::readOnly) return;
    DosFile file;
    file.fileBind(lastReadFileName());
    // Only an existing file is written: the BBS creates it with its users' records.
    if (!openExisting(file, OpenMode::readWriteDenyNone, 1)) return;
    std::array<std::uint8_t, 2> value{};
    putLe16(value, 0, static_cast<std::uint16_t>(msgNum + 1));
    // Reports nothing, as the interface says; a failed write leaves the old value.
    (void)writeBlockAt(file, offset, value);
    closeQuietly(file);
}

}  // namespace quillon
