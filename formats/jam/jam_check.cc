// JamMsgBase, checking: a read-only walk over the index that compares every entry with the
// header it names and the text that header names, and the base header's count with what the
// index holds. It changes nothing and takes no lock. The same walk recounts the active
// messages after a stopped write (correctActiveCount), so both count alike.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/jam/jam_msg_base.h"
#include "platform/file_handle.h"
#include "support/byte_order.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// Damage goes into walk.faults and the walk continues; the returned error is kept for sizes or
// index blocks that could not be read. With walk.faults null only walk.active is worked out. An
// entry refused by a check that ends in continue is neither counted nor has its text collected.
ErrorCode JamMsgBase::walkIndex(std::uint32_t firstMsgNum, IndexWalk& walk) {
    const Result<std::uint64_t> headerSize = platform::sizeOf(headerFile.platformHandle());
    const Result<std::uint64_t> textSize = platform::sizeOf(textFile.platformHandle());
    const Result<std::uint64_t> indexSize = platform::sizeOf(indexFile.platformHandle());
    if (!headerSize) return headerSize.error();
    if (!textSize) return textSize.error();
    if (!indexSize) return indexSize.error();
    const auto fault = [&walk](const std::string& text) {
        if (walk.faults != nullptr) walk.faults->push_back(text);
    };
    const std::string& jhr = headerFile.name();
    const std::string& jdx = indexFile.name();
    const std::string& jdt = textFile.name();

    // With 8-byte entries, an index of 20 bytes holds 2 entries and reports 4 bytes left over; the
    // division below drops that rest.
    if (*indexSize % JamIndexLayout::sizeBytes != 0) {
        fault(jdx + ": a partial entry of " + number(*indexSize % JamIndexLayout::sizeBytes) +
              " bytes at the end");
    }
    std::uint64_t entries = *indexSize / JamIndexLayout::sizeBytes;
    // The sizes are unsigned, so a header file shorter than the base header must give 0 here; the
    // subtraction would wrap to a huge room.
    const std::uint64_t room =
        *headerSize < JamBaseHeaderLayout::sizeBytes
            ? 0
            : (*headerSize - JamBaseHeaderLayout::sizeBytes) / JamMsgHeaderLayout::sizeBytes;
    if (entries > room) {
        fault(jdx + ": " + number(entries) + " entries, but " + jhr + " has room for " +
              number(room) + " headers only");
        // Bounds the walk by the header file's size, so an index grown far too long is not read to
        // its end.
        entries = room;
    }

    // Header offset to the first message number that named it, for finding entries that share a
    // header.
    std::unordered_map<std::uint32_t, std::int64_t> headerOwners;
    std::vector<std::uint8_t> block(JamIndexWindow::capacity * JamIndexLayout::sizeBytes);
    // 1200 entries are read as blocks of 500, 500 and 200.
    for (std::uint64_t first = 0; first < entries; first += JamIndexWindow::capacity) {
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(JamIndexWindow::capacity, entries - first));
        const std::span<std::uint8_t> records(block.data(), count * JamIndexLayout::sizeBytes);
        // The position counts entries, not bytes, because the index file is opened with the entry
        // as its record size.
        if (const ErrorCode e = readExactlyAt(indexFile, static_cast<std::int64_t>(first), records);
            e != ErrorCode::none) {
            return e;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> record =
                records.subspan(i * JamIndexLayout::sizeBytes, JamIndexLayout::sizeBytes);
            const JamIndexEntry entry{getLe32(record, JamIndexLayout::recipientCrc),
                                      getLe32(record, JamIndexLayout::headerOffset)};
            // Entry 0 belongs to the base's first number: with a first number of 1, entry 499 is
            // message 500. The 64-bit sum does not wrap for a large first number.
            const std::int64_t msgNum =
                std::int64_t{firstMsgNum} + static_cast<std::int64_t>(first + i);
            const auto what = [&] { return jhr + ": message " + std::to_string(msgNum) + ": "; };
            if (!entry.hasHeader()) continue;  // an empty slot
            JamMsgHeader fixed{};
            std::vector<std::uint8_t> area;
            const std::uint32_t at = entry.headerOffset;
            // The fixed part must lie wholly between the base header and the end of the file
            // before anything is read there.
            if (at < JamBaseHeaderLayout::sizeBytes ||
                std::uint64_t{at} + JamMsgHeaderLayout::sizeBytes > *headerSize) {
                fault(what() + "header offset " + number(at) + " outside the file");
                continue;
            }
            if (readFixedHeader(at, fixed) != ErrorCode::none) {
                fault(what() + "no header signature at offset " + number(at));
                continue;
            }
            // emplace keeps the first owner, so a third entry with the same offset is also
            // reported against the first. Skipping repeats keeps a message from being counted
            // twice and its text from overlapping itself.
            if (const auto [owner, isNew] = headerOwners.emplace(at, msgNum); !isNew) {
                fault(what() + "the same header as message " + std::to_string(owner->second) +
                      " (listed twice)");
                continue;
            }
            std::vector<JamSubfield> parts;
            if (readMsgHeader(at, fixed, area) != ErrorCode::none || !splitSubfields(area, parts)) {
                fault(what() + "subfields of " +
                      number(getLe32(fixed, JamMsgHeaderLayout::subfieldLength)) +
                      " bytes do not fit the file or their area");
                continue;
            }
            // A wrong number is reported but does not end the entry's checks: the message still
            // counts and its text is still examined.
            if (getLe32(fixed, JamMsgHeaderLayout::msgNum) != static_cast<std::uint32_t>(msgNum)) {
                fault(what() + "its header says number " +
                      number(getLe32(fixed, JamMsgHeaderLayout::msgNum)));
            }
            const bool deleted =
                (getLe32(fixed, JamMsgHeaderLayout::attributes) & JamAttr::deleted) != 0;
            if (!deleted) ++walk.active;
            // A caller that wants only the count is done here, and walk.texts stays empty.
            if (walk.faults == nullptr) continue;
            const std::uint64_t textAt = getLe32(fixed, JamMsgHeaderLayout::textOffset);
            const std::uint64_t textLength = getLe32(fixed, JamMsgHeaderLayout::textLength);
            // Both values are widened to 64 bits, so offset 0xFFFFFFF0 with length 0x20 gives
            // 0x100000010 and is caught, where a 32-bit sum would wrap to 0x10.
            if (textAt + textLength > *textSize) {
                fault(jdt + ": message " + std::to_string(msgNum) + ": text of " +
                      number(textLength) + " bytes at " + number(textAt) +
                      " runs past the end of the file");
            } else if (textLength > 0) {
                // Texts of deleted messages are collected too, while empty texts are left out
                // since they cover no bytes.
                walk.texts.push_back({textAt, textLength, msgNum});
            }
        }
    }
    return ErrorCode::none;
}

