// SquishMsgBase: the read-only structural check of a base (both frame chains against the base
// header and the index), the files of the base, and the reason of the last failure.
#include <algorithm>
#include <set>

#include "formats/squish/squish_msg_base.h"
#include "support/files_by_name.h"
#include "support/retried_file_io.h"

namespace quillon {

using namespace squish;

namespace {

// The parameter is unsigned and 64 bits wide, so a negative value handed in unmasked would print
// as a 20-digit number.
std::string number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// Without a recorded error the result is an empty BaseFailure, so file and cause are handed out
// only together with an error code.
BaseFailure SquishMsgBase::lastFailure() const {
    if (lastError == ErrorCode::none) return {};
    return {lastError, lastErrorFile, lastErrorCause};
}

// Names are listed in the fixed order data, index, last-read, and one that does not exist on disk
// is left out.
std::vector<std::string> SquishMsgBase::baseFiles() {
    std::vector<std::string> files;
    for (FileKind kind : {FileKind::data, FileKind::index, FileKind::lastRead}) {
        const std::string name = fileName(kind);
        if (pathExists(name)) files.push_back(name);
    }
    return files;
}

// The values come from the header held in memory; nothing is read from disk here.
std::vector<BaseFact> SquishMsgBase::baseFacts() {
    return {
        {"maxMessages", "Max messages", BaseFact::Kind::number, true, header.maxMessages, {}},
        {"skipMessages", "Skip messages", BaseFact::Kind::number, true, header.skipCount, {}},
        {"keepDays", "Keep days", BaseFact::Kind::number, true, header.keepDays, {}},
        {"highWater", "High-water mark", BaseFact::Kind::number, true, header.highWater, {}},
    };
}

// Every walk is bounded: a chain visits each frame once and at most as many frames as the
// file could hold, so the check costs in proportion to the base, whatever its fields claim.
ErrorCode SquishMsgBase::checkBase(std::vector<std::string>& faults) {
    // Damage goes into faults as text, while the returned code tells only whether the check itself
    // could run.
    if (!dataOpen || !indexOpen) return ErrorCode::fileNotOpen;
    const std::string dataName = fileName(FileKind::data);
    const std::string indexName = fileName(FileKind::index);
    const auto fault = [&](const std::string& file, const std::string& what) {
        faults.push_back(file + ": " + what);
    };
    // These two errors mean the base itself is damaged, so they become a fault and end the check,
    // as nothing further can be located without a header. Other errors go back to the caller.
    if (const ErrorCode e = readBaseHeader(); e != ErrorCode::none) {
        if (e == badHeaderLength || e == ErrorCode::shortRead) {
            fault(dataName, "the base header cannot be read (header length " +
                                number(headerLength) + ", frame header size " +
                                number(header.frameHeaderSize) + ")");
            return ErrorCode::none;
        }
        return e;
    }
    const std::int64_t size = dataSize();
    // The index file counts in entries, not bytes: this size is compared with the message count,
    // and the block reads below pass an entry number as position.
    const std::int64_t records = indexFile.fileSize();
    // This must come before the cast to size_t: -1 would turn into the largest value, and count +
    // 1 would wrap to a walk limit of 0. The mask prints -1 as 4294967295.
    if (header.messageCount < 0) {
        fault(dataName, "negative message count " + number(header.messageCount & 0xFFFFFFFFu));
        return ErrorCode::none;
    }
    const std::size_t count = static_cast<std::size_t>(header.messageCount);
    if (static_cast<std::int64_t>(header.endOfData) > size) {
        fault(dataName, "endOfData " + number(header.endOfData) +
                            " lies beyond the end of the file (" +
                            number(static_cast<std::uint64_t>(size)) + " bytes)");
    }
    // Equality is allowed: it is a base without frames.
    if (header.endOfData < headerLength) {
        fault(dataName, "endOfData " + number(header.endOfData) + " lies inside the base header");
    }
    // Only too few entries are a fault; those beyond the count are neither read nor reported.
    if (records < static_cast<std::int64_t>(count)) {
        fault(indexName, "holds " + number(static_cast<std::uint64_t>(records)) +
                             " entries, the base header counts " + number(count));
    }

    struct Span {
        std::uint64_t start, end;
    };
    // Filled by both walks with half-open ranges, so that frames of different chains can be
    // compared for overlap.
    std::vector<Span> spans;
    // Shared by both walks, so it catches a loop within one chain as well as a frame that hangs in
    // both.
    std::set<std::uint32_t> visited;
    // A frame takes at least its header, so a file as long as ten headers gives a limit of 11.
    const std::uint64_t maxFrames =
        static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)) / frameHeaderBytes + 1;
    const auto walk = [&](const char* chain, std::uint32_t first, std::uint32_t last,
                          std::uint16_t type, std::uint64_t limit) {
        std::vector<std::uint32_t> offsets;
        std::uint32_t prev = 0;
        std::uint32_t at = first;
        while (at != 0) {
            // The message walk gets count + 1 as its limit. With a count of 3, a chain of 4 is
            // walked to its end and shows up only in the count comparison below; a fifth frame
            // stops the walk here.
            if (offsets.size() >= limit) {
                fault(dataName, std::string(chain) + " chain holds more frames than it can");
                return offsets;
            }
            if (!visited.insert(at).second) {
                fault(dataName,
                      std::string(chain) + " chain reaches frame " + number(at) + " a second time");
                return offsets;
            }
            // The next link of an unsound frame cannot be relied on, so the walk ends and returns
            // the frames gathered so far.
            Result<SquishFrameHeader> frame = loadValidFrame(at, type);
            if (!frame.ok()) {
                fault(dataName, std::string(chain) + " chain: frame " + number(at) +
                                    " is not a sound frame of its kind (mark, type, length)");
                return offsets;
            }
            // A wrong back link does not stop the walk, since only forward links are followed. The
            // first frame has to link back to 0.
            if (frame->prevFrame != prev) {
                fault(dataName, std::string(chain) + " chain: frame " + number(at) +
                                    " links back to " + number(frame->prevFrame) + ", not " +
                                    number(prev));
            }
            // The subtraction cannot wrap, because loadValidFrame accepts a message frame only if
            // messageLength is at least msgHeaderBytes.
            if (type == messageFrame &&
                frame->controlLength > frame->messageLength - msgHeaderBytes) {
                fault(dataName, std::string(chain) + " chain: frame " + number(at) +
                                    ": control length " + number(frame->controlLength) +
                                    " runs past the message");
            }
            // Summed in 64 bits, as offset plus length could overflow 32. loadValidFrame has
            // compared the end with the file size; endOfData may be lower.
            const std::uint64_t end = std::uint64_t{at} + frameHeaderSize + frame->frameLength;
            if (end > header.endOfData) {
                fault(dataName, std::string(chain) + " chain: frame " + number(at) +
                                    " ends past endOfData " + number(header.endOfData));
            }
            spans.push_back({at, end});
            offsets.push_back(at);
            prev = at;
            at = frame->nextFrame;
        }
        // Reached only when the chain ended with a 0 link. For an empty chain prev is still 0, so
        // the header's last frame must be 0 too.
        if (prev != last) {
            fault(dataName, std::string(chain) + " chain ends at " + number(prev) +
                                ", the base header says " + number(last));
        }
        return offsets;
    };
    const std::vector<std::uint32_t> messages =
        walk("message", header.firstFrame, header.lastFrame, messageFrame, count + 1);
    (void)walk("free", header.firstFreeFrame, header.lastFreeFrame, freeFrame, maxFrames);
    if (messages.size() != count) {
        fault(dataName, "the message chain holds " + number(messages.size()) +
                            " messages, the base header counts " + number(count));
    }
    // Once sorted by start, comparing neighbours is enough: if a frame overlaps a later one, it
    // also overlaps the one right after it. Frames at 300 to 400 and 380 to 500 are reported,
    // while a start at exactly 400 is fine.
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) {
            fault(dataName, "frames " + number(spans[i - 1].start) + " and " +
                                number(spans[i].start) + " overlap");
        }
    }

    // The counted index entries, read in blocks: in chain order, UIDs ascending, below nextUid.
    const std::size_t counted =
        static_cast<std::size_t>(std::min<std::int64_t>(records, static_cast<std::int64_t>(count)));
    constexpr std::size_t block = 4096;
    std::vector<std::uint8_t> raw(block * indexEntryBytes);
    std::uint32_t previousUid = 0;
    // One frame missing from the chain shifts every later entry, so only the first mismatch is
    // named.
    bool mismatchShown = false;
    for (std::size_t from = 0; from < counted; from += block) {
        const std::size_t n = std::min(block, counted - from);
        // A failed read ends the check with its error; faults found earlier stay in the list.
        if (const ErrorCode e = readExactlyAt(indexFile, static_cast<std::int64_t>(from),
                                              std::span(raw.data(), n * indexEntryBytes));
            e != ErrorCode::none) {
            return e;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::span<const std::uint8_t> r(raw.data() + i * indexEntryBytes,
                                                  indexEntryBytes);
            const std::uint32_t offset = getLe32(r, entryFrameOffsetAt);
            const std::uint32_t uid = getLe32(r, entryUidAt);
            const std::size_t k = from + i;
            // The size test comes first because a chain cut short has fewer frames than there are
            // counted entries.
            if (!mismatchShown && (k >= messages.size() || messages[k] != offset)) {
                fault(indexName, "entry " + number(k + 1) + " (frame " + number(offset) +
                                     ") is not the message chain's frame there");
                mismatchShown = true;
            }
            // Equal UIDs are a fault too. previousUid carries over from one block to the next, so
            // entry 4097 is compared with entry 4096.
            if (k > 0 && uid <= previousUid) {
                fault(indexName, "entry " + number(k + 1) + ": UID " + number(uid) +
                                     " does not follow UID " + number(previousUid));
            }
            previousUid = uid;
        }
    }
    if (counted > 0 && header.nextUid <= previousUid) {
        fault(dataName, "nextUid " + number(header.nextUid) + " is not above the last UID " +
                            number(previousUid));
    }
    // A UID is a message number, and readers see message numbers as signed 32-bit values:
    // from maxUid + 1 on (after the highest number was given, or put there by some other
    // program) the base can number no further message, and every post is refused.
    if (header.nextUid > maxUid) {
        fault(dataName, "nextUid " + number(header.nextUid) +
                            " is past the highest message number " + number(maxUid) +
                            ": the base can number no further message and refuses every post");
    }
    // When the UIDs ascend, the last is the highest, so testing it covers the others.
    if (counted > 0 && previousUid > maxUid) {
        fault(indexName, "UID " + number(previousUid) + " reads as a negative message number");
    }
    // This says that the check ran to its end, not that the base is sound; the caller has to look
    // at faults.
    return ErrorCode::none;
}

}  // namespace quillon
