// The serial file's read-modify-write under its lock.
#include "support/serial_store.h"

#include <array>
#include <optional>

#include "platform/environment.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "support/dos_file.h"
#include "support/locked_append.h"
#include "support/range_lock.h"
#include "support/sync_policy.h"

namespace quillon {

namespace {

constexpr std::size_t serialDigits = 8;
// Eight digits and a line end; nothing else is ever written.
constexpr std::size_t serialRecordBytes = serialDigits + 1;
// The lock covers the record's bytes. Every writer of the file is a quillon process taking
// the same range, so the range is the agreement, not the file's size.
constexpr std::uint32_t serialLockOffset = 0;
constexpr std::uint32_t serialLockLength = serialRecordBytes;

constexpr std::string_view serialFileName = "msgid.serial";

std::optional<std::string> nonEmptyVariable(std::string_view name) {
    std::optional<std::string> value = platform::environmentVariable(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The eight digits at the start of the record, or 0 when they are not all there.
std::uint32_t parseSerial(const std::array<std::uint8_t, serialRecordBytes>& record,
                          std::size_t length) {
    if (length < serialDigits) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < serialDigits; ++i) {
        const char c = static_cast<char>(record[i]);
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return 0;
        }
        value = value << 4 | digit;
    }
    return value;
}

std::array<std::uint8_t, serialRecordBytes> formatSerial(std::uint32_t serial) {
    constexpr std::string_view hexDigits = "0123456789abcdef";
    std::array<std::uint8_t, serialRecordBytes> record{};
    for (std::size_t i = 0; i < serialDigits; ++i) {
        record[serialDigits - 1 - i] = static_cast<std::uint8_t>(hexDigits[serial & 0xF]);
        serial >>= 4;
    }
    record[serialDigits] = '\n';
    return record;
}

// Under the lock: the last serial, the block after it, its end written back over the record.
Result<SerialBlock> raiseSerial(DosFile& file, std::uint32_t floor, std::uint32_t count) {
    std::array<std::uint8_t, serialRecordBytes> record{};
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(file, 0, record, got); e != ErrorCode::none) return e;
    const std::uint32_t last = parseSerial(record, got);
    if (last == 0xFFFFFFFF) return ErrorCode::invalidFunction;  // the counter is used up
    const std::uint32_t next = last + 1 > floor ? last + 1 : floor;
    const std::uint32_t room = 0xFFFFFFFFu - next;  // serials after next
    const SerialBlock block{.first = next, .count = count - 1 > room ? room + 1 : count};
    const std::array<std::uint8_t, serialRecordBytes> written =
        formatSerial(block.first + (block.count - 1));
    if (const ErrorCode e = writeBlockAt(file, 0, written); e != ErrorCode::none) return e;
    // Anything behind the record (a file written by hand) would be read as part of it.
    if (file.fileSize() > static_cast<std::int64_t>(serialRecordBytes)) {
        if (const ErrorCode e = file.fileTruncate(); e != ErrorCode::none) return e;
    }
    return block;
}

}  // namespace

std::string defaultSerialFile() {
    if (const std::optional<std::string> state = nonEmptyVariable("XDG_STATE_HOME");
        state && state->front() == '/') {
        return *state + "/quillon/" + std::string(serialFileName);
    }
    if (const std::optional<std::string> home = nonEmptyVariable("HOME")) {
        return *home + "/.local/state/quillon/" + std::string(serialFileName);
    }
    return {};
}

std::string serialFileFromEnvironment() {
    if (std::optional<std::string> named = nonEmptyVariable(serialFileVariable)) return *named;
    return defaultSerialFile();
}

Result<SerialBlock> takeSerials(std::string_view fileName, std::uint32_t floor,
                                std::uint32_t count) {
    if (fileName.empty()) return ErrorCode::fileNotFound;
    if (count == 0) count = 1;
    DosFile file;
    if (const ErrorCode e = openOrCreate(file, fileName); e != ErrorCode::none) return e;
    ErrorCode result = ErrorCode::none;
    SerialBlock next;
    {
        Result<RangeLock> lock = RangeLock::acquire(file, serialLockOffset, serialLockLength);
        if (!lock) return lock.error();
        const Result<SerialBlock> raised = raiseSerial(file, floor, count);
        result = raised.error();
        if (raised) next = *raised;
        const ErrorCode unlocked = lock->unlock();
        if (result == ErrorCode::none) result = unlocked;
    }
    // Synced outside the lock, so that the others wait only for the read and the write; the
    // serial is used only after it is on disk, so that a crash never hands it out again.
    if (result == ErrorCode::none && syncPolicy() == SyncPolicy::durable) {
        result = platform::syncFile(file.platformHandle());
    }
    const ErrorCode closed = file.fileClose();
    if (result == ErrorCode::none) result = closed;
    if (result != ErrorCode::none) return result;
    return next;
}

Result<std::uint32_t> takeSerial(std::string_view fileName, std::uint32_t floor) {
    const Result<SerialBlock> block = takeSerials(fileName, floor, 1);
    if (!block) return block.error();
    return block->first;
}

}  // namespace quillon
