// EzycomMsgBase, the structural check of the open board and the list of its files: reads the
// board's headers, the ends of its texts, its count, its export flag and the fast index once,
// changes nothing, takes no lock.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "formats/ezycom/ezycom_msg_base.h"
#include "msgbase/fault_list.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "support/byte_order.h"
#include "support/crc32.h"
#include "support/letter_case.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// Records read at a time.
constexpr std::uint32_t checkChunkRecords = 256;
// The name as it is on disk (the program names of the board are built the DOS way).
std::string onDisk(const std::string& name) {
    // When the name cannot be mapped, the program's own spelling is returned, so a fault message
    // still names a file.
    const Result<std::string> path = platform::hostPath(name);
    return path ? *path : name;
}

// A shared file opened read-only; false when it does not exist (or cannot be opened).
bool openForCheck(DosFile& file, const std::string& name, std::uint16_t recordSize) {
    // The record size sets the unit of later positions: with 1 they are byte offsets, with
    // ezycomFastIndexBytes they are entry numbers. Deny-none lets other programs keep using the
    // shared file during the check.
    file.fileBind(name);
    return file.fileOpen(OpenMode::readOnlyDenyNone, recordSize) == ErrorCode::none;
}

// The bytes of one message's text in the text file, from start up to but not including end, with
// the message's number counted from 1.
struct Text {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t number = 0;
};

}  // namespace

