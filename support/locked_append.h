// Small files that several programs add lines to (the tossers' export marker files): opened
// or created without truncation, locked whole with an fcntl lock, read in blocks, appended to,
// never rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/result.h"
#include "support/dos_file.h"
#include "support/lock_wait.h"

namespace quillon {

// Opens the file read/write deny-none (record size 1), creating it empty when it does not
// exist; a create that loses the race against another process opens that one's file.
ErrorCode openOrCreate(DosFile& file, std::string_view fileName);

// What an addition sees of the file under the lock: its size and its bytes, read in blocks
// of a fixed size, so that a file of any size is searched in bounded memory.
class LockedFileView final {
  public:
    static constexpr std::size_t blockBytes = 64 * 1024;

    LockedFileView(DosFile& file, std::int64_t size) : file(file), bytes(size) {}
    std::int64_t size() const { return bytes; }
    // Hands the bytes to visit block by block from the first on; stops after a block for
    // which visit returns false. The error of a read.
    ErrorCode scan(const std::function<bool(std::string_view block)>& visit);
    // The last byte of the file (none for an empty one): read on its own.
    Result<std::optional<char>> lastByte();

  private:
    DosFile& file;
    std::int64_t bytes;
};

// Opens or creates the file, locks all of it (waiting as wait allows, by default about 15 s),
// appends what addition returns for its view of the bytes at the end (nothing when it
// returns an empty string; an error ends the call with that error), syncs, unlocks and
// closes. The file's existing bytes are never changed. The first error; the file may then be
// left without the addition, never with part of its old bytes changed.
ErrorCode appendUnderLock(
    std::string_view fileName,
    const std::function<Result<std::string>(LockedFileView& current)>& addition,
    const LockWait& wait = {});

}  // namespace quillon
