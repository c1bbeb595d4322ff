// Case-insensitive lookup of names, with a cache of directory listings so that repeated
// lookups in one directory do not read it again while it is unchanged.
#include "platform/directory_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/current_directory.h"
#include "platform/environment.h"
#include "platform/syscalls.h"

namespace quillon::platform {

namespace {

// A change within this many seconds before a scan may share the directory's timestamp with
// a later change (coarse kernel clocks, one-second network file systems), so such a listing
// is used once and read again on the next lookup.
constexpr std::time_t racyWindowSeconds = 2;
// Bound on the cached directories; the cache starts afresh when it is full.
constexpr std::size_t maxCachedDirectories = 256;

struct CacheEntry {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool racy = false;
    std::shared_ptr<const DirectoryListing> listing;
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, CacheEntry> entries;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

std::atomic<std::uint64_t> scans{0};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

EntryType entryType(unsigned char direntType) {
    switch (direntType) {
        case DT_REG:
            return EntryType::file;
        case DT_DIR:
            return EntryType::directory;
        case DT_LNK:
            return EntryType::symlink;
        case DT_UNKNOWN:
            return EntryType::unknown;
        default:  // devices, FIFOs, sockets
            return EntryType::other;
    }
}

std::shared_ptr<const DirectoryListing> readListing(const std::string& directory) {
    std::vector<std::pair<std::string, EntryType>> entries;
    if (!readDirectoryEntries(directory, [&](std::string_view name, EntryType type) {
            entries.emplace_back(name, type);
        })) {
        return nullptr;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto listing = std::make_shared<DirectoryListing>();
    listing->names.reserve(entries.size());
    listing->types.reserve(entries.size());
    for (auto& [name, type] : entries) {
        listing->names.push_back(std::move(name));
        listing->types.push_back(type);
    }
    // In byte order, so emplace keeps the first name of every folded spelling.
    for (std::size_t i = 0; i < listing->names.size(); ++i) {
        listing->firstFolded.emplace(foldName(listing->names[i]), i);
    }
    return listing;
}

std::string absoluteDirectory(const std::string& directory) {
    if (!directory.empty() && directory.front() == '/') return directory;
    const std::string cwd = currentDirectory();
    if (directory.empty() || directory == ".") return cwd;
    return cwd == "/" ? "/" + directory : cwd + "/" + directory;
}

bool existsNoFollow(const std::string& path) {
    struct stat info;
    return syscalls().lstat(path.c_str(), &info) == 0;
}

std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

}  // namespace

bool readDirectoryEntries(const std::string& hostDirectory,
                          const std::function<void(std::string_view name, EntryType type)>& visit) {
    DIR* stream = syscalls().opendir(hostDirectory.c_str());
    if (stream == nullptr) return false;
    scans.fetch_add(1, std::memory_order_relaxed);
    // readdir tells its end from an error only through errno; a read cut short by an error
    // would hide names that exist, so it counts as no read at all.
    int readError = 0;
    while (true) {
        errno = 0;
        const dirent* entry = syscalls().readdir(stream);
        if (entry == nullptr) {
            readError = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        visit(name, entryType(entry->d_type));
    }
    (void)syscalls().closedir(stream);  // read-only: nothing a failed close could lose
    return readError == 0;
}

std::optional<std::string> DirectoryListing::findFolded(std::string_view name) const {
    const auto found = firstFolded.find(foldName(name));
    if (found == firstFolded.end()) return std::nullopt;
    return names[found->second];
}

std::shared_ptr<const DirectoryListing> listDirectory(const std::string& hostDirectory) {
    const std::string key = absoluteDirectory(hostDirectory);
    struct stat info;
    if (syscalls().stat(key.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;

    Cache& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        const auto found = c.entries.find(key);
        if (found != c.entries.end()) {
            const CacheEntry& entry = found->second;
            if (!entry.racy && entry.device == info.st_dev && entry.inode == info.st_ino &&
                sameTime(entry.modified, info.st_mtim)) {
                return entry.listing;
            }
        }
    }

    timespec scanStart{};
    ::clock_gettime(CLOCK_REALTIME, &scanStart);
    auto listing = readListing(key);
    if (listing == nullptr) return nullptr;

    CacheEntry entry;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.modified = info.st_mtim;
    entry.racy = info.st_mtim.tv_sec + racyWindowSeconds >= scanStart.tv_sec;
    entry.listing = listing;
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.entries.size() >= maxCachedDirectories) c.entries.clear();
    c.entries[key] = std::move(entry);
    return listing;
}

// Why names are probed instead of listed. A name that does not exist yet (a temporary file,
// the next packet or message, a base being created) has to be looked up case-insensitively
// like any other, so that a spelling differing only in case counts as taken. Looked up
// through the listing, such a name costs a read of the whole directory whenever the
// directory changed within the last two seconds, and a writer changes its own directory on
// every post: a post into a directory of 1 000 files read it three to six times.
// Keeping the listing valid across the process's own changes (patch it, re-stamp it) is not
// sound: the timestamps tick coarsely, so another program's create between our stat and
// our own change leaves no trace, and the patched listing would hide that file until the
// directory changes again. Dropping the case-insensitive test for generated names would
// let a second file differing only in case appear beside one a peer wrote.
// A name with k letters has 2^k spellings; testing each with lstat asks the file system
// exactly what the listing would have said, with no cache to go stale, at a cost that does
// not grow with the directory (a name lookup is hashed or indexed on every Linux file
// system). Generated names are short and mostly digits (12345678.PKT, 123.msg, eight hex
// digits), so this takes a handful of calls; names with more letters use the listing.
FoldedProbe probeFolded(const std::string& hostDirectory, std::string_view leaf, bool skipExact) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < leaf.size(); ++i) {
        const char ch = leaf[i];
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) letters.push_back(i);
    }
    if (letters.size() > static_cast<std::size_t>(maxProbedLetters)) return {};

