// Access checks for the reasons of permission failures: the effective user's name and
// faccessat with AT_EACCESS, which judges as the kernel would for the effective user and
// groups (and answers yes to root, as the kernel does).
#include "platform/access_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"

namespace quillon::platform {

namespace {

bool allows(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// False only when the answer is a refusal (EACCES, EPERM): a missing name is no access
// problem of its own.
bool refuses(const std::string& path, int mode) {
    if (allows(path, mode)) return false;
    return errno == EACCES || errno == EPERM;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string processUserName() {
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

AccessProblem findAccessProblem(std::string_view name) {
    AccessProblem problem;
    const Result<std::string> mapped = hostPath(name);
    if (!mapped || mapped->empty()) return problem;
    const std::string& path = *mapped;
    // Every directory on the way, from the top down, must be searchable.
    if (path.front() == '/' && refuses("/", X_OK)) {
        problem.unsearchableDirectory = "/";
        return problem;
    }
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        if (directory.empty()) continue;
        if (refuses(directory, X_OK)) {
            problem.unsearchableDirectory = directory;
            return problem;
        }
    }
    problem.fileExists = allows(path, F_OK);
    if (problem.fileExists) {
        problem.fileNotReadable = refuses(path, R_OK);
        problem.fileNotWritable = refuses(path, W_OK);
    }
    // The file's own mode is the likelier cause; the directory matters for a file to be
    // made, or when the file itself is allowed (a rename, a removal, a work file beside it).
    if (problem.fileNotReadable || problem.fileNotWritable) return problem;
    const std::string directory = parentOf(path);
    if (refuses(directory, W_OK | X_OK)) problem.unwritableDirectory = directory;
    return problem;
}

}  // namespace quillon::platform
