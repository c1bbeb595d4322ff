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
    return info;
}

ErrorCode missingError(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ErrorCode::fileNotFound;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info;
    if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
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
    if (err == ENOENT && ::lstat(source.c_str(), &status) == 0) return missingError(target);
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

}  // namespace

Result<FileInfo> queryFile(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    if (hasWildcard(lastComponent(*path))) return ErrorCode::fileNotFound;
    struct stat status;
    if (::stat(path->c_str(), &status) != 0) return errorForPath(errno, *path, Operation::any);
    return infoFromStat(status, lastComponent(*path));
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
    Result<std::string> mapped = mapProgramName(pattern);
    if (!mapped) return mapped.error();
    std::vector<FindEntry> found;
    // A volume label search finds nothing: there are no labels here.
    if (attributeMask == attr::volumeLabel) return found;

    const std::size_t slash = mapped->rfind('/');
    const std::string directoryName =
        slash == std::string::npos ? std::string() : mapped->substr(0, slash == 0 ? 1 : slash);
    const std::string filePattern =
        slash == std::string::npos ? *mapped : mapped->substr(slash + 1);
    if (filePattern.empty()) return found;

    std::string directory = ".";
    std::string prefix;
    if (!directoryName.empty()) {
        const HostLookup dir = resolveHostPath(directoryName);
        if (!dir.exists) return ErrorCode::pathNotFound;
        directory = dir.path;
        prefix = dir.path.back() == '/' ? dir.path : dir.path + "/";
    }
    const auto addEntry = [&](const std::string& entryName) {
        struct stat status;
        if (::stat((prefix + entryName).c_str(), &status) != 0) return;  // gone meanwhile
        FileInfo info = infoFromStat(status, entryName);
        if (!attributesMatch(info.attributes, attributeMask)) return;
        found.push_back({entryName, info});
    };

    if (!hasWildcard(filePattern)) {
        // A plain name finds the one entry that opening it would reach: the exact spelling,
        // else the first case-folded match in byte order. Probing its spellings keeps the
        // cost independent of the directory's size (see probeFolded).
        struct stat status;
        if (::lstat((prefix + filePattern).c_str(), &status) == 0) {
            addEntry(filePattern);
            return found;
        }
        const FoldedProbe probe = probeFolded(prefix, filePattern, /*skipExact=*/true);
        if (probe.outcome == FoldedProbe::Outcome::found) addEntry(probe.name);
        if (probe.outcome != FoldedProbe::Outcome::unknown) return found;
    }

    const auto listing = listDirectory(directory);
    if (listing == nullptr) {
        struct stat status;
        if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return ErrorCode::accessDenied;
        }
        return ErrorCode::pathNotFound;
    }

    if (!hasWildcard(filePattern)) {
        if (const auto match = listing->findFolded(filePattern)) addEntry(*match);
        return found;
    }
    for (const std::string& entryName : listing->names) {
        if (matchesWildcard(filePattern, entryName)) addEntry(entryName);
    }
    return found;
}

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
    if (::lstat(target->c_str(), &status) == 0) return ErrorCode::accessDenied;
    if (syscalls().rename(source->c_str(), target->c_str()) == 0) return ErrorCode::none;
    return renameError(errno, *source, *target);
}

ErrorCode makeDirectory(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    if (syscalls().mkdir(path->c_str(), 0777) == 0) return ErrorCode::none;
    return errorForPath(errno, *path, Operation::any);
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
