// Operations on names: attribute emulation, directory searches, erase, no-replace rename,
// unique files and directories.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <random>

#include "platform/directory_cache.h"
#include "platform/environment.h"
#include "platform/error_map.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

namespace quillon::platform {

namespace {

constexpr int uniqueNameAttempts = 100;

bool isHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::string_view lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// DOS packed date/time of a Unix time in local time; clamped to the DOS range 1980-2107.
std::uint32_t packedLocalTime(std::time_t seconds) {
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return (1u << 21) | (1u << 16);
    int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    if (year > 2107) year = 2107;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(local.tm_min) << 5) |
                               static_cast<std::uint32_t>(local.tm_sec / 2);
    return (date << 16) | time;
}

// The attributes DOS would show. Devices, FIFOs and sockets are no files a DOS program can
// use; they carry the system bit, so searches pass them by unless asked.
FileInfo infoFromStat(const struct stat& status, std::string_view name) {
    FileInfo info;
    if (S_ISDIR(status.st_mode)) {
        info.attributes = attr::directory;
    } else if (S_ISREG(status.st_mode)) {
        info.attributes = attr::archive;
        info.size = static_cast<std::uint64_t>(status.st_size);
    } else {
        info.attributes = attr::system;
    }
    if ((status.st_mode & S_IWUSR) == 0 && !S_ISDIR(status.st_mode)) {
        info.attributes |= attr::readOnly;
    }
    if (isHiddenName(name)) info.attributes |= attr::hidden;
    info.packedTime = packedLocalTime(status.st_mtime);
    info.modifiedSeconds = static_cast<std::int64_t>(status.st_mtime);
    return info;
}

ErrorCode missingError(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ErrorCode::fileNotFound;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info;
    if (syscalls().stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return ErrorCode::fileNotFound;
    }
    return ErrorCode::pathNotFound;
}

ErrorCode errorForPath(int err, const std::string& path, Operation operation) {
    if (err == ENOENT) return missingError(path);
    return errorFromErrno(err, operation);
}

// ENOENT of a rename is about the source, unless the source is there: then the target's
// directory is missing.
ErrorCode renameError(int err, const std::string& source, const std::string& target) {
    struct stat status;
    if (err == ENOENT && syscalls().lstat(source.c_str(), &status) == 0)
        return missingError(target);
    return errorForPath(err, source, Operation::rename);
}

// DOS find semantics: an entry matches when each of its hidden, system and directory bits
// is in the mask; read-only and archive never keep an entry out.
bool attributesMatch(std::uint8_t attributes, std::uint8_t mask) {
    constexpr std::uint8_t special = attr::hidden | attr::system | attr::directory;
    return (attributes & special & ~mask) == 0;
}

bool hasWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

char foldChar(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

// One field (name or extension) against its pattern: '*' any run, '?' one character or,
// at the end of the field, nothing (DOS pads a short name with blanks that '?' accepts).
bool matchField(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || foldChar(pattern[p]) == foldChar(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
    return p == pattern.size();
}

// Name and extension split at the last dot; a leading dot belongs to the name.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::string_view()};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string uniqueCandidate() {
    static std::atomic<std::uint32_t> counter{0};
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
               static_cast<std::uint64_t>(::getpid());
    }();
    std::mt19937_64 mixer(
        seed + counter.fetch_add(1) +
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Decimal digits only: a name without letters has one spelling, so the case-insensitive
    // test that it is free costs one lstat however full the directory is (probeFolded).
    std::string name(8, '0');
    std::uint64_t bits = mixer();
    for (char& ch : name) {
        ch = static_cast<char>('0' + bits % 10);
        bits /= 10;
    }
    return name;
}

// Where a search looks: the host directory to list, the prefix that makes an entry's name
// a path, and the pattern for the names.
struct SearchScope {
    std::string directory = ".";
    std::string prefix;
    std::string filePattern;
};

std::atomic<std::uint64_t> entryStats{0};

bool statEntry(const SearchScope& scope, std::string_view entryName, struct stat& status) {
    entryStats.fetch_add(1, std::memory_order_relaxed);
    std::string path = scope.prefix;
    path += entryName;
    return syscalls().stat(path.c_str(), &status) == 0;
}

// The attributes of an entry of a names-only search, decided from its type as the directory
// read reports it where that is enough; nullopt when it vanished before its stat.
std::optional<std::uint8_t> entryAttributes(const SearchScope& scope, std::string_view entryName,
                                            EntryType type) {
    std::uint8_t attributes = 0;
    switch (type) {
        case EntryType::file:
            attributes = attr::archive;
            break;
        case EntryType::directory:
            attributes = attr::directory;
            break;
        case EntryType::other:
            attributes = attr::system;
            break;
        case EntryType::symlink:
        case EntryType::unknown: {
            // What the name leads to decides, as for findFiles.
            struct stat status;
            if (!statEntry(scope, entryName, status)) return std::nullopt;
            attributes = infoFromStat(status, entryName).attributes;
            break;
        }
    }
    if (isHiddenName(entryName)) attributes |= attr::hidden;
    return attributes;
}

// Where a wildcard search takes its names from: the cached listing, sorted in byte order,
// or one read of the directory in its own order, which keeps nothing (for a caller that
// wants a figure from the names, not a list of them).
enum class NameSource : std::uint8_t { sortedListing, directoryOrder };

// The part findFiles, findFileNames and visitFileNames share: maps the pattern, finds its
// directory, and calls consider(scope, name, type) for every entry whose name the pattern
// selects, in byte order (or the directory's own, see NameSource); consider applies the
// mask. type comes from the directory read; a plain name found without one has type unknown.
template <typename Consider>
ErrorCode searchDirectory(std::string_view pattern, std::uint8_t attributeMask, Consider&& consider,
                          NameSource source = NameSource::sortedListing) {
    Result<std::string> mapped = mapProgramName(pattern);
    if (!mapped) return mapped.error();
    // A volume label search finds nothing: there are no labels here.
    if (attributeMask == attr::volumeLabel) return ErrorCode::none;

    SearchScope scope;
    const std::size_t slash = mapped->rfind('/');
    const std::string directoryName =
        slash == std::string::npos ? std::string() : mapped->substr(0, slash == 0 ? 1 : slash);
    scope.filePattern = slash == std::string::npos ? *mapped : mapped->substr(slash + 1);
    if (scope.filePattern.empty()) return ErrorCode::none;
    const std::string& filePattern = scope.filePattern;

    if (!directoryName.empty()) {
        const HostLookup dir = resolveHostPath(directoryName);
        if (!dir.exists) return ErrorCode::pathNotFound;
        scope.directory = dir.path;
        scope.prefix = dir.path.back() == '/' ? dir.path : dir.path + "/";
    }

    if (!hasWildcard(filePattern)) {
        // A plain name finds the one entry that opening it would reach: the exact spelling,
        // else the first case-folded match in byte order. Probing its spellings keeps the
        // cost independent of the directory's size (see probeFolded).
        struct stat status;
        if (syscalls().lstat((scope.prefix + filePattern).c_str(), &status) == 0) {
            consider(scope, filePattern, EntryType::unknown);
            return ErrorCode::none;
        }
        const FoldedProbe probe = probeFolded(scope.prefix, filePattern, /*skipExact=*/true);
        if (probe.outcome == FoldedProbe::Outcome::found) {
            consider(scope, probe.name, EntryType::unknown);
        }
        if (probe.outcome != FoldedProbe::Outcome::unknown) return ErrorCode::none;
    }

    const auto unreadable = [&] {
        struct stat status;
        if (syscalls().stat(scope.directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return ErrorCode::accessDenied;
        }
        return ErrorCode::pathNotFound;
    };
    if (source == NameSource::directoryOrder && hasWildcard(filePattern)) {
        const bool read =
            readDirectoryEntries(scope.directory, [&](std::string_view name, EntryType type) {
                if (matchesWildcard(filePattern, name)) consider(scope, name, type);
            });
        return read ? ErrorCode::none : unreadable();
    }

    const auto listing = listDirectory(scope.directory);
    if (listing == nullptr) {
        struct stat status;
        if (syscalls().stat(scope.directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return ErrorCode::accessDenied;
        }
        return ErrorCode::pathNotFound;
    }

    if (!hasWildcard(filePattern)) {
        if (const auto match = listing->findFolded(filePattern)) {
            consider(scope, *match, EntryType::unknown);
        }
        return ErrorCode::none;
    }
    for (std::size_t i = 0; i < listing->names.size(); ++i) {
        if (matchesWildcard(filePattern, listing->names[i])) {
            consider(scope, listing->names[i], listing->types[i]);
        }
    }
    return ErrorCode::none;
}

}  // namespace

Result<FileInfo> queryFile(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    if (hasWildcard(lastComponent(*path))) return ErrorCode::fileNotFound;
    struct stat status;
    if (syscalls().stat(path->c_str(), &status) != 0)
        return errorForPath(errno, *path, Operation::any);
    return infoFromStat(status, lastComponent(*path));
}

bool hostPathExists(std::string_view path) {
    const std::string name(path);
    struct stat status;
    return syscalls().stat(name.c_str(), &status) == 0;
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    if (pattern.find('.') == std::string_view::npos) return matchField(pattern, name);
    const auto [patternName, patternExtension] = splitExtension(pattern);
    const auto [nameName, nameExtension] = splitExtension(name);
    // "NAME." asks for names without an extension; a leading-dot name has none.
    return matchField(patternName, nameName) && matchField(patternExtension, nameExtension);
}

Result<std::vector<FindEntry>> findFiles(std::string_view pattern, std::uint8_t attributeMask) {
    std::vector<FindEntry> found;
    const ErrorCode e =
        searchDirectory(pattern, attributeMask,
                        [&](const SearchScope& scope, std::string_view entryName, EntryType) {
                            struct stat status;
                            if (!statEntry(scope, entryName, status)) return;  // gone meanwhile
                            FileInfo info = infoFromStat(status, entryName);
                            if (!attributesMatch(info.attributes, attributeMask)) return;
                            found.push_back({std::string(entryName), info});
                        });
    if (e != ErrorCode::none) return e;
    return found;
}

Result<std::vector<std::string>> findFileNames(std::string_view pattern,
                                               std::uint8_t attributeMask) {
    std::vector<std::string> found;
    const ErrorCode e =
        searchDirectory(pattern, attributeMask,
                        [&](const SearchScope& scope, std::string_view entryName, EntryType type) {
                            const auto attributes = entryAttributes(scope, entryName, type);
                            if (attributes && attributesMatch(*attributes, attributeMask)) {
                                found.emplace_back(entryName);
                            }
                        });
    if (e != ErrorCode::none) return e;
    return found;
}

ErrorCode visitFileNames(
    std::string_view pattern, std::uint8_t attributeMask,
    const std::function<void(std::string_view name, std::uint8_t attributes)>& visit) {
    return searchDirectory(
        pattern, attributeMask,
        [&](const SearchScope& scope, std::string_view entryName, EntryType type) {
            const auto attributes = entryAttributes(scope, entryName, type);
            if (attributes && attributesMatch(*attributes, attributeMask)) {
                visit(entryName, *attributes);
            }
        },
        NameSource::directoryOrder);
}

std::uint64_t searchStatCount() { return entryStats.load(std::memory_order_relaxed); }

ErrorCode removeFile(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    if (syscalls().unlink(path->c_str()) == 0) return ErrorCode::none;
    return errorForPath(errno, *path, Operation::any);
}

ErrorCode renameNoReplace(std::string_view from, std::string_view to) {
    Result<std::string> source = hostPath(from);
    if (!source) return source.error();
    // The target's name is looked up like any other, so a name differing only in case from
    // an existing file counts as taken, as it would on DOS.
    Result<std::string> target = hostPath(to);
    if (!target) return target.error();

    // POSIX rename silently replaces an existing target, which would destroy a message or
    // a packet; DOS refuses. renameat2(RENAME_NOREPLACE) refuses atomically.
    if (syscalls().renameNoReplace(source->c_str(), target->c_str()) == 0) return ErrorCode::none;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        return renameError(err, *source, *target);
    }
    // Without RENAME_NOREPLACE (older kernels, some network file systems): link refuses an
    // existing target just as atomically; the old name is removed after.
    if (syscalls().link(source->c_str(), target->c_str()) == 0) {
        if (syscalls().unlink(source->c_str()) == 0) return ErrorCode::none;
        const int unlinkErr = errno;
        (void)syscalls().unlink(target->c_str());
        return errorFromErrno(unlinkErr);
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) {
        return renameError(err, *source, *target);
    }
    // No hard links either (FAT, some FUSE file systems): test, then rename. A file created
    // between the two steps could still be replaced; these file systems offer nothing better.
    struct stat status;
    if (syscalls().lstat(target->c_str(), &status) == 0) return ErrorCode::accessDenied;
    if (syscalls().rename(source->c_str(), target->c_str()) == 0) return ErrorCode::none;
    return renameError(errno, *source, *target);
}

ErrorCode makeDirectory(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    if (syscalls().mkdir(path->c_str(), 0777) == 0) return ErrorCode::none;
    return errorForPath(errno, *path, Operation::any);
}

namespace {

bool isPlainLeaf(std::string_view leaf) {
    return !leaf.empty() && leaf.find_first_of("/\\") == std::string_view::npos && leaf != "." &&
           leaf != "..";
}

std::string joinLeaf(std::string path, std::string_view leaf) {
    if (path.empty()) return std::string(leaf);
    if (path.back() != '/') path += '/';
    path += leaf;
    return path;
}

// The host path of leaf in the program-named directory; the leaf is not looked up.
Result<std::string> exactLeafPath(std::string_view directory, std::string_view leaf) {
    if (!isPlainLeaf(leaf)) return ErrorCode::invalidParameter;
    if (directory.empty()) return std::string(leaf);
    Result<std::string> mapped = mapProgramName(directory);
    if (!mapped) return mapped.error();
    const HostLookup found = resolveHostPath(*mapped);
    if (!found.exists) return ErrorCode::pathNotFound;
    return joinLeaf(found.path, leaf);
}

// The same with the directory as written, not looked up: where a directory exists as
// written the lookup would choose it, so a call that works on this path has the lookup's
// outcome and saves its lstat. A call that fails with ENOENT or ENOTDIR (the directory is
// not there as written) is made again on exactLeafPath. The per-message calls of a run
// (create a work file, publish it) are made this way.
Result<std::string> writtenLeafPath(std::string_view directory, std::string_view leaf) {
    if (!isPlainLeaf(leaf)) return ErrorCode::invalidParameter;
    if (directory.empty()) return std::string(leaf);
    Result<std::string> mapped = mapProgramName(directory);
    if (!mapped) return mapped.error();
    return joinLeaf(*mapped, leaf);
}

bool missesDirectory(int err) { return err == ENOENT || err == ENOTDIR; }

// One exclusive create, EINTR retried: the descriptor, or the errno as a negative number.
int createExclusive(const std::string& path) {
    while (true) {
        const int fd =
            syscalls().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EINTR) return fd >= 0 ? fd : -errno;
    }
}

// The rest of renameNoReplaceIn once renameat2 has failed with err.
ErrorCode finishRenameNoReplace(int err, const std::string& source, const std::string& target) {
    if (err == EEXIST) return ErrorCode::fileExists;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        return renameError(err, source, target);
    }
    // The fallbacks of renameNoReplace: link refuses an existing target as atomically.
    if (syscalls().link(source.c_str(), target.c_str()) == 0) {
        if (syscalls().unlink(source.c_str()) == 0) return ErrorCode::none;
        const int unlinkErr = errno;
        (void)syscalls().unlink(target.c_str());
        return errorFromErrno(unlinkErr);
    }
    err = errno;
    if (err == EEXIST) return ErrorCode::fileExists;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) {
        return renameError(err, source, target);
    }
    struct stat status;
    if (syscalls().lstat(target.c_str(), &status) == 0) return ErrorCode::fileExists;
    if (syscalls().rename(source.c_str(), target.c_str()) == 0) return ErrorCode::none;
    return renameError(errno, source, target);
}

