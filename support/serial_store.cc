// The serial file's read-modify-write under its lock.
#include "support/serial_store.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "platform/environment.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "support/dos_file.h"
#include "support/range_lock.h"
#include "support/retried_file_io.h"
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

// Enough to tell a serial record (at most ten bytes: eight digits and CR LF) from anything
// longer.
constexpr std::size_t readBytes = 16;

std::optional<std::uint32_t> hexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return std::nullopt;
}

// The last serial a file of these bytes records: 0 for an empty file, or for a record of
// NUL bytes (what a crash can leave of the first record written into a new file); the
// value of eight hexadecimal digits followed by nothing, LF or CR LF. Anything else is a
// file this program did not write (a configuration file named by mistake, say): nullopt,
// and it is never written.
std::optional<std::uint32_t> recordedSerial(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= serialRecordBytes &&
        std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
        return 0;
    }
    if (bytes.size() < serialDigits) return std::nullopt;
    const std::span<const std::uint8_t> end = bytes.subspan(serialDigits);
    const bool lineEnd = end.empty() || (end.size() == 1 && end[0] == '\n') ||
                         (end.size() == 2 && end[0] == '\r' && end[1] == '\n');
    if (!lineEnd) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < serialDigits; ++i) {
        const std::optional<std::uint32_t> digit = hexDigit(bytes[i]);
        if (!digit) return std::nullopt;
        value = value << 4 | *digit;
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
    std::array<std::uint8_t, readBytes> bytes{};
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(file, 0, bytes, got); e != ErrorCode::none) return e;
    const std::optional<std::uint32_t> last = recordedSerial(std::span(bytes.data(), got));
    if (!last) return serialFileNotOurs;
    if (*last == 0xFFFFFFFF) return ErrorCode::invalidFunction;  // the counter is used up
    const std::uint32_t next = *last + 1 > floor ? *last + 1 : floor;
    const std::uint32_t room = 0xFFFFFFFFu - next;  // serials after next
    const SerialBlock block{.first = next, .count = count - 1 > room ? room + 1 : count};
    const std::array<std::uint8_t, serialRecordBytes> written =
        formatSerial(block.first + (block.count - 1));
    if (const ErrorCode e = writeBlockAt(file, 0, written); e != ErrorCode::none) return e;
    // A record that ended in CR LF is one byte longer than the one written over it.
    if (got > serialRecordBytes) {
        if (const ErrorCode e = file.fileTruncate(); e != ErrorCode::none) return e;
    }
    return block;
}

// Opens the file read/write, creating it empty when it is missing, never through a
// symbolic link at its place: a link planted there (or left by a sysop) would have the
// record written over whatever file it points to.
ErrorCode openSerialFile(DosFile& file, std::string_view fileName) {
    file.fileBind(fileName);
    const ErrorCode opened = file.fileOpenNoFollow(1);
    if (opened != ErrorCode::fileNotFound) return opened;
    // Exclusive and never through a link; a create that loses the race opens the winner's.
    Result<platform::FileHandle> created = platform::createNewFile(fileName);
    if (created) {
        if (const ErrorCode e = created->close(); e != ErrorCode::none) return e;
    } else if (created.error() != ErrorCode::fileExists) {
        return created.error();
    }
    return file.fileOpenNoFollow(1);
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
    if (const ErrorCode e = openSerialFile(file, fileName); e != ErrorCode::none) return e;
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
