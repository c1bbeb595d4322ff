// HudsonMsgBase, repair under the lock: what a writer killed half way through a message (or a
// power cut before its last sync) leaves behind is put right by the next writer, before it
// appends anything, at a cost that does not grow with the base.
#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "platform/file_handle.h"
#include "support/byte_order.h"
#include "support/retried_file_io.h"
#include "support/sync_policy.h"

namespace quillon {

namespace {

// The export entries looked at from the end of a list, a chunk at a time. A single post
// leaves at most one entry that points past the committed headers, a batch one per message
// (the next writer removes them); the bound keeps the cost fixed even for a list damaged
// otherwise. A base in order costs one chunk.
constexpr std::uint32_t exportTailEntries = 64;
constexpr std::uint32_t exportTailChunks = 1024;

Result<std::uint64_t> bytesOf(const DosFile& file) {
    return platform::sizeOf(file.platformHandle());
}

ErrorCode syncIfDurable(const DosFile& file) {
    if (syncPolicy() != SyncPolicy::durable) return ErrorCode::none;
    return platform::syncFile(file.platformHandle());
}

// Cuts the file to the size; the cut is made durable, because the records appended next
// must not come back beside the old ones after a power cut.
ErrorCode cutTo(const DosFile& file, std::uint64_t bytes) {
    if (const ErrorCode e = platform::truncateTo(file.platformHandle(), bytes);
        e != ErrorCode::none) {
        return e;
    }
    return syncIfDurable(file);
}

}  // namespace

// A message is committed once its index record is there beside its header and name records
// (the write order in writeMessage). So the committed messages are the records that all three
// files hold; anything past the shortest file (a header or name written by a writer killed
// before its index record, or an index record whose header a power cut lost) is cut off,
// and so is a partial record at the end of any of them. Name and index records past the
// headers belong to no message; a header past the others is cut only when it is the one an
// interrupted writer can leave. Index or name records missing for more headers than that are
// damage from elsewhere: they are made again from the headers (a cost of the damage, not of
// the base).
//
// The info record is written after the index record and synced with it, in one barrier. A
// kill or a power cut (or a program that keeps another order) can therefore leave it missing
// the last committed messages (their headers' numbers are above highMsg: they are counted
// now), or counting a message whose index record was lost (the header cut off here carries
// the number highMsg: the count is taken back). Export
// entries are written before the commit point; one that points at a header record that was
// never committed is removed, so that the next message, which takes that record, is not
// exported by mistake.
ErrorCode HudsonMsgBase::repairLocked() {
    struct Records {
        DosFile* file;
        std::uint16_t recordBytes;
        std::uint64_t bytes = 0;
    };
    std::array<Records, 3> records{{{&headerFile, headerRecordBytes},
                                    {&toIndexFile, toIndexRecordBytes},
                                    {&indexFile, indexRecordBytes}}};
    std::uint64_t committed = UINT64_MAX;
    for (Records& r : records) {
        const Result<std::uint64_t> bytes = bytesOf(*r.file);
        if (!bytes) return fail(bytes.error(), r.file->name());
        r.bytes = *bytes;
        committed = std::min(committed, r.bytes / r.recordBytes);
    }

    std::uint64_t headers = records[0].bytes / headerRecordBytes;
    // Headers past the committed ones numbered above the info's highest are a stopped
    // writer's, a batch's among them: a batch writes its counts only once its index records
    // are synced. They are cut below with the records beside them.
    const Result<std::uint64_t> stopped = uncommittedHeaders(committed, headers);
    if (!stopped) return fail(stopped.error(), headerFile.name());
    headers -= *stopped;
    // An interrupted single post leaves at most one other header past the committed ones
    // (the one whose counts a power cut kept without its index record). More is damage from
    // elsewhere (an index file emptied, say): cutting would destroy whole messages, so the
    // missing index and name records are made again from their headers instead.
    if (headers > committed + 1) {
        if (const ErrorCode e = rebuildFromHeaders(records[2].bytes / indexRecordBytes,
                                                   records[1].bytes / toIndexRecordBytes, headers);
            e != ErrorCode::none) {
            return e;
        }
        committed = headers;
        // The short files now end at the last header; longer ones are cut below.
        for (Records& r : records) r.bytes = std::max(r.bytes, headers * r.recordBytes);
    }
    if (headers > committed) {
        HudsonHeaderBytes bytes{};
        if (const ErrorCode e =
                readExactlyAt(headerFile, static_cast<std::int64_t>(committed), bytes);
            e != ErrorCode::none) {
            return fail(e, headerFile.name());
        }
        const HudsonMsgHeader lost = decodeHudsonHeader(bytes);
        if (lost.msgNum != 0 && lost.msgNum == info.highMsg) uncount(lost);
    }
    for (const Records& r : records) {
        if (r.bytes == committed * r.recordBytes) continue;
        if (const ErrorCode e = cutTo(*r.file, committed * r.recordBytes); e != ErrorCode::none) {
            return fail(e, r.file->name());
        }
    }
    if (const ErrorCode e = countUncounted(committed); e != ErrorCode::none) return e;
    for (std::string_view list : {echoExportFileName, netExportFileName}) {
        if (const ErrorCode e = trimExportList(list, committed); e != ErrorCode::none) return e;
    }
    return ErrorCode::none;
}

// How many of the headers from record committed on, counted from the last, carry numbers
// above the info's highest (and are not deleted), or none at all: what a writer stopped
// before its counts left. Reads only those headers and the one before them: none for a base
// in order.
Result<std::uint64_t> HudsonMsgBase::uncommittedHeaders(std::uint64_t committed,
                                                        std::uint64_t headers) {
    std::uint64_t stopped = 0;
    for (std::uint64_t record = headers; record > committed; --record) {
        HudsonHeaderBytes bytes{};
        if (const ErrorCode e =
                readExactlyAt(headerFile, static_cast<std::int64_t>(record - 1), bytes);
            e != ErrorCode::none) {
            return e;
        }
        const HudsonMsgHeader stored = decodeHudsonHeader(bytes);
        // Number 0 is no message: zeros where a power cut kept a later header only.
        if (stored.msgNum != 0 &&
            (stored.msgNum == hudsonDeletedMsgNum || stored.msgNum <= info.highMsg)) {
            break;
        }
        ++stopped;
    }
    return stopped;
}

// Writes the index records from record indexes and the name records from record names up to
// the header count, each made from its header as writeMessage and deleteMessage make them, and
// syncs them. Costs the records made, in chunks.
ErrorCode HudsonMsgBase::rebuildFromHeaders(std::uint64_t indexes, std::uint64_t names,
                                            std::uint64_t headers) {
    constexpr std::uint64_t chunkRecords = 256;
    std::vector<std::uint8_t> headerBytes(chunkRecords * headerRecordBytes);
    std::vector<std::uint8_t> indexBytes(chunkRecords * indexRecordBytes);
    std::vector<std::uint8_t> nameBytes(chunkRecords * toIndexRecordBytes);
    for (std::uint64_t first = std::min(indexes, names); first < headers; first += chunkRecords) {
        const std::uint64_t n = std::min(chunkRecords, headers - first);
        const std::span<std::uint8_t> read(headerBytes.data(), n * headerRecordBytes);
        if (const ErrorCode e = readExactlyAt(headerFile, static_cast<std::int64_t>(first), read);
            e != ErrorCode::none) {
            return fail(e, headerFile.name());
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const HudsonMsgHeader h =
                decodeHudsonHeader(std::span<const std::uint8_t, headerRecordBytes>(
                    headerBytes.data() + i * headerRecordBytes, headerRecordBytes));
            const bool deleted = (h.msgAttr & hudsonMsgAttr::deleted) != 0;
            const HudsonIndexBytes index = encodeHudsonIndex(
                {.msgNum = deleted ? hudsonDeletedMsgNum : h.msgNum, .board = h.board});
            std::copy(index.begin(), index.end(), indexBytes.begin() + i * indexRecordBytes);
            const HudsonNameBytes name =
                encodeHudsonName(deleted                                      ? deletedName
                                 : (h.msgAttr & hudsonMsgAttr::received) != 0 ? receivedName
                                                                              : h.whoTo);
            std::copy(name.begin(), name.end(), nameBytes.begin() + i * toIndexRecordBytes);
        }
        for (const auto& [file, from, bytes, recordBytes] :
             {std::tuple{&indexFile, indexes, &indexBytes, indexRecordBytes},
              std::tuple{&toIndexFile, names, &nameBytes, toIndexRecordBytes}}) {
            if (first + n <= from) continue;
            const std::uint64_t skip = from > first ? from - first : 0;
            const std::span<const std::uint8_t> part(bytes->data() + skip * recordBytes,
                                                     (n - skip) * recordBytes);
            if (const ErrorCode e =
                    writeBlockAt(*file, static_cast<std::int64_t>(first + skip), part);
                e != ErrorCode::none) {
                return fail(e, file->name());
            }
        }
    }
    for (DosFile* file : {&indexFile, &toIndexFile}) {
        if (const ErrorCode e = syncIfDurable(*file); e != ErrorCode::none) {
            return fail(e, file->name());
        }
    }
    return ErrorCode::none;
}

// An info record older than the index file (a kill before the count write, a power cut that
// kept the index records but not the counts, a run whose last flush never came) misses the
// last few committed messages: those are the headers at the end whose numbers are above
// highMsg. Each is counted; the walk reads only them (usually none, one after a kill).
ErrorCode HudsonMsgBase::countUncounted(std::uint64_t committed) {
    std::vector<HudsonMsgHeader> uncounted;
    for (std::uint64_t record = committed; record > 0; --record) {
        HudsonHeaderBytes bytes{};
        if (const ErrorCode e =
                readExactlyAt(headerFile, static_cast<std::int64_t>(record - 1), bytes);
            e != ErrorCode::none) {
            return fail(e, headerFile.name());
        }
        const HudsonMsgHeader stored = decodeHudsonHeader(bytes);
        if (stored.msgNum == hudsonDeletedMsgNum || stored.msgNum <= info.highMsg) break;
        uncounted.push_back(stored);
    }
    for (auto it = uncounted.rbegin(); it != uncounted.rend(); ++it) count(*it);
    return ErrorCode::none;
}

void HudsonMsgBase::count(const HudsonMsgHeader& stored) {
    info.highMsg = std::max(info.highMsg, stored.msgNum);
    if ((stored.msgAttr & hudsonMsgAttr::deleted) != 0) return;
    ++info.totalActive;
    if (stored.board >= 1 && stored.board <= hudsonBoardCount) ++info.boardActive[stored.board - 1];
}

void HudsonMsgBase::uncount(const HudsonMsgHeader& lost) {
    info.highMsg = static_cast<std::uint16_t>(lost.msgNum - 1);
    if (info.totalActive > 0) --info.totalActive;
    if (lost.board >= 1 && lost.board <= hudsonBoardCount && info.boardActive[lost.board - 1] > 0) {
        --info.boardActive[lost.board - 1];
    }
}

// Removes the entries at the end of the export list that point at header records that do not
// exist (committed or more), and a partial entry. A missing list is fine.
ErrorCode HudsonMsgBase::trimExportList(std::string_view fileName, std::uint64_t committed) {
    DosFile list;
    list.fileBind(fullName(fileName));
    // A list that is missing, or that cannot be opened (a directory in the way), cannot have
    // taken an entry either: nothing to put right. The message that needs it fails there.
    if (list.fileOpen(OpenMode::readWriteDenyNone, exportRecordBytes) != ErrorCode::none) {
        return ErrorCode::none;
    }
    const Result<std::uint64_t> bytes = bytesOf(list);
    if (!bytes) return fail(bytes.error(), list.name());
    const std::uint64_t entries = *bytes / exportRecordBytes;
    // From the end, a chunk at a time, while whole chunks point past the committed headers.
    std::array<std::uint8_t, exportTailEntries * exportRecordBytes> buffer{};
    std::uint64_t kept = entries;
    for (std::uint32_t chunk = 0; chunk < exportTailChunks; ++chunk) {
        const std::uint64_t first = kept - std::min<std::uint64_t>(kept, exportTailEntries);
        const std::span<std::uint8_t> read(
            buffer.data(), static_cast<std::size_t>(kept - first) * exportRecordBytes);
        if (const ErrorCode e = readExactlyAt(list, static_cast<std::int64_t>(first), read);
            e != ErrorCode::none) {
            return fail(e, list.name());
        }
        while (kept > first && getLe16(buffer, static_cast<std::size_t>(kept - first - 1) *
                                                   exportRecordBytes) >= committed) {
            --kept;
        }
        if (kept > first || kept == 0) break;
    }
    if (kept * exportRecordBytes != *bytes) {
        if (const ErrorCode e = cutTo(list, kept * exportRecordBytes); e != ErrorCode::none) {
            return fail(e, list.name());
        }
    }
    // The list the message being written will take its entry in stays open for it (under
    // the same lock: nobody can have replaced it). Otherwise it is closed: the cut is already
    // durable, so a failed close loses nothing.
    if (fileName == exportFileFor()) {
        keptExportList = std::move(list);
    } else {
        (void)list.fileClose();
    }
    return ErrorCode::none;
}

}  // namespace quillon
