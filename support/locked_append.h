// Small files that several programs add lines to (the tossers' export marker files): opened
// or created without truncation, locked whole with an fcntl lock, read, appended to, never
// rewritten.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "support/dos_file.h"

namespace quillon {

// Opens the file read/write deny-none (record size 1), creating it empty when it does not
// exist; a create that loses the race against another process opens that one's file.
ErrorCode openOrCreate(DosFile& file, std::string_view fileName);

// Opens or creates the file, locks all of it (waiting through the lock retries, about 15 s),
// reads its bytes, appends what addition returns for them at the end (nothing when it
// returns an empty string), syncs, unlocks and closes. The file's existing bytes are never
// changed. The first error; the file may then be left without the addition, never with
// part of its old bytes changed.
ErrorCode appendUnderLock(std::string_view fileName,
                          const std::function<std::string(std::string_view current)>& addition);

}  // namespace quillon
