// The process-wide sync policy and the pending set of deferred final syncs.
#include "support/sync_policy.h"

#include <string>
#include <utility>
#include <vector>

namespace quillon {

namespace {

// A setting of the whole process, like the file layer's last-error word: the program sets it
// from its options before the first post.
SyncPolicy currentPolicy = SyncPolicy::durable;
bool deferFinal = false;

struct PendingFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    platform::FileHandle copy;
};

// A run writes a handful of files (a base's three to six, a directory of *.MSG): a linear
// search is cheaper than any map at that size.
std::vector<PendingFile>& pendingFiles() {
    static std::vector<PendingFile> files;
    return files;
}

struct PendingDirectory {
    std::string name;
    bool ofFile = false;  // name is a file in the directory, not the directory
    bool operator==(const PendingDirectory&) const = default;
};

std::vector<PendingDirectory>& pendingDirectories() {
    static std::vector<PendingDirectory> names;
    return names;
}

void deferDirectory(PendingDirectory directory) {
    for (const PendingDirectory& d : pendingDirectories()) {
        if (d == directory) return;
    }
    pendingDirectories().push_back(std::move(directory));
}

}  // namespace

SyncPolicy syncPolicy() { return currentPolicy; }

void setSyncPolicy(SyncPolicy policy) { currentPolicy = policy; }

void setFinalSyncsDeferred(bool deferred) { deferFinal = deferred; }

bool finalSyncsDeferred() { return deferFinal && currentPolicy == SyncPolicy::durable; }

ErrorCode deferFileSync(const platform::FileHandle& file, const platform::FileStatus& identity) {
    for (const PendingFile& p : pendingFiles()) {
        if (p.device == identity.device && p.inode == identity.inode) return ErrorCode::none;
    }
    Result<platform::FileHandle> copy = platform::duplicateHandle(file);
    if (!copy) return copy.error();
    pendingFiles().push_back(
        {.device = identity.device, .inode = identity.inode, .copy = std::move(*copy)});
    return ErrorCode::none;
}

void deferDirectorySyncOf(std::string_view fileName) {
    deferDirectory({.name = std::string(fileName), .ofFile = true});
}

void deferDirectorySync(std::string_view directory) {
    deferDirectory({.name = std::string(directory), .ofFile = false});
}

bool hasPendingSyncs() { return !pendingFiles().empty() || !pendingDirectories().empty(); }

ErrorCode flushPendingSyncs() {
    ErrorCode first = ErrorCode::none;
    const auto note = [&first](ErrorCode e) {
        if (first == ErrorCode::none) first = e;
    };
    // Taken out first: a sync that fails is not tried again by a later flush (the kernel
    // reports a lost write once), and the set is empty whatever happens.
    std::vector<PendingFile> files = std::exchange(pendingFiles(), {});
    std::vector<PendingDirectory> directories = std::exchange(pendingDirectories(), {});
    for (PendingFile& p : files) {
        note(platform::syncFile(p.copy));
        note(p.copy.close());
    }
    for (const PendingDirectory& d : directories) {
        note(d.ofFile ? platform::syncDirectoryOf(d.name) : platform::syncDirectory(d.name));
    }
    return first;
}

}  // namespace quillon