    const std::string prefix = hostDirectory.empty()         ? std::string()
                               : hostDirectory.back() == '/' ? hostDirectory
                                                             : hostDirectory + "/";
    std::string candidate = prefix + std::string(leaf);
    const std::size_t start = prefix.size();
    const std::uint32_t variants = 1u << letters.size();
    // Bit (k-1-i) of the variant number is 1 for a lower-case letter at letters[i]: counting
    // up then walks the spellings in byte order (A-Z sort before a-z), so the first one that
    // exists is the one the listing would choose.
    for (std::uint32_t variant = 0; variant < variants; ++variant) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const bool lower = (variant >> (letters.size() - 1 - i)) & 1u;
            const char ch = leaf[letters[i]];
            const char upper = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
            candidate[start + letters[i]] = lower ? static_cast<char>(upper - 'A' + 'a') : upper;
        }
        if (skipExact && std::string_view(candidate).substr(start) == leaf) continue;
        struct stat info;
        if (syscalls().lstat(candidate.c_str(), &info) == 0) {
            return {FoldedProbe::Outcome::found, candidate.substr(start)};
        }
        // Anything but "no such name" (a directory we may not search, a name too long) is
        // left to the listing, whose errors the callers already report.
        if (errno != ENOENT) return {};
    }
    return {FoldedProbe::Outcome::missing, {}};
}

std::uint64_t directoryScanCount() { return scans.load(std::memory_order_relaxed); }

std::string foldName(std::string_view name) {
    std::string folded(name);
    for (char& ch : folded) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return folded;
}

Result<std::string> mapProgramName(std::string_view name) {
    std::string mapped;
    const auto isLetter = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    };
    if (name.size() >= 2 && isLetter(name[0]) && name[1] == ':') {
        const char drive = foldName(name.substr(0, 1))[0];
        const auto root = environmentVariable(std::string("QUILLON_DRIVE_") + drive);
        // A drive without a mapping is not guessed at: DOS would say the path is not there.
        if (!root || root->empty()) return ErrorCode::pathNotFound;
        // "C:NAME" is relative to the drive's current directory, which is its root here.
        mapped = *root + "/" + std::string(name.substr(2));
    } else {
        mapped = std::string(name);
    }
    std::replace(mapped.begin(), mapped.end(), '\\', '/');

    std::string clean;
    clean.reserve(mapped.size());
    for (const char ch : mapped) {
        if (ch == '/' && !clean.empty() && clean.back() == '/') continue;
        clean.push_back(ch);
    }
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
}

HostLookup resolveHostPath(const std::string& mappedName) {
    if (mappedName.empty()) return {"", false};
    // The common case costs one call: the name exists as written.
    if (existsNoFollow(mappedName)) return {mappedName, true};

    const std::size_t slash = mappedName.rfind('/');
    const std::string parentName =
        slash == std::string::npos ? std::string() : mappedName.substr(0, slash == 0 ? 1 : slash);
    const std::string leaf = slash == std::string::npos ? mappedName : mappedName.substr(slash + 1);
    if (leaf.empty()) return {mappedName, false};

    const HostLookup parent =
        parentName.empty() ? HostLookup{"", true} : resolveHostPath(parentName);
    const std::string asWritten = join(parent.path, leaf);
    if (!parent.exists) return {asWritten, false};
    if (leaf == "." || leaf == "..") return {asWritten, existsNoFollow(asWritten)};
    // The exact spelling wins; it was tested above unless the parent's spelling changed.
    if (parent.path != parentName && existsNoFollow(asWritten)) return {asWritten, true};

    const std::string directory = parent.path.empty() ? std::string(".") : parent.path;
    const FoldedProbe probe = probeFolded(parent.path, leaf, /*skipExact=*/true);
    if (probe.outcome == FoldedProbe::Outcome::found) return {join(parent.path, probe.name), true};
    if (probe.outcome == FoldedProbe::Outcome::missing) return {asWritten, false};
    const auto listing = listDirectory(directory);
    if (listing) {
        if (const auto match = listing->findFolded(leaf)) return {join(parent.path, *match), true};
    }
    return {asWritten, false};
}

}  // namespace quillon::platform
