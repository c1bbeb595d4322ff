// HudsonMsgBase, the structural check and the list of base files: reads every record once,
// changes nothing, takes no lock.
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "msgbase/fault_list.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "support/byte_order.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// Records read at a time.
constexpr std::uint32_t checkChunkRecords = 256;
// The result -1 means the size could not be asked for; checkBase turns it into a read fault before
// it divides or casts any size.
std::int64_t sizeInBytes(const DosFile& file) {
    const Result<std::uint64_t> size = platform::sizeOf(file.platformHandle());
    return size ? static_cast<std::int64_t>(*size) : -1;
}

// Folds only the ASCII letters A to Z. Bytes above 127 stay as they are, so two names that differ
// in the case of an accented letter do not match.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Damage found in the base goes into faults and still returns none; an error code means only that
// the check itself could not measure or read a file. The check goes on after a fault, so one call
// lists independent faults together.
ErrorCode HudsonMsgBase::checkBase(std::vector<std::string>& faults) {
    if (!isOpen) return ErrorCode::fileNotOpen;
    FaultList found(faults);
    const auto where = [](const DosFile& file) { return file.name() + ": "; };
    // A base in this state may lack some of its files, so the measuring and the record loop below
    // cannot be applied to it.
    if (creationCutShort) {
        checkCutCreation(found);
        found.finish();
        return ErrorCode::none;
    }

    struct Sized {
        const DosFile* file;
        std::uint16_t recordBytes;
        std::int64_t bytes;
    };
    // The code below picks sizes by position: 0 info, 1 headers, 2 text, 3 index, 4 names. A
    // changed order here must be followed there.
    const Sized sized[] = {{&infoFile, infoRecordBytes, sizeInBytes(infoFile)},
                           {&headerFile, headerRecordBytes, sizeInBytes(headerFile)},
                           {&textFile, textBlockBytes, sizeInBytes(textFile)},
                           {&indexFile, indexRecordBytes, sizeInBytes(indexFile)},
                           {&toIndexFile, toIndexRecordBytes, sizeInBytes(toIndexFile)}};
    for (const Sized& s : sized) {
        if (s.bytes < 0) return ErrorCode::readFault;
        // A broken tail is reported but does not stop the check: the divisions below drop the
        // remainder and the whole records before it are still compared.
        if (s.bytes % s.recordBytes != 0) {
            found.add("size", where(*s.file) + std::to_string(s.bytes) +
                                  " bytes is not a whole number of " +
                                  std::to_string(s.recordBytes) + "-byte records");
        }
    }
    // The remainder test above passes an empty info file and one of two records, since both are
    // whole multiples; only this exact comparison catches them.
    if (sized[0].bytes != infoRecordBytes) {
        found.add("size", where(infoFile) + "holds " + std::to_string(sized[0].bytes) +
                              " bytes, not one " + std::to_string(infoRecordBytes) +
                              "-byte record");
    }
    const std::uint64_t headers = static_cast<std::uint64_t>(sized[1].bytes) / headerRecordBytes;
    const std::uint64_t blocks = static_cast<std::uint64_t>(sized[2].bytes) / textBlockBytes;
    const std::uint64_t indexes = static_cast<std::uint64_t>(sized[3].bytes) / indexRecordBytes;
    const std::uint64_t names = static_cast<std::uint64_t>(sized[4].bytes) / toIndexRecordBytes;
    // The header file is the measure for the other two: record i of the header, index and name
    // files describes the same message, so the three counts must be equal.
    for (const auto& [file, count, what] : {std::tuple{&indexFile, indexes, " index records"},
                                            std::tuple{&toIndexFile, names, " name records"}}) {
        if (count != headers) {
            found.add("count", where(*file) + std::to_string(count) + what + " for " +
                                   std::to_string(headers) + " headers");
        }
    }
    // Header record numbers are 16-bit everywhere they are referred to.
    const std::uint64_t checked =
        std::min<std::uint64_t>({headers, indexes, names, maxHeaderRecords});
    // The records past the limit are only counted here; checked is already capped, so the loop
    // below does not decode them.
    if (headers > maxHeaderRecords) {
        found.add("count", where(headerFile) + std::to_string(headers) +
                               " headers; record numbers end at " +
                               std::to_string(maxHeaderRecords - 1));
    }

    // The range is half open: a text of 3 blocks at block 10 has start 10 and end 13, and another
    // that starts at 13 does not touch it. The record number is kept for the fault message,
    // because sorting loses the original order.
    struct Text {
        std::uint32_t start;
        std::uint32_t end;
        std::uint64_t record;
    };
    std::vector<Text> texts;
    // One flag for each 16-bit value, 65536 in all, so any message number can be used as an index
    // without a range test.
    std::vector<bool> numberSeen(0x10000, false);
    std::uint32_t active = 0;
    // Boards count from 1 and the array from 0: board 1 is counted in element 0.
    std::array<std::uint32_t, hudsonBoardCount> boardActive{};
    std::uint16_t highest = 0;

    std::vector<std::uint8_t> headerBytes(checkChunkRecords * headerRecordBytes);
    std::vector<std::uint8_t> indexBytes(checkChunkRecords * indexRecordBytes);
    std::vector<std::uint8_t> nameBytes(checkChunkRecords * toIndexRecordBytes);
    // Reads the three parallel files in step. With 600 records to check, first is 0, 256 and 512,
    // and n is 256, 256 and 88.
    for (std::uint64_t first = 0; first < checked; first += checkChunkRecords) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(checkChunkRecords, checked - first));
        // The position counts records, not bytes, which is why the same value serves three files
        // of different record sizes.
        const auto at = static_cast<std::int64_t>(first);
        ErrorCode e = readExactlyAt(headerFile, at, std::span(headerBytes).first(n * headerRecordBytes));
        if (e == ErrorCode::none) {
            e = readExactlyAt(indexFile, at, std::span(indexBytes).first(n * indexRecordBytes));
        }
        if (e == ErrorCode::none) {
            e = readExactlyAt(toIndexFile, at, std::span(nameBytes).first(n * toIndexRecordBytes));
        }
        // Records cut short by the end of a file are a read fault of the check.
        if (e != ErrorCode::none) return e == ErrorCode::shortRead ? ErrorCode::readFault : e;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint64_t record = first + i;
            const std::string rec = "record " + std::to_string(record) + ": ";
            const HudsonMsgHeader h =
                decodeHudsonHeader(std::span<const std::uint8_t, headerRecordBytes>(
                    headerBytes.data() + i * headerRecordBytes, headerRecordBytes));
            const HudsonIndexEntry x =
                decodeHudsonIndex(std::span<const std::uint8_t, indexRecordBytes>(
                    indexBytes.data() + i * indexRecordBytes, indexRecordBytes));
            const std::string name = getHudsonText(std::span<const std::uint8_t>(
                nameBytes.data() + i * toIndexRecordBytes, toIndexRecordBytes));
            // The header's attribute decides whether a message is deleted; the index record is
            // then tested against it, not the other way round.
            const bool deleted = (h.msgAttr & hudsonMsgAttr::deleted) != 0;

            // A bad board is reported and the record is still checked further, so the board count
            // below needs its own range test before it uses the number as an index.
            if (h.board < 1 || h.board > hudsonBoardCount) {
                found.add("board", where(headerFile) + rec + "board " + std::to_string(h.board) +
                                       " is not 1 to " + std::to_string(hudsonBoardCount));
            }
            // Deleted headers are held to this too: a deletion is marked by the header's attribute
            // and in the index record, while the header keeps a real number.
            if (h.msgNum == 0 || h.msgNum == hudsonDeletedMsgNum) {
                found.add("number", where(headerFile) + rec + "message number " +
                                        std::to_string(h.msgNum) + " is not a number");
            } else if (!deleted) {
                // Only live messages get here, so a number shared with a deleted message is no
                // fault. Each repeat is reported: three live records numbered 12 give two faults.
                if (numberSeen[h.msgNum]) {
                    found.add("number", where(headerFile) + rec + "message number " +
                                            std::to_string(h.msgNum) + " is used twice");
                }
                numberSeen[h.msgNum] = true;
                highest = std::max(highest, h.msgNum);
            }
            // A live header with number 12 on board 3 needs an index record with 12 and 3. A
            // deleted one needs the deleted marker as its index number, and its board is then not
            // compared.
            if (deleted != (x.msgNum == hudsonDeletedMsgNum) ||
                (!deleted && (x.msgNum != h.msgNum || x.board != h.board))) {
                found.add("index", where(indexFile) + rec + "number " + std::to_string(x.msgNum) +
                                       " board " + std::to_string(x.board) +
                                       " does not match the header (number " +
                                       std::to_string(h.msgNum) + " board " +
                                       std::to_string(h.board) + (deleted ? ", deleted)" : ")"));
            }
            // The name record may hold the recipient or one of the two fixed names for deleted and
            // received messages, in any case of letters. Either fixed name is accepted whatever
            // the header's attributes say.
            const std::string lowerName = lower(name);
            const bool nameFits = lowerName == lower(h.whoTo) ||
                                  lowerName == lower(std::string(deletedName)) ||
                                  lowerName == lower(std::string(receivedName));
            if (!nameFits) {
                found.add("name", where(toIndexFile) + rec + "\"" + name +
                                      "\" is not the header's recipient \"" + h.whoTo + "\"");
            }
            // The sum is the first block after the text, so it may equal the file's block count:
            // start 10 with 3 blocks fits a file of 13. Deleted messages are tested as well, and
            // their blocks also take part in the overlap test.
            if (std::uint64_t{h.startBlock} + h.blockCount > blocks) {
                found.add("text", where(textFile) + "header " + rec + "blocks " +
                                      std::to_string(h.startBlock) + " to " +
                                      std::to_string(std::uint32_t{h.startBlock} + h.blockCount) +
                                      " pass the end of the text file (" + std::to_string(blocks) +
                                      " blocks)");
            }
            // An empty text owns no block. Kept in the list, one whose start lies inside another
            // text would be reported as an overlap.
            if (h.blockCount != 0) {
                texts.push_back({h.startBlock, std::uint32_t{h.startBlock} + h.blockCount, record});
            }
            // A live message with a bad board raises the total but no board's count, so the board
            // counts can add up to less than active.
            if (!deleted) {
                ++active;
                if (h.board >= 1 && h.board <= hudsonBoardCount) ++boardActive[h.board - 1];
            }
        }
    }

    // Sorted by start, overlapping texts show up between neighbours: if any two overlap, the
    // earlier one also reaches past the start of the text right after it. Ranges 0 to 5 and 3 to 8
    // are reported at block 3.
    std::sort(texts.begin(), texts.end(),
              [](const Text& a, const Text& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < texts.size(); ++i) {
        if (texts[i].start < texts[i - 1].end) {
            found.add("overlap", where(headerFile) + "the texts of records " +
                                     std::to_string(texts[i - 1].record) + " and " +
                                     std::to_string(texts[i].record) + " overlap at block " +
                                     std::to_string(texts[i].start));
        }
    }

    // An info file of any other size has its fault already, and its counts are not compared.
    if (sized[0].bytes == infoRecordBytes) {
        HudsonInfoBytes bytes{};
        if (const ErrorCode e = readExactlyAt(infoFile, 0, bytes); e != ErrorCode::none) return e;
        const HudsonInfo stored = decodeHudsonInfo(bytes);
        // Only a value too low is a fault. With 40 as the highest live message a stored 45 is
        // fine, since later messages may have been deleted; a stored 39 would make the next writer
        // give out 40 again.
        if (stored.highMsg < highest) {
            found.add("info", where(infoFile) + "highest number " + std::to_string(stored.highMsg) +
                                  " is below message " + std::to_string(highest));
        }
        if (stored.totalActive != active) {
            found.add("info", where(infoFile) + "active count " +
                                  std::to_string(stored.totalActive) + ", but " +
                                  std::to_string(active) + " messages are not deleted");
        }
        for (std::uint16_t b = 0; b < hudsonBoardCount; ++b) {
            if (stored.boardActive[b] != boardActive[b]) {
                found.add("info", where(infoFile) + "board " + std::to_string(b + 1) + " count " +
                                      std::to_string(stored.boardActive[b]) +
                                      ", but the board holds " + std::to_string(boardActive[b]) +
                                      " messages");
            }
        }
    }

    // The export lists are optional: one that cannot be opened is passed over without a fault.
    for (std::string_view listName : {echoExportFileName, netExportFileName}) {
        DosFile list;
        list.fileBind(fullName(listName));
        if (list.fileOpen(OpenMode::readOnlyDenyNone, exportRecordBytes) != ErrorCode::none) {
            continue;
        }
        const std::int64_t bytes = sizeInBytes(list);
        if (bytes < 0) return ErrorCode::readFault;
        if (bytes % exportRecordBytes != 0) {
            found.add("export", where(list) + std::to_string(bytes) +
                                    " bytes is not a whole number of entries");
        }
        std::vector<std::uint8_t> entries(checkChunkRecords * exportRecordBytes);
        std::uint64_t total = static_cast<std::uint64_t>(bytes) / exportRecordBytes;
        // Each header can wait for export once: a longer list is a fault, read no further.
        if (total > maxHeaderRecords) {
            found.add("export", where(list) + std::to_string(total) +
                                    " entries, more than a base can hold headers");
            total = maxHeaderRecords;
        }
        for (std::uint64_t first = 0; first < total; first += checkChunkRecords) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(checkChunkRecords, total - first));
            const std::span<std::uint8_t> chunk = std::span(entries).first(n * exportRecordBytes);
            if (const ErrorCode e = readExactlyAt(list, static_cast<std::int64_t>(first), chunk);
                e != ErrorCode::none) {
                return e;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                // An entry is the 16-bit little-endian number of a header record, as
                // writeBatchedMessage stores it, not a message number.
                const std::uint16_t record = getLe16(chunk, i * exportRecordBytes);
                // Record numbers start at 0, so with 50 headers the entries 0 to 49 are good and
                // 50 is the first bad one.
                if (record >= headers) {
                    found.add("export", where(list) + "entry " + std::to_string(first + i) +
                                            " names header record " + std::to_string(record) +
                                            ", past the " + std::to_string(headers) + " headers");
                }
            }
        }
    }
    found.finish();
    return ErrorCode::none;
}

