// The fuzz input of a message base: a small container of named files, the scratch directory
// the files are written into for one input, and snapshots of bases the writing side made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::fuzz {

// One entry of the container. A name beginning with '!' is a parameter of the target (the
// board number, the area tag), not a file.
struct FuzzFile {
    std::string name;
    std::string bytes;
};

// Layout, repeated until the input ends: a name length byte, the name, a 32-bit
// little-endian data length, the data. A data length beyond the input takes what is left,
// so every input decodes. Entries whose names are not safe relative paths (see isSafeName)
// are skipped, so an input never names a file outside the scratch directory.
std::vector<FuzzFile> decodeFiles(const std::uint8_t* data, std::size_t size);
std::string encodeFiles(const std::vector<FuzzFile>& files);

// Up to three components of [A-Za-z0-9._-] separated by '/', none of them "." or "..",
// at most 64 bytes; or a '!' parameter name of the same characters.
bool isSafeName(std::string_view name);

// The value of the parameter entry "!" + name, if the input holds one.
std::optional<std::string> parameter(const std::vector<FuzzFile>& files, std::string_view name);

// A private directory of the process with a short path (some formats cut long base paths),
// created on first use below $QUILLON_FUZZ_TMPDIR, else /dev/shm, else $TMPDIR or /tmp, and
// removed at exit.
const std::string& scratchRoot();

// Empties scratchRoot()/in, writes the files there (parameters skipped) and returns the
// directory's path. Aborts the process when the directory cannot be prepared: a fuzz run
// without its files would test nothing.
std::string writeScratchFiles(const std::vector<FuzzFile>& files);

// Every regular file below the directory, named relative to it, in name order.
std::vector<FuzzFile> snapshotFiles(const std::string& directory);

// Counts of what the inputs led to ("base opened", "write stored"), which the mutation
// driver prints at the end so that a run shows how deep its inputs got.
void noteOutcome(std::string_view what);
std::vector<std::pair<std::string, std::size_t>> outcomes();

// Reports a broken contract of the code under test on standard error and aborts, so that
// both the mutation driver and libFuzzer record the input.
[[noreturn]] void failInput(std::string_view what);

}  // namespace quillon::fuzz