// A damaged base still returns none; the faults tell the damage, and an error means the check
// itself could not be carried out. Without a whole, signed base header it stops after that one
// fault, as the first message number would be unknown.
ErrorCode JamMsgBase::checkBase(std::vector<std::string>& faults) {
    if (!headerFile.isOpen() || !textFile.isOpen() || !indexFile.isOpen()) {
        return ErrorCode::invalidHandle;
    }
    const Result<std::uint64_t> headerSize = platform::sizeOf(headerFile.platformHandle());
    if (!headerSize) return headerSize.error();
    const std::string& jhr = headerFile.name();
    const std::string& jdt = textFile.name();

    // Read anew from the file, so the count compared below is the stored one and not the copy in
    // baseHeader.
    JamBaseHeader onDisk{};
    if (*headerSize < JamBaseHeaderLayout::sizeBytes) {
        faults.push_back(jhr + ": shorter than its 1024-byte base header");
        return ErrorCode::none;
    }
    if (const ErrorCode e = readExactlyAt(headerFile, 0, onDisk); e != ErrorCode::none) return e;
    if (!std::equal(jamSignature.begin(), jamSignature.end(), onDisk.begin())) {
        faults.push_back(jhr + ": base header without the JAM signature");
        return ErrorCode::none;
    }
    IndexWalk walk;
    walk.faults = &faults;
    if (const ErrorCode e = walkIndex(getLe32(onDisk, JamBaseHeaderLayout::baseMsgNum), walk);
        e != ErrorCode::none) {
        return e;
    }

    std::vector<TextRange>& texts = walk.texts;
    // In offset order, each text needs comparing only with the furthest-reaching one before it.
    std::sort(texts.begin(), texts.end(),
              [](const TextRange& a, const TextRange& b) { return a.offset < b.offset; });
    // The text reaching furthest so far: a long text may cover several later ones.
    std::size_t furthest = 0;
    // With texts at 0-100, 10-20 and 50-60, the first stays furthest, so the third is reported
    // against it although the second ended earlier. A text that starts exactly where another ends
    // is no overlap.
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const TextRange& before = texts[furthest];
        if (texts[i].offset < before.offset + before.length) {
            faults.push_back(jdt + ": the texts of messages " + std::to_string(before.msgNum) +
                             " and " + std::to_string(texts[i].msgNum) + " overlap");
        }
        if (texts[i].offset + texts[i].length > before.offset + before.length) furthest = i;
    }
    const std::uint32_t counted = getLe32(onDisk, JamBaseHeaderLayout::activeMsgs);
    // Entries refused during the walk are missing from walk.active, so one damaged header can also
    // show up here as a count difference.
    if (counted != walk.active) {
        faults.push_back(jhr + ": active count " + number(counted) + ", but " +
                         number(walk.active) + " messages are listed");
    }
    return ErrorCode::none;
}

}  // namespace quillon
