// WorkFile: exclusive creation, writes through the creating descriptor, the no-replace
// publish with its syncs, and the removal of work files that killed posts left behind.
#include "support/work_file.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "platform/file_system.h"
#include "support/sync_policy.h"

namespace quillon {

namespace {

constexpr std::string_view workPrefix = ".quillon-";
constexpr std::string_view workSuffix = ".work";
constexpr std::size_t workHexDigits = 12;
// The first names tried: one slot per writer busy in the directory at the same time. A
// cleaner looks at these names only, so that it costs the same in a directory of any size.
constexpr int workSlots = 8;
// Attempts at a random name once every slot is taken; two colliding is unheard of.
constexpr int createAttempts = 20;

// The lock that marks a work file as in use: its first byte, held through the descriptor
// that created it for as long as the file is being written and published.
constexpr std::uint64_t inUseLockOffset = 0;
constexpr std::uint64_t inUseLockLength = 1;

std::string slotLeaf(int slot) {
    std::string leaf(workPrefix);
    leaf.push_back(static_cast<char>('0' + slot));
    leaf += workSuffix;
    return leaf;
}

// The slot names this process's own work files hold, by directory (as the caller named
// it). Those are taken for certain, so a create does not try them: the k-th file of a
// batch would otherwise try k taken slots first, an exclusive create refused each time.
// Forgetting a slot is always safe (the create is tried and refused), and so is a slot
// wrongly remembered (it is skipped; the other slots and the random names remain).
class OwnSlots final {
  public:
    bool holds(const std::string& directory, int slot) {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = held.find(directory);
        return found != held.end() && (found->second & (1u << slot)) != 0;
    }
    void take(const std::string& directory, int slot) {
        std::lock_guard<std::mutex> guard(mutex);
        held[directory] |= 1u << slot;
    }
    void release(const std::string& directory, const std::string& leaf) {
        for (int slot = 0; slot < workSlots; ++slot) {
            if (leaf != slotLeaf(slot)) continue;
            std::lock_guard<std::mutex> guard(mutex);
            const auto found = held.find(directory);
            if (found == held.end()) return;
            found->second &= ~(1u << slot);
            if (found->second == 0) held.erase(found);
            return;
        }
    }

  private:
    std::mutex mutex;
    std::map<std::string, std::uint32_t> held;
};

OwnSlots& ownSlots() {
    static OwnSlots slots;
    return slots;
}

std::string randomWorkLeaf() {
    static std::mutex mutex;
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const auto clock =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::seed_seq seed{device(), device(), static_cast<unsigned>(clock),
                           static_cast<unsigned>(clock >> 32)};
        return std::mt19937_64(seed);
    }();
    std::uint64_t bits = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        bits = generator();
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string leaf(workPrefix);
    for (std::size_t i = 0; i < workHexDigits; ++i) {
        leaf.push_back(hex[bits & 0xF]);
        bits >>= 4;
    }
    leaf += workSuffix;
    return leaf;
}

// The program name of leaf in the directory, in the directory's own form.
std::string joinName(std::string_view directory, std::string_view leaf) {
    std::string name(directory);
    if (!name.empty() && name.back() != '/' && name.back() != '\\' &&
        !(name.size() == 2 && name[1] == ':')) {
        const bool dosForm =
            name.find('\\') != std::string::npos || (name.size() >= 2 && name[1] == ':');
        name += dosForm ? '\\' : '/';
    }
    name += leaf;
    return name;
}

}  // namespace

