// HudsonMsgBase: LastRead.Bbs, the stored active count and the highest number of every
// board. Each operation opens and closes its own file.
#include <algorithm>
#include <limits>

#include "formats/hudson/hudson_msg_base.h"
#include "support/byte_order.h"
#include "support/files_by_name.h"
#include "support/retried_file_io.h"
#include "support/whole_file_io.h"

namespace quillon {

namespace {

// A block with fewer records than this tells collectHighest that it has reached the end of the
// index.
constexpr std::uint32_t indexReadRecords = 250;

}  // namespace

// Reads the file anew instead of using the info record in memory, so the count is the one on disk
// now. A failed read also gives 0.
std::int32_t HudsonMsgBase::getActiveCount() {
    HudsonInfoBytes bytes{};
    if (readFileAt(infoFile.name(), bytes) != ErrorCode::none) return 0;
    return getLe16(bytes, hudsonInfoAt::totalActive);
}

// The byte offset of the user's record; false for a user number no file can hold.
bool HudsonMsgBase::userRecordOffset(std::int32_t user, std::uint32_t& offset) const {
    // The one record taken off leaves room for the end of the last user's record, so offset +
    // lastReadRecordBytes in setLastRead still fits 32 bits.
    constexpr std::int64_t maxUsers =
        std::numeric_limits<std::uint32_t>::max() / lastReadRecordBytes - 1;
    if (user < 0 || user > maxUsers || !boardIsValid()) return false;
    offset = static_cast<std::uint32_t>(user) * lastReadRecordBytes;
    return true;
}

// Leaves zeros, meaning nothing read, for a bad user, a file that ends before the user's record,
// or a failed read.
void HudsonMsgBase::readLastReadRecord(std::int32_t user, HudsonLastReadRecord& record) {
    record.fill(0);
    std::uint32_t offset = 0;
    if (!userRecordOffset(user, offset)) return;
    const std::string name = fullName(lastReadFileName);
    if (getFileSize(name) < static_cast<std::int64_t>(offset) + lastReadRecordBytes) return;
    if (readFileAt(name, record, offset) != ErrorCode::none) record.fill(0);
}

std::int32_t HudsonMsgBase::getLastRead(std::int32_t user) {
    HudsonLastReadRecord record{};
    readLastReadRecord(user, record);
    // The zeroed record does not make this test needless: without a valid board the position below
    // would fall outside it.
    if (!boardIsValid()) return 0;
    return getLe16(record, 2 * (static_cast<std::size_t>(boardNumber) - 1));
}

// Reads the whole record, changes one board's two bytes and writes it back, which keeps the user's
// other boards. The file is grown first so that a new user has a record to read.
void HudsonMsgBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
    std::uint32_t offset = 0;
    if (!userRecordOffset(user, offset)) return;
    const std::string name = fullName(lastReadFileName);
    if (growFile(name, offset + lastReadRecordBytes) != ErrorCode::none) return;
    HudsonLastReadRecord record{};
    if (readFileAt(name, record, offset) != ErrorCode::none) return;
    putLe16(record, 2 * (static_cast<std::size_t>(boardNumber) - 1),
            static_cast<std::uint16_t>(msgNum));
    lastError = writeFileAt(name, record, offset);
}

void HudsonMsgBase::collectHighest(std::array<std::uint16_t, hudsonBoardCount>& highest) {
    highest.fill(0);
    DosFile index;
    index.fileBind(indexFile.name());
    if (!openExisting(index, OpenMode::readOnlyDenyNone, indexRecordBytes)) return;
    std::vector<std::uint8_t> buffer(indexReadRecords * indexRecordBytes);
    for (;;) {
        std::uint32_t records = 0;
        if (!readBlock(index, buffer, records) || records == 0) break;
        for (std::uint32_t r = 0; r < records; ++r) {
            const HudsonIndexEntry entry =
                decodeHudsonIndex(std::span<const std::uint8_t, indexRecordBytes>(
                    buffer.data() + r * indexRecordBytes, indexRecordBytes));
            // The board must be tested before it serves as an index; deleted entries would
            // otherwise win every comparison with 0xFFFF.
            if (entry.msgNum == hudsonDeletedMsgNum || entry.board < 1 ||
                entry.board > hudsonBoardCount) {
                continue;
            }
            highest[entry.board - 1] = std::max(highest[entry.board - 1], entry.msgNum);
        }
        // Saves a last empty read. With exactly 500 records both blocks are full, and the third
        // read ends the loop with 0 records.
        if (records < indexReadRecords) break;
    }
    (void)index.fileClose();
}

}  // namespace quillon