// An empty base whose creation was cut short holds no message; what the next writer will
// complete is named file by file.
void HudsonMsgBase::checkCutCreation(FaultList& found) const {
    const std::string cutShort = "the creation of the base was cut short; the next writer ";
    const std::int64_t infoBytes = sizeInBytes(infoFile);
    if (infoBytes != infoRecordBytes) {
        found.add("creation", infoFile.name() + ": holds " + std::to_string(infoBytes) +
                                  " bytes, not one " + std::to_string(infoRecordBytes) +
                                  "-byte record: " + cutShort + "writes the empty info record");
    }
    // Here a file that is not open counts as missing; one that is open gets no fault, whatever its
    // size.
    for (const DosFile* file : {&headerFile, &textFile, &indexFile, &toIndexFile}) {
        if (file->isOpen()) continue;
        found.add("creation", file->name() + ": missing: " + cutShort + "creates it empty");
    }
}

// Works from the info record held in memory and reads no file. Boards without messages are left
// out: counts of 5, 0 and 2 for the first three boards give the pairs 1 with 5 and 3 with 2.
std::vector<BaseFact> HudsonMsgBase::baseFacts() {
    BaseFact boards{"boardsInUse", "Boards in use", BaseFact::Kind::counts, true, 0, {}};
    for (std::size_t i = 0; i < info.boardActive.size(); ++i) {
        if (info.boardActive[i] != 0) {
            boards.counts.emplace_back(static_cast<std::int64_t>(i + 1), info.boardActive[i]);
        }
    }
    return {boards};
}

// Asks the disk for each name on every call, so the export lists and the last-read file appear
// only while they exist.
std::vector<std::string> HudsonMsgBase::baseFiles() {
    std::vector<std::string> files;
    for (std::string_view name :
         {infoFileName, headerFileName, textFileName, indexFileName, toIndexFileName,
          echoExportFileName, netExportFileName, lastReadFileName}) {
        const std::string full = fullName(name);
        if (platform::queryFile(full)) files.push_back(full);
    }
    return files;
}

}  // namespace quillon