bool isWorkFileName(std::string_view leaf) {
    if (!leaf.starts_with(workPrefix) || !leaf.ends_with(workSuffix)) return false;
    const std::size_t digits = leaf.size() - workPrefix.size() - workSuffix.size();
    if (digits == 1) {
        const char slot = leaf[workPrefix.size()];
        return slot >= '0' && slot < '0' + workSlots;
    }
    if (digits != workHexDigits) return false;
    for (const char ch : leaf.substr(workPrefix.size(), workHexDigits)) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

WorkFile::WorkFile(WorkFile&& other) noexcept
    : handle(std::move(other.handle)),
      directory(std::move(other.directory)),
      leaf(std::move(other.leaf)),
      workName(std::move(other.workName)),
      unnamed(other.unnamed),
      written(other.written) {
    other.workName.clear();
    other.leaf.clear();
    other.unnamed = false;
    other.written = 0;
}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept {
    if (this != &other) {
        (void)discard();
        handle = std::move(other.handle);
        directory = std::move(other.directory);
        leaf = std::move(other.leaf);
        workName = std::move(other.workName);
        unnamed = other.unnamed;
        written = other.written;
        other.workName.clear();
        other.leaf.clear();
        other.unnamed = false;
        other.written = 0;
    }
    return *this;
}

WorkFile::~WorkFile() { (void)discard(); }

ErrorCode WorkFile::create(std::string_view inDirectory, Cleanup cleanup) {
    (void)discard();
    if (cleanup == Cleanup::removeStale) (void)removeStaleWorkFiles(inDirectory);
    const std::string ownKey(inDirectory);
    for (int attempt = 0; attempt < workSlots + createAttempts; ++attempt) {
        if (attempt < workSlots && ownSlots().holds(ownKey, attempt)) continue;
        const std::string candidate = attempt < workSlots ? slotLeaf(attempt) : randomWorkLeaf();
        Result<platform::FileHandle> created = platform::createNewFileIn(inDirectory, candidate);
        if (!created) {
            if (created.error() == ErrorCode::fileExists) continue;
            return created.error();
        }
        // A file system that cannot lock at all (invalidFunction) still gets its work files;
        // a cleaner there cannot tell a live one and removes none.
        const ErrorCode locked = platform::lockRegion(*created, inUseLockOffset, inUseLockLength);
        if (locked == ErrorCode::lockViolation) {
            // A cleaner opened the new file before we locked it and is removing it: it is
            // its file now; ours gets another name.
            continue;
        }
        // The cleaner may also have locked, removed and let go of it before our lock.
        if (locked == ErrorCode::none) {
            const Result<std::uint64_t> links = platform::linkCountOf(*created);
            if (!links) return links.error();
            if (*links == 0) continue;
        }
        handle = std::move(created.value());
        directory.assign(inDirectory);
        leaf = candidate;
        if (attempt < workSlots) ownSlots().take(directory, attempt);
        workName = joinName(inDirectory, candidate);
        written = 0;
        if (locked != ErrorCode::none && locked != ErrorCode::invalidFunction) {
            (void)discard();
            return locked;
        }
        return ErrorCode::none;
    }
    return ErrorCode::cannotMake;
}

ErrorCode WorkFile::createUnnamed(std::string_view inDirectory) {
    (void)discard();
    Result<platform::FileHandle> created = platform::createUnnamedFileIn(inDirectory);
    if (!created) return created.error();
    handle = std::move(created.value());
    directory.assign(inDirectory);
    workName = directory;
    unnamed = true;
    written = 0;
    return ErrorCode::none;
}

ErrorCode WorkFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    if (bytes.empty()) return ErrorCode::none;
    if (bytes.size() > UINT64_MAX - offset) return ErrorCode::invalidParameter;
    // One pwrite at the offset: appends and the header written back at 0 alike.
    if (const ErrorCode e = platform::writeAllAt(handle, offset, bytes); e != ErrorCode::none) {
        return e;
    }
    written = std::max(written, offset + bytes.size());
    return ErrorCode::none;
}

ErrorCode WorkFile::append(std::span<const std::uint8_t> bytes) { return writeAt(written, bytes); }

Result<std::string> WorkFile::publish(const NameGenerator& names) {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    const bool durable = syncPolicy() == SyncPolicy::durable;
    // The data first: a name that survives a power cut must never lead to an empty file.
    if (durable) {
        if (const ErrorCode e = platform::syncFile(handle); e != ErrorCode::none) return e;
    }
    const Result<std::string> target = renameToFirstFree(names);
    if (!target) return target.error();
    ErrorCode result = ErrorCode::none;
    // The new name reaches the disk with the directory's sync; a run that defers its last
    // syncs (support/sync_policy.h) makes it with the others before it reports the run
    // done or erases a text.
    if (durable && finalSyncsDeferred()) {
        deferDirectorySync(directory);
    } else if (durable) {
        result = platform::syncDirectory(directory);
    }
    const ErrorCode closed = handle.close();
    if (result == ErrorCode::none) result = closed;
    // A failed directory sync leaves the message in place (it cannot be taken back
    // without losing it if the rename did reach the disk) but is reported: the caller
    // must not call it saved.
    if (result != ErrorCode::none) return result;
    return *target;
}

Result<std::string> WorkFile::renameToFirstFree(const NameGenerator& names) {
    if (!handle.isOpen() || (leaf.empty() && !unnamed)) return ErrorCode::invalidHandle;
    for (int attempt = 0;; ++attempt) {
        const std::optional<std::string> target = names(attempt);
        if (!target) return ErrorCode::fileExists;
        if (unnamed) {
            const ErrorCode linked = platform::linkUnnamedFileIn(handle, directory, *target);
            if (linked == ErrorCode::fileExists) continue;
            if (linked != ErrorCode::none) return linked;
            unnamed = false;
            workName.clear();
            return *target;
        }
        const ErrorCode renamed = platform::renameNoReplaceIn(directory, leaf, *target);
        if (renamed == ErrorCode::fileExists) continue;
        if (renamed != ErrorCode::none) return renamed;
        // The message is visible under its name now; the work name is gone.
        ownSlots().release(directory, leaf);
        leaf.clear();
        workName.clear();
        return *target;
    }
}

ErrorCode WorkFile::discard() {
    ErrorCode result = ErrorCode::none;
    if (!leaf.empty()) {
        // Removed while still open and locked, so a cleaner never sees it unlocked.
        result = platform::removeFileIn(directory, leaf);
        ownSlots().release(directory, leaf);
        leaf.clear();
        workName.clear();
    }
    // An unnamed file is gone with its descriptor.
    (void)handle.close();
    unnamed = false;
    workName.clear();
    written = 0;
    return result;
}

