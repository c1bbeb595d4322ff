// The GEcho lookup: area identifier G[<directory>] with the area tag becomes the Hudson
// board, *.MSG directory or JAM base that AREAFILE.GE gives for the tag, with its address,
// message type, echomail flag and origin line. SETUP.GE, AREAFILE.GEX and AREAFILE.GE are
// only read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/area_lookup.h"
#include "driver/lookup_files.h"
#include "platform/environment.h"
#include "support/byte_order.h"
#include "support/crc32.h"
#include "support/dos_file.h"
#include "support/files_by_name.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/path_text.h"
#include "support/retried_file_io.h"
#include "support/trim_pad.h"

namespace quillon {

namespace {

// SETUP.GE: the bytes read from its start and the fields used.
constexpr std::size_t setupReadBytes = 5067;
constexpr std::size_t setupAddressTable = 32;  // 8 bytes per entry
constexpr std::size_t addressEntryBytes = 8;
constexpr std::size_t setupHudsonDirectory = 612;  // NUL-terminated
// With 5067 bytes read, entry 63 is the last that fits whole (it ends at 5064); the bounds check
// in the lookup refuses higher numbers.
constexpr std::size_t setupOriginLines = 1160;     // entry k at 1160 + 61 * k, k from 1
constexpr std::size_t originEntryBytes = 61;

// AREAFILE.GEX: 10-byte index records.
constexpr std::size_t indexRecordBytes = 10;
constexpr std::size_t indexTagCrc = 0;
// A byte position in AREAFILE.GE, not a record number; it is passed to the block read unchanged.
constexpr std::size_t indexRecordOffset = 6;

// AREAFILE.GE: the area record at the offset the index gives.
constexpr std::size_t areaRecordBytes = 244;
constexpr std::size_t areaPath = 112;    // NUL-terminated
constexpr std::size_t areaOrigin = 163;  // NUL-terminated
constexpr std::size_t areaBoard = 224;
constexpr std::size_t areaOriginNumber = 229;
constexpr std::size_t areaAddressNumber = 230;
constexpr std::size_t areaType = 241;      // 0 echomail, 1 netmail, 2 local
constexpr std::size_t areaBaseType = 242;  // 1 Hudson, 2 *.MSG, 3 JAM

std::string cut(std::string text, std::size_t maxLength) {
    if (text.size() > maxLength) text.resize(maxLength);
    return text;
}

// The record offset of the index entry whose CRC is crc; nullopt at the end of the file.
struct IndexSearch {
    // Test this first: a failed read also leaves recordOffset empty, which otherwise means that
    // the whole index holds no such CRC.
    LookupRead failure;
    std::optional<std::uint32_t> recordOffset;
};

// Scans the index from the front and compares only the CRC, so the earliest entry wins when two
// carry the same one.
IndexSearch findIndexRecord(const std::string& name, std::uint32_t crc) {
    IndexSearch search;
    DosFile file;
    if (!openShared(file, name)) {
        search.failure = {LookupReadFailure::cannotOpen, file.lastError()};
        return search;
    }
    // Many records per read; the index is scanned front to back as it is stored.
    std::vector<std::uint8_t> chunk(indexRecordBytes * 512);
    // A full chunk is 5120 bytes, a multiple of the record size, so no record straddles two reads.
    for (;;) {
        std::uint32_t arrived = 0;
        if (!readBlock(file, chunk, arrived)) {
            search.failure = {LookupReadFailure::cannotRead, file.lastError()};
            break;
        }
        // The division drops an incomplete record at the end: 37 bytes count as 3 records.
        const std::size_t records = arrived / indexRecordBytes;
        for (std::size_t r = 0; r < records; ++r) {
            const std::span<const std::uint8_t> entry(chunk.data() + r * indexRecordBytes,
                                                      indexRecordBytes);
            if (getLe32(entry, indexTagCrc) == crc) {
                search.recordOffset = getLe32(entry, indexRecordOffset);
                closeQuietly(file);
                return search;
            }
        }
        // A short read marks the end of the file; a file that ends exactly on a full chunk takes
        // one more pass.
        if (arrived < chunk.size()) break;
    }
    closeQuietly(file);
    return search;
}

}  // namespace

// Follows the tag from the index to its area record, then resolves that record's numbers against
// SETUP.GE. The settings are changed only after the last check that can fail, so a failed lookup
// leaves them as they were. The area identifier must hold at least its letter, because substr(1)
// throws on an empty one.
std::optional<int> lookupGEchoArea(PostSettings& settings) {
    // The CRC depends on every byte, so the tag is upper-cased and cut to its field length first;
    // "news" and "NEWS" then find the same entry.
    const std::string tag = cut(upperStrNational(settings.areaTag), fieldLength::areaTag);
    const std::uint32_t crc = crc32Of(tag);

    std::vector<std::string> directories;
    directories.push_back(
        cut(addBackslashKeepDrive(upperStrNational(std::string_view(settings.areaId).substr(1))),
            fieldLength::areaId));
    directories.push_back(cut(addBackslashKeepDrive(upperStrNational(
                                  platform::environmentVariable("GE").value_or(std::string()))),
                              fieldLength::areaId));
    // The directory in the identifier comes before the one in GE. When neither holds SETUP.GE this
    // stays empty, and the three names below are relative to the current directory.
    std::string directory;
    for (const std::string& candidate : directories) {
        if (pathExists(candidate + "SETUP.GE")) {
            directory = candidate;
            break;
        }
    }
    const std::string setupName = directory + "SETUP.GE";
    const std::string indexName = directory + "AREAFILE.GEX";
    const std::string areaFileName = directory + "AREAFILE.GE";

    std::array<std::uint8_t, setupReadBytes> setupBytes{};
    std::size_t setupRead = 0;
    if (const LookupRead f = readLookupBlock(setupName, 0, setupBytes, setupRead);
        f.failure != LookupReadFailure::none) {
        // The empty entry stands for the current directory, tried last. The list of places is
        // given only when SETUP.GE is missing, not when it exists but cannot be opened.
        std::vector<std::string> searched = directories;
        searched.emplace_back();
        return endLookup(f, setupName,
                         f.failure == LookupReadFailure::cannotOpen && !pathExists(setupName)
                             ? searchedReason(searched, "SETUP.GE", "GE")
                             : std::string());
    }
    // Covers only the bytes that arrived, so the size checks below catch a short file instead of
    // taking the array's zero fill for data.
    const std::span<const std::uint8_t> setup(setupBytes.data(), setupRead);

    const IndexSearch search = findIndexRecord(indexName, crc);
    if (search.failure.failure != LookupReadFailure::none) return endLookup(search.failure, indexName);
    if (!search.recordOffset) {
        return endLookup(
            "ERROR: Area not found: " + tag,
            "no area tagged " + tag + " in " + indexName + " (the index of " + areaFileName + ")");
    }

    std::array<std::uint8_t, areaRecordBytes> record{};
    std::size_t recordRead = 0;
    if (const LookupRead f =
            readLookupBlock(areaFileName, *search.recordOffset, record, recordRead);
        f.failure != LookupReadFailure::none) {
        return endLookup(f, areaFileName);
    }
    // The type bytes lie near the end of the record, and a zero there means echomail, so a partly
    // filled record must not be interpreted.
    if (recordRead < areaRecordBytes) return endLookup(LookupReadFailure::cannotRead, areaFileName);

    // Address number 2 gives 32 + 8 * 2 = 48, so bytes 48 to 55 must have been read.
    const std::size_t addressOffset =
        setupAddressTable + addressEntryBytes * record[areaAddressNumber];
    if (addressOffset + addressEntryBytes > setup.size()) {
        return endLookup(LookupReadFailure::cannotRead, setupName);
    }

    std::string originLine = settings.originLine;
    if (record[areaType] == 0) {
        const std::uint8_t originNumber = record[areaOriginNumber];
        if (originNumber == 0) {
            originLine = nulTerminatedText(record, areaOrigin, areaRecordBytes);
        } else {
            // Origin number 1 starts at 1160 + 61 = 1221. Number 0 never gets here: it means that
            // the record carries its own line.
            const std::size_t at = setupOriginLines + originEntryBytes * originNumber;
            if (at + originEntryBytes > setup.size()) {
                return endLookup(LookupReadFailure::cannotRead, setupName);
            }
            originLine = nulTerminatedText(setup, at, originEntryBytes);
        }
    }
    std::string areaId = settings.areaId;
    switch (record[areaBaseType]) {
        case 1:
            if (setupHudsonDirectory >= setup.size()) {
                return endLookup(LookupReadFailure::cannotRead, setupName);
            }
            // Board 5 becomes "H005", followed directly by the Hudson directory from SETUP.GE.
            areaId = "H" + padLeftNoCut(longToStr(getLe16(record, areaBoard)), '0', 3) +
                     nulTerminatedText(setup, setupHudsonDirectory, setup.size());
            break;
        case 2:
            areaId = "F" + nulTerminatedText(record, areaPath, areaRecordBytes);
            break;
        case 3:
            areaId = "J" + nulTerminatedText(record, areaPath, areaRecordBytes);
            break;
        default:
            break;  // still a G identifier: opening the base fails and says so
    }

    // Only echomail sets the flag and replaces the origin line. A type other than these three
    // keeps the mail type already set, yet still gets the area identifier and address below.
    switch (record[areaType]) {
        case 0:
            settings.mailType = MailType::echo;
            settings.flags.add(postFlag::echomail);
            settings.originLine = cut(originLine, fieldLength::originLine);
            break;
        case 1:
            settings.mailType = MailType::net;
            break;
        case 2:
            settings.mailType = MailType::local;
            break;
        default:
            break;
    }
    settings.areaId = cut(areaId, fieldLength::areaId);
    // Four consecutive little-endian 16-bit words, all inside the entry whose bounds were checked
    // above.
    settings.origAddress =
        FidoAddress{getLe16(setup, addressOffset), getLe16(setup, addressOffset + 2),
                    getLe16(setup, addressOffset + 4), getLe16(setup, addressOffset + 6)};
    // No exit code means the lookup succeeded; the failing paths return what endLookup gives.
    return std::nullopt;
}

}  // namespace quillon
