// Internal to platform/: the case-insensitive name lookup and the cache of directory
// listings behind it, shared by paths.cc and file_system.cc. Code above platform/ uses
// platform/paths.h instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace quillon::platform {

// What a directory entry itself says about the entry's type (readdir's d_type), so that a
// search for names can classify most entries without a stat. symlink and unknown (a file
// system that does not fill d_type in) tell nothing about what the name leads to.
enum class EntryType : std::uint8_t { file, directory, other, symlink, unknown };

// The names of one directory (without "." and ".."), sorted in byte order, the type of each
// entry, and for every case-folded spelling the first name in that order that has it.
struct DirectoryListing {
    std::vector<std::string> names;
    std::vector<EntryType> types;  // types[i] is the type of names[i]
    std::unordered_map<std::string, std::size_t> firstFolded;

    // The on-disk name equal to name without regard to the case of a-z: the first such in
    // byte order, or nullopt.
    std::optional<std::string> findFolded(std::string_view name) const;
};

// Reads the host directory once, without cache or sort, and hands every entry (without "."
// and "..") to visit in the order the directory gives them; the name is valid during the
// call only. false when it cannot be opened or its read fails (the entries seen so far were
// handed over already).
bool readDirectoryEntries(const std::string& hostDirectory,
                          const std::function<void(std::string_view name, EntryType type)>& visit);

// The listing of a host directory, from the cache when the directory has not changed since
// it was read (same device, inode and modification time, and that time was not so recent
// that a change in the same clock tick could hide). nullptr when it cannot be read.
std::shared_ptr<const DirectoryListing> listDirectory(const std::string& hostDirectory);

// What probing for the case variants of one name found.
struct FoldedProbe {
    enum class Outcome : std::uint8_t {
        found,    // name holds the on-disk spelling
        missing,  // no spelling of the name exists in the directory
        unknown,  // not probed (too many letters) or a probe failed otherwise: use a listing
    };
    Outcome outcome = Outcome::unknown;
    std::string name;
};

// Finds the on-disk spelling of leaf in hostDirectory without reading the directory: every
// case variant of its a-z/A-Z letters is tested with lstat, in byte order, and the first that
// exists is the answer (the same one the listing would give). Only for names with at most
// maxProbedLetters letters; unknown otherwise. skipExact leaves out the spelling as written
// (the caller has just tested it). The cost does not depend on the size of the directory.
inline constexpr int maxProbedLetters = 6;
FoldedProbe probeFolded(const std::string& hostDirectory, std::string_view leaf, bool skipExact);

// How many times a directory was actually read (for tests of the cache).
std::uint64_t directoryScanCount();

// How many stats of single entries the directory searches made (findFiles: one per entry it
// considers; findFileNames: only for symbolic links and entries of unknown type). For tests;
// defined in file_system.cc.
std::uint64_t searchStatCount();

// a-z folded to A-Z; every other byte unchanged (names are bytes, not UTF-8).
std::string foldName(std::string_view name);

// A program name with the drive letter mapped through QUILLON_DRIVE_<X> and backslashes
// turned into slashes; repeated slashes collapsed and a trailing one dropped. No lookup.
// pathNotFound for a drive without a mapping.
Result<std::string> mapProgramName(std::string_view name);

struct HostLookup {
    std::string path;  // existing components in their on-disk spelling, the rest as written
    bool exists = false;
};

// Case-insensitive resolution of a mapped name (see mapProgramName).
HostLookup resolveHostPath(const std::string& mappedName);

}  // namespace quillon::platform
