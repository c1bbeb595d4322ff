// The retry policy of transfers and opens lives here and nowhere else: access denied on open,
// read and write is retried back to back.
#include "support/retried_file_io.h"

#include "support/retry_policy.h"

namespace quillon {

bool assignFile(DosFile& file, std::string_view name) {
    file.fileBind(name);
    file.setLastError(ErrorCode::none);
    return true;
}

bool openExisting(DosFile& file, OpenMode mode, std::uint16_t recordSize) {
    ErrorCode error = ErrorCode::accessDenied;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::accessDenied; --tries) {
        error = file.fileOpen(mode, recordSize);
    }
    file.setLastError(error);
    return error == ErrorCode::none;
}

namespace {

// Every retry starts again where the first attempt started, so no byte is skipped or written
// twice elsewhere (a refused transfer leaves the DosFile's position there already; the seek
// back costs no system call and keeps the rule independent of that).
template <class Attempt>
bool retryTransfer(DosFile& file, Attempt attempt) {
    const Result<std::uint64_t> start = file.bytePosition();
    ErrorCode error = ErrorCode::accessDenied;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::accessDenied; --tries) {
        if (tries != retryCount && start) (void)file.seekToByte(*start);
        error = attempt();
    }
    file.setLastError(error);
    return error == ErrorCode::none;
}

}  // namespace

bool readBlock(DosFile& file, std::span<std::uint8_t> destination, std::uint32_t& recordsRead) {
    return retryTransfer(file, [&] { return file.fileRead(destination, &recordsRead); });
}

bool writeBlock(DosFile& file, std::span<const std::uint8_t> source) {
    return retryTransfer(file, [&] { return file.fileWrite(source); });
}

namespace {

// retryTransfer for a transfer at a known record: each attempt sets the position there
// first (no system call) and transfers with one positioned call.
template <class Attempt>
ErrorCode retryTransferAt(DosFile& file, std::int64_t record, Attempt attempt) {
    ErrorCode error = ErrorCode::accessDenied;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::accessDenied; --tries) {
        if (const ErrorCode e = file.fileSeek(record); e != ErrorCode::none) return e;
        error = attempt();
    }
    file.setLastError(error);
    return error;
}

}  // namespace

ErrorCode readBlockAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination,
                      std::uint32_t& recordsRead) {
    recordsRead = 0;
    return retryTransferAt(file, record, [&] { return file.fileRead(destination, &recordsRead); });
}

ErrorCode readExactlyAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination) {
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(file, record, destination, got); e != ErrorCode::none) {
        return e;
    }
    return got * std::size_t{file.recordSize()} == destination.size() ? ErrorCode::none
                                                                      : ErrorCode::shortRead;
}

ErrorCode writeBlockAt(DosFile& file, std::int64_t record, std::span<const std::uint8_t> source) {
    return retryTransferAt(file, record, [&] { return file.fileWrite(source); });
}

ErrorCode writeBlockAt(DosFile& file, std::int64_t record,
                       std::span<const std::span<const std::uint8_t>> pieces) {
    return retryTransferAt(file, record, [&] { return file.fileWrite(pieces); });
}

bool openShared(DosFile& file, std::string_view name) {
    file.fileBind(name);
    return openExisting(file, OpenMode::readWriteDenyNone, 1);
}

}  // namespace quillon