// The target beside the source, in the same directory.
std::string besideSource(const std::string& source, std::string_view toLeaf) {
    const std::size_t slash = source.rfind('/');
    return (slash == std::string::npos ? std::string() : source.substr(0, slash + 1)) +
           std::string(toLeaf);
}

}  // namespace

Result<FileHandle> createNewFileIn(std::string_view directory, std::string_view leaf) {
    Result<std::string> path = writtenLeafPath(directory, leaf);
    if (!path) return path.error();
    int fd = createExclusive(*path);
    if (fd < 0 && missesDirectory(-fd)) {
        Result<std::string> found = exactLeafPath(directory, leaf);
        if (!found) return found.error();
        if (*found != *path) {
            path = std::move(found);
            fd = createExclusive(*path);
        }
    }
    if (fd >= 0) return FileHandle(fd);
    if (fd == -EEXIST) return ErrorCode::fileExists;
    return errorForPath(-fd, *path, Operation::create);
}

ErrorCode renameNoReplaceIn(std::string_view directory, std::string_view fromLeaf,
                            std::string_view toLeaf) {
    Result<std::string> source = writtenLeafPath(directory, fromLeaf);
    if (!source) return source.error();
    if (toLeaf.empty() || toLeaf.find('/') != std::string_view::npos) {
        return ErrorCode::invalidParameter;
    }
    std::string target = besideSource(*source, toLeaf);
    if (syscalls().renameNoReplace(source->c_str(), target.c_str()) == 0) return ErrorCode::none;
    int err = errno;
    if (missesDirectory(err)) {
        Result<std::string> found = exactLeafPath(directory, fromLeaf);
        if (!found) return found.error();
        if (*found != *source) {
            source = std::move(found);
            target = besideSource(*source, toLeaf);
            if (syscalls().renameNoReplace(source->c_str(), target.c_str()) == 0) {
                return ErrorCode::none;
            }
            err = errno;
        }
    }
    return finishRenameNoReplace(err, *source, target);
}