namespace {

// Removes the work file of the leaf when no process holds it; true when it was removed.
bool removeWhenStale(std::string_view directory, const std::string& leaf) {
    Result<platform::FileHandle> opened =
        platform::openFileIn(directory, leaf, platform::Access::readWrite);
    if (!opened) return false;  // free (or not a work file we may touch)
    // The writer's lock is held for as long as it may still publish the file. On a file
    // system without locks nothing tells a live work file from a dead one.
    if (platform::lockRegion(*opened, inUseLockOffset, inUseLockLength) != ErrorCode::none) {
        return false;
    }
    // Slot names are used again: the file opened may have been published and closed
    // since, and the name given to a new writer's file. Only a name that still leads to
    // the file whose lock we hold is removed; while we hold it, nobody else can move it.
    if (!platform::isNamedBy(*opened, directory, leaf)) return false;
    return platform::removeFileIn(directory, leaf) == ErrorCode::none;
}

}  // namespace

int removeStaleWorkFiles(std::string_view directory) {
    int removed = 0;
    for (int slot = 0; slot < workSlots; ++slot) {
        if (removeWhenStale(directory, slotLeaf(slot))) ++removed;
    }
    return removed;
}

int removeStaleWorkFiles(std::string_view directory, std::span<const std::string> leaves) {
    int removed = 0;
    for (const std::string& leaf : leaves) {
        if (isWorkFileName(leaf) && removeWhenStale(directory, leaf)) ++removed;
    }
    return removed;
}

ErrorCode WorkFileBatch::create(WorkFile& file, std::string_view directory,
                                WorkFile::Cleanup cleanup) {
    if (!namedOnlyIn || *namedOnlyIn != directory) {
        if (cleanup == WorkFile::Cleanup::removeStale) (void)removeStaleWorkFiles(directory);
        const ErrorCode e = file.createUnnamed(directory);
        if (e != ErrorCode::invalidFunction) return e;
        namedOnlyIn = std::string(directory);
        cleanup = WorkFile::Cleanup::keep;
    }
    return file.create(directory, cleanup);
}

void WorkFileBatch::add(WorkFile file) { files.push_back(std::move(file)); }

Result<std::vector<std::string>> WorkFileBatch::commit(const NameGenerator& names) {
    std::vector<std::string> leaves;
    if (files.empty()) return leaves;
    const std::string directory = files.front().directory;
    const bool durable = syncPolicy() == SyncPolicy::durable;
    // One barrier before any name: a name that survives a power cut must never lead to a
    // file whose data did not. For a few files an fsync each is cheaper than a syncfs,
    // which also waits for every other program's unwritten data on the file system.
    if (durable) {
        ErrorCode synced = ErrorCode::none;
        if (files.size() <= fsyncEachUpTo) {
            for (const WorkFile& file : files) {
                synced = platform::syncFile(file.handle);
                if (synced != ErrorCode::none) break;
            }
        } else {
            synced = platform::syncFileSystemOf(files.front().handle);
        }
        if (synced != ErrorCode::none) {
            undo(0, leaves);
            return synced;
        }
    }
    leaves.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Result<std::string> renamed =
            files[i].renameToFirstFree([&](int attempt) { return names(i, attempt); });
        if (!renamed) {
            undo(i, leaves);
            return renamed.error();
        }
        leaves.push_back(*renamed);
    }
    if (durable && finalSyncsDeferred()) {
        deferDirectorySync(directory);
    } else if (durable) {
        if (const ErrorCode e = platform::syncDirectory(directory); e != ErrorCode::none) {
            undo(files.size(), leaves);
            return e;
        }
    }
    ErrorCode closed = ErrorCode::none;
    for (WorkFile& file : files) {
        const ErrorCode e = file.handle.close();
        if (closed == ErrorCode::none) closed = e;
    }
    files.clear();
    if (closed != ErrorCode::none) return closed;
    return leaves;
}

void WorkFileBatch::undo(std::size_t published, const std::vector<std::string>& leaves) {
    if (files.empty()) return;
    const std::string directory = files.front().directory;
    bool removedPublished = false;
    for (std::size_t i = 0; i < published; ++i) {
        // Through the descriptor still open: only while the name leads to our file. A tosser
        // that renumbered it, or a file put in its place, is not ours to remove.
        if (platform::isNamedBy(files[i].handle, directory, leaves[i]) &&
            platform::removeFileIn(directory, leaves[i]) == ErrorCode::none) {
            removedPublished = true;
        }
        (void)files[i].handle.close();
    }
    files.clear();  // the work files not renamed are removed while still locked
    // The removals reach the disk as the renames would have: a power cut then does not bring
    // back a message that was reported not saved.
    if (removedPublished && syncPolicy() == SyncPolicy::durable) {
        if (finalSyncsDeferred()) {
            deferDirectorySync(directory);
        } else {
            (void)platform::syncDirectory(directory);
        }
    }
}

void WorkFileBatch::discard() { undo(0, {}); }

}  // namespace quillon
