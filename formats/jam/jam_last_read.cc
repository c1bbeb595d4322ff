// JamMsgBase, last-read records: one JamLastReadLayout record per user in the .JLR file,
// found by the user key. The file is opened for each call and never created here.
#include <array>
#include <span>
#include <vector>

#include "formats/jam/jam_msg_base.h"
#include "platform/file_handle.h"
#include "support/byte_order.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

constexpr std::uint32_t blockRecords = 100;
using LastReadRecord = std::array<std::uint8_t, JamLastReadLayout::sizeBytes>;

struct Found {
    std::int64_t record = -1;  // -1: no record for the key
    LastReadRecord bytes{};
};

// Reads the file in blocks of 100 records; the first block with a record of the key ends
// the search, its last such record is taken.
ErrorCode findRecord(DosFile& file, std::uint32_t key, Found& found) {
    std::vector<std::uint8_t> block(blockRecords * JamLastReadLayout::sizeBytes);
    if (const ErrorCode e = file.fileSeek(0); e != ErrorCode::none) return e;
    for (std::int64_t first = 0;; first += blockRecords) {
        std::uint32_t got = 0;
        if (!readBlock(file, block, got)) return file.lastError();
        for (std::uint32_t i = 0; i < got; ++i) {
            const std::span<const std::uint8_t> record(
                block.data() + i * JamLastReadLayout::sizeBytes, JamLastReadLayout::sizeBytes);
            if (getLe32(record, JamLastReadLayout::userKey) != key) continue;
            found.record = first + i;
            std::copy(record.begin(), record.end(), found.bytes.begin());
        }
        if (found.record >= 0 || got < blockRecords) return ErrorCode::none;
    }
}

}  // namespace

std::int32_t JamMsgBase::getLastRead(std::int32_t user) {
    DosFile file;
    file.fileBind(jamFileNames(basePath, NameCase::lower).lastRead);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, JamLastReadLayout::sizeBytes)) {
        lastError = file.lastError();
        return 0;
    }
    Found found;
    const ErrorCode e = findRecord(file, static_cast<std::uint32_t>(user), found);
    closeQuietly(file);
    if (e != ErrorCode::none) lastError = e;
    if (found.record < 0) return 0;
    return static_cast<std::int32_t>(getLe32(found.bytes, JamLastReadLayout::highReadMsg));
}

void JamMsgBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
    if (access == BaseAccess::readOnly) {
        lastError = ErrorCode::accessDenied;
        return;
    }
    DosFile file;
    file.fileBind(jamFileNames(basePath, NameCase::lower).lastRead);
    if (!openExisting(file, OpenMode::readWriteDenyNone, JamLastReadLayout::sizeBytes)) {
        lastError = file.lastError();
        return;
    }
    const auto key = static_cast<std::uint32_t>(user);
    const auto value = static_cast<std::uint32_t>(msgNum);
    Found found;
    ErrorCode e = findRecord(file, key, found);
    if (e == ErrorCode::none) {
        if (found.record < 0) {
            // A new record at the end (a partial record of a damaged file is overwritten).
            const Result<std::uint64_t> size = platform::sizeOf(file.platformHandle());
            if (!size) {
                lastError = size.error();
                closeQuietly(file);
                return;
            }
            found.record = static_cast<std::int64_t>(*size / JamLastReadLayout::sizeBytes);
            putLe32(found.bytes, JamLastReadLayout::userCrc, key);
            putLe32(found.bytes, JamLastReadLayout::userKey, key);
        }
        putLe32(found.bytes, JamLastReadLayout::lastReadMsg, value);
        putLe32(found.bytes, JamLastReadLayout::highReadMsg, value);
        e = writeBlockAt(file, found.record, found.bytes);
    }
    const ErrorCode closed = file.fileClose();
    if (e == ErrorCode::none) e = closed;
    if (e != ErrorCode::none) lastError = e;
}

}  // namespace quillon
