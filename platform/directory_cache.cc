// Case-insensitive lookup of names, with a cache of directory listings so that repeated
// lookups in one directory do not read it again while it is unchanged.
#include "platform/directory_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/environment.h"
#include "platform/paths.h"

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

std::shared_ptr<const DirectoryListing> readListing(const std::string& directory) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return nullptr;
    scans.fetch_add(1, std::memory_order_relaxed);
    auto listing = std::make_shared<DirectoryListing>();
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing->names.emplace_back(name);
    }
    ::closedir(stream);
    std::sort(listing->names.begin(), listing->names.end());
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
    return ::lstat(path.c_str(), &info) == 0;
}

std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> DirectoryListing::findFolded(std::string_view name) const {
    const auto found = firstFolded.find(foldName(name));
    if (found == firstFolded.end()) return std::nullopt;
    return names[found->second];
}

std::shared_ptr<const DirectoryListing> listDirectory(const std::string& hostDirectory) {
    const std::string key = absoluteDirectory(hostDirectory);
    struct stat info;
    if (::stat(key.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;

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

    const auto listing = listDirectory(parent.path.empty() ? std::string(".") : parent.path);
    if (listing) {
        if (const auto match = listing->findFolded(leaf)) return {join(parent.path, *match), true};
    }
    return {asWritten, false};
}

}  // namespace quillon::platform