// Damage to the base goes into faults and still returns none; an error code means that a size or a
// read failed and the check stopped there. The headers must be read first: the count, export and
// index checks all compare against what that pass collects.
ErrorCode EzycomMsgBase::checkBase(std::vector<std::string>& faults) {
    if (!headerFile.isOpen() || !textReadFile.isOpen()) return ErrorCode::fileNotOpen;
    FaultList found(faults);
    const auto where = [](const std::string& file) { return onDisk(file) + ": "; };

    const auto headerBytes = platform::sizeOf(headerFile.platformHandle());
    if (!headerBytes) return headerBytes.error();
    const auto textBytes = platform::sizeOf(textReadFile.platformHandle());
    if (!textBytes) return textBytes.error();
    const auto textSize = static_cast<std::int64_t>(*textBytes);
    if (*headerBytes % ezycomHeaderBytes != 0) {
        found.add("size", where(files.headerFile) + std::to_string(*headerBytes) +
                              " bytes is not a whole number of " +
                              std::to_string(ezycomHeaderBytes) + "-byte headers");
    }
    // The division drops a partial header at the end, already reported above, so the loop below
    // asks for whole headers only.
    const auto records = static_cast<std::int64_t>(*headerBytes / ezycomHeaderBytes);
    if (records > ezycomMaxMessages) {
        found.add("size", where(files.headerFile) + std::to_string(records) +
                              " headers; message numbers end at " +
                              std::to_string(ezycomMaxMessages));
    }

    // The headers: texts inside the text file and ended by the zero byte; who wants a fast
    // index entry (not received) and which recipient CRC it carries; export marks.
    std::vector<Text> texts;
    // Both vectors are indexed by message number minus 1. A CRC stays 0 for a received message, so
    // it means something only where wantsEntry is true.
    std::vector<std::uint32_t> wantedCrc(static_cast<std::size_t>(records), 0);
    std::vector<bool> wantsEntry(static_cast<std::size_t>(records), false);
    bool waitsForExport = false;
    std::vector<std::uint8_t> chunk(checkChunkRecords * ezycomHeaderBytes);
    // Memory for headers stays at one chunk however large the board is: 600 headers are read as
    // 256, 256 and 88.
    for (std::int64_t first = 0; first < records; first += checkChunkRecords) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::int64_t>(checkChunkRecords, records - first));
        if (const ErrorCode e =
                readExactlyAt(headerFile, first, std::span(chunk).first(n * ezycomHeaderBytes));
            e != ErrorCode::none) {
            return e;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            // Messages are numbered by position from 1: record 0 of the file is message 1.
            const std::int64_t number = first + i + 1;
            const std::string msg = "message " + std::to_string(number) + ": ";
            const EzycomMsgHeader h =
                decodeEzycomHeader(std::span<const std::uint8_t, ezycomHeaderBytes>(
                    chunk.data() + i * ezycomHeaderBytes, ezycomHeaderBytes));
            // Start and end are 64-bit, so adding the length to a damaged start value cannot wrap
            // round and look valid.
            const std::int64_t start = h.textStart;
            const std::int64_t end = start + h.textLength;
            // A length of 0 is a fault too, since even an empty text has its zero byte. With a
            // text file of 150 bytes, a start of 100 and a length of 50 end at 150 and pass; a
            // length of 51 does not. This test must precede the read at end - 1.
            if (h.textLength <= 0 || start < 0 || end > textSize) {
                found.add("text", where(files.headerFile) + msg + "text of " +
                                      std::to_string(h.textLength) + " bytes at " +
                                      std::to_string(h.textStart) +
                                      " does not lie inside the text file (" +
                                      std::to_string(textSize) + " bytes)");
            } else {
                std::array<std::uint8_t, 1> last{};
                if (const ErrorCode e = readExactlyAt(textReadFile, end - 1, last);
                    e != ErrorCode::none) {
                    return e;
                }
                if (last[0] != 0) {
                    found.add("text", where(files.textFile) + msg + "the text at " +
                                          std::to_string(start) +
                                          " does not end with its zero byte");
                }
                // Only ranges inside the text file are kept for the overlap check, so a bad range
                // is reported once. A text without its zero byte is still kept.
                texts.push_back({start, end, number});
            }
            // The name is upper-cased before the CRC is taken, so an index entry matches whatever
            // the case of the name in the header.
            if ((h.msgAttr & ezycomMsgAttr::received) == 0) {
                wantsEntry[static_cast<std::size_t>(number - 1)] = true;
                wantedCrc[static_cast<std::size_t>(number - 1)] = crc32Of(upperStr(h.whoTo));
            }
            if ((h.msgAttr & (ezycomMsgAttr::netPending | ezycomMsgAttr::echoPending)) != 0) {
                waitsForExport = true;
            }
        }
    }
    // After sorting by start, comparing neighbours is enough to detect overlap: if a text reaches
    // into any later one, it also reaches into the next. Texts at 0 to 50 and 40 to 60 overlap at
    // byte 40; one starting exactly at 50 merely touches the first.
    std::sort(texts.begin(), texts.end(),
              [](const Text& a, const Text& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < texts.size(); ++i) {
        if (texts[i].start < texts[i - 1].end) {
            found.add("overlap", where(files.headerFile) + "the texts of messages " +
                                     std::to_string(texts[i - 1].number) + " and " +
                                     std::to_string(texts[i].number) + " overlap at byte " +
                                     std::to_string(texts[i].start));
        }
    }

    // The shared files are indexed by board from 0: board 1 has the first count record and the
    // first flag byte.
    const std::uint32_t boardOffset = static_cast<std::uint16_t>(files.board() - 1);
    DosFile counts;
    if (!openForCheck(counts, files.countFile, 1)) {
        found.add("count", where(files.countFile) + "missing");
    } else {
        std::array<std::uint8_t, ezycomCountRecordBytes> bytes{};
        std::uint32_t got = 0;
        if (const ErrorCode e =
                readBlockAt(counts, boardOffset * ezycomCountRecordBytes, bytes, got);
            e != ErrorCode::none) {
            return e;
        }
        // A count file too short to hold this board's record counts as 0 messages, which agrees
        // with an empty header file and is a fault for any other.
        const std::uint16_t count = got == bytes.size() ? getLe16(bytes, 0) : 0;
        if (count != records) {
            found.add("count", where(files.countFile) + "board " + std::to_string(files.board()) +
                                   " counts " + std::to_string(count) + " messages, its header " +
                                   "file holds " + std::to_string(records));
        }
    }

    // Checked in one direction only: a flag that is set while no message waits is not reported.
    if (waitsForExport) {
        DosFile flags;
        std::array<std::uint8_t, 1> flag{};
        std::uint32_t got = 0;
        if (openForCheck(flags, files.exportFile, 1)) {
            if (const ErrorCode e = readBlockAt(flags, boardOffset, flag, got);
                e != ErrorCode::none) {
                return e;
            }
        }
        // A missing flag file, or one that ends before this board's byte, leaves got at 0 and is
        // reported like a clear flag.
        if (got != 1 || flag[0] == 0) {
            found.add("export", where(files.exportFile) + "board " + std::to_string(files.board()) +
                                    " has messages waiting for export, but its flag is clear");
        }
    }

    // The fast index is shared by the boards of the base, so it is read from end to end and
    // entries of other boards are passed over.
    DosFile fast;
    if (!openForCheck(fast, files.fastIndexFile, ezycomFastIndexBytes)) {
        found.add("index", where(files.fastIndexFile) + "missing");
    } else {
        const auto fastBytes = platform::sizeOf(fast.platformHandle());
        if (!fastBytes) return fastBytes.error();
        if (*fastBytes % ezycomFastIndexBytes != 0) {
            found.add("index", where(files.fastIndexFile) + std::to_string(*fastBytes) +
                                   " bytes is not a whole number of " +
                                   std::to_string(ezycomFastIndexBytes) + "-byte entries");
        }
        const auto entries = static_cast<std::int64_t>(*fastBytes / ezycomFastIndexBytes);
        std::vector<bool> seen(static_cast<std::size_t>(records), false);
        std::vector<std::uint8_t> entryChunk(checkChunkRecords * ezycomFastIndexBytes);
        for (std::int64_t first = 0; first < entries; first += checkChunkRecords) {
            const auto n = static_cast<std::uint32_t>(
                std::min<std::int64_t>(checkChunkRecords, entries - first));
            if (const ErrorCode e = readExactlyAt(
                    fast, first, std::span(entryChunk).first(n * ezycomFastIndexBytes));
                e != ErrorCode::none) {
                return e;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                const EzycomFastIndexEntry entry =
                    decodeEzycomFastIndex(std::span<const std::uint8_t, ezycomFastIndexBytes>(
                        entryChunk.data() + i * ezycomFastIndexBytes, ezycomFastIndexBytes));
                if (entry.board != files.board()) continue;
                const std::string at = "entry " + std::to_string(first + i) + ": ";
                // Must come before the number is used as an index: 0 would wrap to a huge value,
                // and a number above records lies past the vectors.
                if (entry.msgNum == 0 || entry.msgNum > records) {
                    found.add("index", where(files.fastIndexFile) + at + "message " +
                                           std::to_string(entry.msgNum) + " of board " +
                                           std::to_string(entry.board) + " does not exist");
                    continue;
                }
                const auto k = static_cast<std::size_t>(entry.msgNum - 1);
                // The branches give at most one fault per entry, with repetition tested first. If
                // message 5 has two entries with a wrong CRC, the first is reported for its CRC
                // and the second as named twice.
                if (seen[k]) {
                    found.add("index", where(files.fastIndexFile) + at + "message " +
                                           std::to_string(entry.msgNum) + " is named twice");
                } else if (!wantsEntry[k]) {
                    found.add("index", where(files.fastIndexFile) + at + "message " +
                                           std::to_string(entry.msgNum) +
                                           " is marked received and needs no entry");
                } else if (entry.toCrc != wantedCrc[k]) {
                    found.add("index", where(files.fastIndexFile) + at + "message " +
                                           std::to_string(entry.msgNum) +
                                           " carries the CRC of another recipient");
                }
                // Set for faulty entries as well, so the loop below does not also report their
                // message as having no entry.
                seen[k] = true;
            }
        }
        // The opposite direction: messages not marked received that no entry named.
        for (std::size_t k = 0; k < seen.size(); ++k) {
            if (wantsEntry[k] && !seen[k]) {
                found.add("index", where(files.fastIndexFile) + "message " + std::to_string(k + 1) +
                                       " of board " + std::to_string(files.board()) +
                                       " has no entry");
            }
        }
    }
    // Reached only when every read succeeded; the error returns above leave without it.
    found.finish();
    return ErrorCode::none;
}

// Lists only the files that exist, under their names on disk, the board's own two before the
// shared ones.
std::vector<std::string> EzycomMsgBase::baseFiles() {
    std::vector<std::string> names;
    for (const std::string* name : {&files.headerFile, &files.textFile, &files.fastIndexFile,
                                    &files.exportFile, &files.countFile}) {
        if (platform::queryFile(*name)) names.push_back(onDisk(*name));
    }
    // Asked for separately because the last-read file may lie in a directory of its own, outside
    // the base path.
    const std::string lastRead = lastReadFileName();
    if (platform::queryFile(lastRead)) names.push_back(onDisk(lastRead));
    return names;
}

}  // namespace quillon
