// Reasons in the system's words, with what the sysop can do about them.
#include "library/system_reason.h"

#include <quillon/error.h>

#include "platform/access_check.h"
#include "platform/error_map.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace quillon {

namespace {

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The first directory on the way to path that does not exist: the path itself when its
// parent exists (a missing *.MSG area is a directory), else the missing one nearest the root.
std::string firstMissingDirectory(const std::string& path) {
    std::string missing = path;
    for (std::string up = parentOf(path); up != missing && !up.empty(); up = parentOf(up)) {
        if (platform::queryFile(up)) break;
        missing = up;
        if (up == "/" || up == ".") break;
    }
    return missing;
}

// What keeps the process from using the file, after "<file>" or "<file>: ".
std::string refusal(const std::string& file, const platform::AccessProblem& problem) {
    const std::string byUser = " by user " + platform::processUserName();
    if (!problem.unsearchableDirectory.empty()) {
        return file + ": directory " + problem.unsearchableDirectory + " is not searchable" +
               byUser;
    }
    if (problem.fileNotReadable && problem.fileNotWritable) {
        return file + " is neither readable nor writable" + byUser;
    }
    if (problem.fileNotReadable) return file + " is not readable" + byUser;
    if (problem.fileNotWritable) return file + " is not writable" + byUser;
    if (!problem.unwritableDirectory.empty()) {
        return file + (problem.fileExists ? ": its directory " : " cannot be made: directory ") +
               problem.unwritableDirectory + " is not writable" + byUser;
    }
    return file;
}

// The file and what its failure asks of the sysop.
std::string fileAndCause(ErrorCode code, const std::string& file, int err,
                         const platform::AccessProblem& problem) {
    using platform::CauseKind;
    switch (platform::causeKindOf(err)) {
        case CauseKind::permission:
            return refusal(file, problem);
        case CauseKind::noSpace:
            return file + ": the file system that holds it is full";
        case CauseKind::quota:
            return file + ": user " + platform::processUserName() +
                   " has used up the disk quota there";
        case CauseKind::tooLarge:
            return file +
                   " has reached the largest size allowed (by the file system, or the file "
                   "size limit of the process)";
        case CauseKind::readOnly:
            return file + ": the file system that holds it is mounted read-only";
        case CauseKind::missing:
            if (code == ErrorCode::pathNotFound) {
                const Result<std::string> host = platform::hostPath(file);
                return file + ": directory " + firstMissingDirectory(host ? *host : file) +
                       " does not exist";
            }
            return file;
        case CauseKind::processFiles:
            return file + ": the process has reached its limit of open files (ulimit -n)";
        case CauseKind::systemFiles:
            return file + ": the system's table of open files is full";
        case CauseKind::locked:
            return file + ": another program holds a lock on it";
        case CauseKind::deviceError:
            return file + ": the device reported an error; see the system log";
        case CauseKind::other:
            break;
    }
    return file;
}

// What a failure that concerns no single file asks of the sysop; empty when the words say
// it all.
std::string causeAlone(int err) {
    using platform::CauseKind;
    switch (platform::causeKindOf(err)) {
        case CauseKind::noSpace:
            return "the file system is full";
        case CauseKind::readOnly:
            return "the file system is mounted read-only";
        case CauseKind::processFiles:
            return "the process has reached its limit of open files (ulimit -n)";
        case CauseKind::locked:
            return "another program holds the lock";
        default:
            return {};
    }
}

}  // namespace

std::string systemReason(ErrorCode code, std::string_view file, int systemError) {
    const std::string number = "DOS error " + std::to_string(toNumber(code));
    int err = systemError != 0 ? systemError : platform::errnoOfCode(code);
    const std::string name(file);
    platform::AccessProblem problem;
    if (!name.empty() && (platform::causeKindOf(err) == platform::CauseKind::permission ||
                          (err == 0 && code == ErrorCode::accessDenied))) {
        problem = platform::findAccessProblem(name);
        // A refusal without its errno (a retried open whose cause was not kept) that an
        // access check explains is the system's refusal all the same.
        if (err == 0 && problem.any()) err = platform::accessRefusedErrno();
    }
    const std::string words =
        err != 0 ? platform::systemErrorText(err) : std::string(errorWords(code));
    if (name.empty()) {
        if (words.empty()) return number;
        const std::string cause = causeAlone(err);
        return words + (cause.empty() ? "" : ": " + cause) + " (" + number + ")";
    }
    if (words.empty()) return number + ": " + name;
    return words + ": " + fileAndCause(code, name, err, problem) + " (" + number + ")";
}

}  // namespace quillon
