// The append checkpoint: recorded sizes and saved regions, the ordered syncs, the cut-back.
#include "support/append_checkpoint.h"

#include <algorithm>

#include "platform/file_handle.h"
#include "support/retried_file_io.h"
#include "support/sync_policy.h"

namespace quillon {

namespace {

// Keeps the earlier of two errors, so a sequence that goes on after a failure still reports what
// went wrong first.
ErrorCode firstError(ErrorCode first, ErrorCode second) {
    return first != ErrorCode::none ? first : second;
}

}  // namespace

AppendCheckpoint::~AppendCheckpoint() {
    // After a successful commit() or any rollBack() the flag is down and nothing happens here;
    // otherwise the tracked files must still be alive at this point.
    if (armed) (void)rollBack();
}

const AppendCheckpoint::Tracked* AppendCheckpoint::find(const DosFile& file) const {
    for (const Tracked& t : files) {
        // Identity is the address of the DosFile object, not its name: two objects open on one
        // file would be tracked separately.
        if (t.file == &file) return &t;
    }
    return nullptr;
}

AppendCheckpoint::Tracked* AppendCheckpoint::find(const DosFile& file) {
    for (Tracked& t : files) {
        if (t.file == &file) return &t;
    }
    return nullptr;
}

void AppendCheckpoint::settle(const DosFile& file) {
    if (Tracked* t = find(file)) {
        t->settled = true;
        // A sync made before settling may predate the last writes, so the next barrier has to sync
        // the file once more before later ones may skip it.
        t->synced = false;
    }
}

ErrorCode AppendCheckpoint::saveRegion(DosFile& file, std::uint64_t offset,
                                       std::span<const std::uint8_t> present) {
    if (const ErrorCode e = track(file); e != ErrorCode::none) return e;
    // The size is the one recorded first, not the present one, so bytes appended since then are
    // never saved. For a file this write created it is 0, and no region is kept.
    const std::uint64_t size = find(file)->size;
    if (offset >= size || present.empty()) return ErrorCode::none;
    // With a recorded size of 1000, offset 960 and 64 bytes present, only 40 are kept.
    const std::size_t kept =
        static_cast<std::size_t>(std::min<std::uint64_t>(present.size(), size - offset));
    const std::uint16_t recordBytes = file.recordSize();
    // rollBack() addresses the file by record number, offset / recordBytes. With records of 128
    // bytes, offset 200 would become record 1 and the bytes would land at 128, so uneven offsets
    // and lengths are refused.
    if (recordBytes != 1 && (offset % recordBytes != 0 || kept % recordBytes != 0)) {
        return ErrorCode::invalidParameter;
    }
    regions.push_back(
        {.file = &file,
         .offset = offset,
         .bytes = std::vector<std::uint8_t>(present.begin(), present.begin() + kept)});
    return ErrorCode::none;
}

ErrorCode AppendCheckpoint::track(DosFile& file) {
    if (find(file) != nullptr) return ErrorCode::none;
    // The size comes from the descriptor, never from a count that reads 0 on an error: a
    // cut-back to a wrong size would destroy the base.
    const Result<platform::FileStatus> status = platform::statusOf(file.platformHandle());
    if (!status) return status.error();
    files.push_back({.file = &file, .size = status->size, .identity = *status, .created = false});
    return ErrorCode::none;
}

ErrorCode AppendCheckpoint::trackNewFile(DosFile& file) {
    if (find(file) != nullptr) return ErrorCode::none;
    files.push_back({.file = &file, .size = 0, .identity = {}, .created = true});
    return ErrorCode::none;
}

ErrorCode AppendCheckpoint::saveRegion(DosFile& file, std::uint64_t offset, std::size_t length) {
    if (const ErrorCode e = track(file); e != ErrorCode::none) return e;
    const std::uint64_t size = find(file)->size;
    if (offset >= size || length == 0) return ErrorCode::none;
    const std::size_t kept =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
    SavedRegion region{.file = &file, .offset = offset, .bytes = std::vector<std::uint8_t>(kept)};
    // Byte positions: the saved region is independent of the file's record size.
    const std::uint16_t recordBytes = file.recordSize();
    if (recordBytes != 1 && (offset % recordBytes != 0 || kept % recordBytes != 0)) {
        return ErrorCode::invalidParameter;
    }
    // The region joins the list only after the whole read succeeded; a failed read leaves the file
    // tracked but nothing half-filled to write back.
    if (const ErrorCode e =
            readExactlyAt(file, static_cast<std::int64_t>(offset / recordBytes), region.bytes);
        e != ErrorCode::none) {
        return e;
    }
    regions.push_back(std::move(region));
    return ErrorCode::none;
}

std::uint64_t AppendCheckpoint::sizeBefore(const DosFile& file) const {
    const Tracked* t = find(file);
    return t == nullptr ? 0 : t->size;
}

ErrorCode AppendCheckpoint::barrier() {
    if (syncPolicy() == SyncPolicy::unsafeNoSync) return ErrorCode::none;
    ErrorCode result = ErrorCode::none;
    for (Tracked& t : files) {
        if (t.settled && t.synced) continue;
        const ErrorCode e = platform::syncFile(t.file->platformHandle());
        // A file not yet settled may still be written, so its sync is not remembered and the next
        // barrier repeats it.
        if (e == ErrorCode::none && t.settled) t.synced = true;
        result = firstError(result, e);
    }
    for (const Tracked& t : files) {
        if (t.created) result = firstError(result, platform::syncDirectoryOf(t.file->name()));
    }
    return result;
}

// The files a barrier would sync now, and the directories of created files, left to
// flushPendingSyncs().
ErrorCode AppendCheckpoint::deferLastBarrier() {
    for (Tracked& t : files) {
        if (t.settled && t.synced) continue;
        if (t.created) {
            const Result<platform::FileStatus> status =
                platform::statusOf(t.file->platformHandle());
            // Without an identity the file cannot be deferred, so the whole list gets an ordinary
            // barrier instead.
            if (!status) return barrier();
            t.identity = *status;
        }
        if (deferFileSync(t.file->platformHandle(), t.identity) != ErrorCode::none)
            return barrier();
    }
    // Directories are handed over only once every file has been accepted; a fallback to barrier()
    // above therefore leaves none of them pending.
    for (const Tracked& t : files) {
        if (t.created) deferDirectorySyncOf(t.file->name());
    }
    return ErrorCode::none;
}

ErrorCode AppendCheckpoint::commit() {
    if (!armed) return ErrorCode::none;
    const ErrorCode e = finalSyncsDeferred() ? deferLastBarrier() : barrier();
    if (e != ErrorCode::none) {
        (void)rollBack();
        return e;
    }
    // Disarming comes last because rollBack() does nothing on a disarmed checkpoint, and a failed
    // barrier still needs it.
    armed = false;
    return ErrorCode::none;
}

ErrorCode AppendCheckpoint::rollBack() {
    if (!armed) return ErrorCode::none;
    armed = false;
    ErrorCode result = ErrorCode::none;
    // Newest first matters when regions overlap: if a record was saved as A, changed to B and
    // saved again, B is written first and A last, which restores the original. This runs before
    // the sizes are read, since writing a region back can lengthen a shortened file.
    for (auto r = regions.rbegin(); r != regions.rend(); ++r) {
        const std::uint16_t recordBytes = r->file->recordSize();
        result = firstError(
            result,
            writeBlockAt(*r->file, static_cast<std::int64_t>(r->offset / recordBytes), r->bytes));
    }
    for (auto t = files.rbegin(); t != files.rend(); ++t) {
        if (t->created) {
            (void)t->file->fileClose();
            result = firstError(result, t->file->fileErase());
        } else {
            // Only a file longer than recorded is cut. One that a write shortened stays so: when
            // its saved regions could not be written back, extending it with zeros would put
            // records of zeros where readers look.
            const Result<std::uint64_t> now = platform::sizeOf(t->file->platformHandle());
            if (!now) {
                result = firstError(result, now.error());
            } else if (*now > t->size) {
                result =
                    firstError(result, platform::truncateTo(t->file->platformHandle(), t->size));
            }
        }
    }
    // The cut-back itself is made durable, so that a crash after a reported failure cannot
    // bring back half of the abandoned message.
    if (syncPolicy() == SyncPolicy::durable) {
        // Files settled and synced earlier are included, because the steps above may have changed
        // them again. Created files are closed and erased by now.
        for (const Tracked& t : files) {
            if (!t.created) (void)platform::syncFile(t.file->platformHandle());
        }
    }
    regions.clear();
    files.clear();
    return result;
}

ErrorCode AppendCheckpoint::cutBack(DosFile& file, std::uint64_t size) {
    const Tracked* t = find(file);
    if (t == nullptr || !armed || t->created) return ErrorCode::invalidFunction;
    // With a recorded size of 1000, a request for 1500 cuts a file of 1800 to 1500, while a
    // request for 900 is raised to 1000, so bytes from before the checkpoint are never cut off.
    const std::uint64_t to = std::max(size, t->size);
    const Result<std::uint64_t> now = platform::sizeOf(file.platformHandle());
    if (!now) return now.error();
    if (*now <= to) return ErrorCode::none;
    return platform::truncateTo(file.platformHandle(), to);
}

}  // namespace quillon