bool isNamedBy(const FileHandle& file, std::string_view directory, std::string_view leaf) {
    Result<std::string> path = exactLeafPath(directory, leaf);
    if (!path || !file.isOpen()) return false;
    struct stat opened;
    struct stat named;
    if (syscalls().fstat(file.fd(), &opened) != 0) return false;
    if (syscalls().lstat(path->c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Result<FileHandle> openFileIn(std::string_view directory, std::string_view leaf, Access access) {
    Result<std::string> path = exactLeafPath(directory, leaf);
    if (!path) return path.error();
    const int flags =
        (access == Access::readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    while ((fd = syscalls().open(path->c_str(), flags, 0)) < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err == ELOOP) return ErrorCode::accessDenied;  // a symbolic link
        return errorForPath(err, *path, Operation::any);
    }
    FileHandle file(fd);
    struct stat info;
    if (syscalls().fstat(fd, &info) != 0) return errorFromErrno(errno);
    // O_NONBLOCK stays: it changes nothing for an ordinary file (see requireRegularFile in
    // file_handle.cc).
    if (!S_ISREG(info.st_mode)) return ErrorCode::accessDenied;
    return file;
}

ErrorCode removeFileIn(std::string_view directory, std::string_view leaf) {
    Result<std::string> path = exactLeafPath(directory, leaf);
    if (!path) return path.error();
    if (syscalls().unlink(path->c_str()) == 0) return ErrorCode::none;
    return errorForPath(errno, *path, Operation::any);
}

namespace {

// Whether /proc/self/fd can name this process's descriptors, for linkat. Once it could, it
// is not asked again; a missing one is asked again (once per open base, see WorkFileBatch).
std::atomic<bool> descriptorsNamable{false};

bool canNameDescriptors() {
    if (descriptorsNamable.load(std::memory_order_relaxed)) return true;
    struct stat status;
    if (syscalls().stat("/proc/self/fd", &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    descriptorsNamable.store(true, std::memory_order_relaxed);
    return true;
}

// The answers of a system or file system without O_TMPFILE.
bool meansNoUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

// One unnamed open, EINTR retried: the descriptor, or the errno as a negative number.
int openUnnamed(const std::string& directory) {
    while (true) {
        const int fd = syscalls().open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EINTR) return fd >= 0 ? fd : -errno;
    }
}

// Whether linkat may name a descriptor itself (AT_EMPTY_PATH), which needs
// CAP_DAC_READ_SEARCH: without it the kernel answers ENOENT. Assumed until refused once;
// then the process names its descriptors through /proc.
std::atomic<bool> emptyPathRefused{false};

int linkThroughProc(int fd, const std::string& target) {
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    return syscalls().linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                             AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
}

// One link of the descriptor to the target: by the descriptor itself where the process may,
// which spares the kernel the walk through /proc; else through /proc/self/fd/N. An ENOENT of
// the first is taken for a missing capability only when the /proc form then succeeds (a
// missing target directory fails both ways).
int linkDescriptor(int fd, const std::string& target) {
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (syscalls().linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
        const int err = errno;
        if (err != ENOENT) return err;
        const int viaProc = linkThroughProc(fd, target);
        if (viaProc != ENOENT) emptyPathRefused.store(true, std::memory_order_relaxed);
        return viaProc;
    }
    return linkThroughProc(fd, target);
}

}  // namespace

Result<FileHandle> createUnnamedFileIn(std::string_view directory) {
    if (!canNameDescriptors()) return ErrorCode::invalidFunction;
    std::string path = ".";
    if (!directory.empty()) {
        Result<std::string> mapped = mapProgramName(directory);
        if (!mapped) return mapped.error();
        path = std::move(mapped.value());
    }
    int fd = openUnnamed(path);
    if (fd < 0 && missesDirectory(-fd) && !directory.empty()) {
        const HostLookup found = resolveHostPath(path);
        if (!found.exists) return ErrorCode::pathNotFound;
        if (found.path != path) {
            path = found.path;
            fd = openUnnamed(path);
        }
    }
    if (fd >= 0) return FileHandle(fd);
    if (meansNoUnnamedFiles(-fd)) return ErrorCode::invalidFunction;
    if (missesDirectory(-fd)) return ErrorCode::pathNotFound;
    return errorFromErrno(-fd, Operation::create);
}

ErrorCode linkUnnamedFileIn(const FileHandle& file, std::string_view directory,
                            std::string_view leaf) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    Result<std::string> target = writtenLeafPath(directory, leaf);
    if (!target) return target.error();
    int err = linkDescriptor(file.fd(), *target);
    if (missesDirectory(err)) {
        Result<std::string> found = exactLeafPath(directory, leaf);
        if (!found) return found.error();
        if (*found != *target) {
            target = std::move(found);
            err = linkDescriptor(file.fd(), *target);
        }
    }
    if (err == 0) return ErrorCode::none;
    if (err == EEXIST) return ErrorCode::fileExists;
    return errorForPath(err, *target, Operation::create);
}

Result<UniqueFile> createUniqueFile(std::string_view directory) {
    std::string base(directory);
    if (!base.empty() && base.back() != '/' && base.back() != '\\' &&
        !(base.size() == 2 && base[1] == ':')) {
        // Names the program builds the DOS way keep the DOS separator.
        const bool dosForm =
            base.find('\\') != std::string::npos || (base.size() >= 2 && base[1] == ':');
        base += dosForm ? '\\' : '/';
    }
    for (int attempt = 0; attempt < uniqueNameAttempts; ++attempt) {
        const std::string name = base + uniqueCandidate();
        Result<FileHandle> file = createNewFile(name);
        if (file) return UniqueFile{std::move(file.value()), name};
        if (file.error() != ErrorCode::fileExists) return file.error();
    }
    return ErrorCode::cannotMake;
}

std::string temporaryDirectory() {
    const auto value = environmentVariable("TMPDIR");
    if (value && !value->empty()) return *value;
    return "/tmp";
}

}  // namespace quillon::platform
