// Test helpers for Squish bases: SquishImage builds a base byte by byte (any header length,
// frame header size, free frames, control areas), and checkSquishBase walks both frame
// chains of a base on disk and compares them with its header and index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/squish/squish_hash.h"
#include "tests/formats/squish/squish_layout.h"
#include "tests/util/le_bytes.h"

namespace quillon::testing {

// Lays out lists of frames as the bytes of a Squish base and examines bases found on disk, placing
// each field by the offsets in squishLayout. A test queues frames with message() and freeFrame();
// write() then has build() compute both byte strings and stores them. After the code under test
// has run, checkSquishBase rereads the files and gathers its findings as strings, so a test
// compares that list with an empty one. snapshotSquishBase serves before-and-after comparisons. A
// file that can't be opened reads as an empty string, which checkSquishBase reports as too short.
inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A base laid out frame by frame in file order. Message frames are chained in the order
// they were added, free frames likewise; the index lists the messages with UIDs 1, 2, ...
struct SquishImage {
    // One type serves both kinds of frame, and isFree decides which fields build() uses: a free
    // frame takes its size from freeLength and ignores the names, text and slack, while a message
    // ignores freeLength.
    struct Frame {
        bool isFree = false;
        std::string to, from, subject, control, text;
        std::uint32_t attributes = 0;
        std::uint32_t slack = 0;       // frame bytes beyond the message
        std::uint32_t freeLength = 0;  // body length of a free frame
        std::uint32_t offset = 0;      // filled by build()
    };
    // build() stores header fields up to byte 131, so a header length below 132 would let the
    // header run into the first frame. The frame header likewise needs room for the type at bytes
    // 24 and 25.
    std::uint16_t headerLength = 256;
    std::uint16_t frameHeaderSize = 28;
    std::int32_t skipCount = 0;
    std::int32_t maxMessages = 0;
    // The order here is the file order. Tests may still change a frame after adding it, since
    // nothing is laid out before build() runs.
    std::vector<Frame> frames;

    // Returns the image itself so that calls can be chained up to write(). The text is stored as
    // given: build() adds the closing NUL but no CR, so callers write "x\r" for a finished line.
    SquishImage& message(std::string text, std::string to = "Sysop", std::uint32_t slack = 0,
                         std::string control = "") {
        Frame f;
        f.text = std::move(text);
        f.to = std::move(to);
        f.from = "Builder";
        f.subject = "Built by hand";
        f.slack = slack;
        f.control = std::move(control);
        frames.push_back(f);
        return *this;
    }
    // The length excludes the frame header: 600 with a 28-byte header takes 628 bytes of the file.
    SquishImage& freeFrame(std::uint32_t length) {
        Frame f;
        f.isFree = true;
        f.freeLength = length;
        frames.push_back(f);
        return *this;
    }

    std::string data;
    std::string index;

    // Works in two passes, because a frame's forward link needs the offset of a frame that is not
    // placed yet. The first pass appends the frames and notes their offsets, the second patches
    // links and base header into the finished bytes. With the defaults, a message "x\r" at 256 has
    // a body of 238 + 2 + 1 = 241 bytes, so the next frame starts at 256 + 28 + 241 = 525.
    void build() {
        using namespace squishLayout;
        data.assign(headerLength, '\0');
        // These point into frames, which must not grow or shrink until build() is done.
        std::vector<Frame*> messages, frees;
        for (Frame& f : frames) {
            f.offset = static_cast<std::uint32_t>(data.size());
            std::string body;
            std::uint32_t messageLength = 0;
            if (f.isFree) {
                // The filler is not zero, so free bytes that slip into a message show up as Z
                // instead of passing for padding.
                body.assign(f.freeLength, '\x5A');
                frees.push_back(&f);
            } else {
                // Each replace overwrites as many bytes as it inserts, so the header stays 238
                // bytes long and the zero fill ends the names. A name has 36 bytes before the next
                // field begins, so 35 characters leave room for the NUL.
                std::string h(msgHeaderBytes, '\0');
                putLe32(h, attributesAt, f.attributes);
                h.replace(fromNameAt, f.from.size(), f.from);
                h.replace(toNameAt, f.to.size(), f.to);
                h.replace(subjectAt, f.subject.size(), f.subject);
                body = h + f.control + f.text + std::string(1, '\0');
                // Taken before the slack is appended: the message length covers header, control
                // area, text and NUL, while the frame length written below covers the slack as
                // well.
                messageLength = static_cast<std::uint32_t>(body.size());
                body.append(f.slack, '\0');
                messages.push_back(&f);
            }
            std::string fh(frameHeaderSize, '\0');
            putLe32(fh, frameMarkAt, frameMark);
            putLe32(fh, frameLengthAt, static_cast<std::uint32_t>(body.size()));
            putLe32(fh, messageLengthAt, messageLength);
            putLe32(fh, controlLengthAt, static_cast<std::uint32_t>(f.control.size()));
            putLe16(fh, frameTypeAt,
                    f.isFree ? squishLayout::freeFrame : squishLayout::messageFrame);
            data += fh + body;
        }
        // Offset 0 marks the end of a chain in either direction; it can't be a frame, as the base
        // header is there. Links follow the chain and not the file: with message, free, message,
        // the first frame points straight to the third.
        const auto link = [&](std::vector<Frame*>& chain) {
            for (std::size_t i = 0; i < chain.size(); ++i) {
                putLe32(data, chain[i]->offset + prevFrameAt, i ? chain[i - 1]->offset : 0);
                putLe32(data, chain[i]->offset + nextFrameAt,
                        i + 1 < chain.size() ? chain[i + 1]->offset : 0);
            }
        };
        link(messages);
        link(frees);
        putLe16(data, headerLengthAt, headerLength);
        putLe32(data, messageCountAt, static_cast<std::uint32_t>(messages.size()));
        putLe32(data, highMessageAt, static_cast<std::uint32_t>(messages.size()));
        putLe32(data, skipCountAt, static_cast<std::uint32_t>(skipCount));
        // The messages get UIDs 1 to n below, so n + 1 is the next one to give out.
        putLe32(data, nextUidAt, static_cast<std::uint32_t>(messages.size() + 1));
        putLe32(data, firstFrameAt, messages.empty() ? 0 : messages.front()->offset);
        putLe32(data, lastFrameAt, messages.empty() ? 0 : messages.back()->offset);
        putLe32(data, firstFreeFrameAt, frees.empty() ? 0 : frees.front()->offset);
        putLe32(data, lastFreeFrameAt, frees.empty() ? 0 : frees.back()->offset);
        putLe32(data, endOfDataAt, static_cast<std::uint32_t>(data.size()));
        putLe32(data, maxMessagesAt, static_cast<std::uint32_t>(maxMessages));
        putLe16(data, frameHeaderSizeAt, frameHeaderSize);
        index.clear();
        std::uint32_t uid = 1;
        for (Frame* m : messages) {
            std::string e(indexEntryBytes, '\0');
            putLe32(e, entryFrameOffsetAt, m->offset);
            putLe32(e, entryUidAt, uid++);
            putLe32(e, entryNameHashAt, squishHash(m->to));
            index += e;
        }
    }

    // Bytes after the index's records, as an interrupted writer leaves them.
    std::string indexLeftover;

    // Writes <base>.sqd and <base>.sqi (upper-case extensions on request).
    void write(const std::string& base, bool upperCase = false) {
        // Lays everything out anew on each call, so changes made to the frames or settings since
        // the last write reach the disk.
        build();
        writeBytes(base + (upperCase ? ".SQD" : ".sqd"), data);
        writeBytes(base + (upperCase ? ".SQI" : ".sqi"), index + indexLeftover);
    }
};

struct SquishCheck {
    std::vector<std::string> problems;
    std::vector<std::uint32_t> uids;  // in index order
    std::vector<std::string> texts;   // message texts in chain order (up to the NUL)
    std::size_t freeFrames = 0;
};

// Walks the message chain and the free chain (each step bounded by the file size and
// visited once), and checks them against the base header and the index.
inline SquishCheck checkSquishBase(const std::string& base) {
    using namespace squishLayout;
    SquishCheck c;
    const std::string data = readBytes(base + ".sqd");
    const std::string idx = readBytes(base + ".sqi");
    const auto problem = [&](std::string text) { c.problems.push_back(std::move(text)); };
    // The header fields read below all lie within these 256 bytes, so a shorter file ends the
    // check here.
    if (data.size() < 256) {
        problem("data file shorter than a header");
        return c;
    }
    const std::uint16_t headerLength =
        le16(data, headerLengthAt) ? le16(data, headerLengthAt) : 256;
    const std::uint16_t fhs = le16(data, frameHeaderSizeAt) ? le16(data, frameHeaderSizeAt) : 28;
    const std::uint32_t count = le32(data, messageCountAt);
    const std::uint32_t endOfData = le32(data, endOfDataAt);
    if (endOfData > data.size()) problem("endOfData beyond the file");
    // The index has to match exactly, so leftover bytes behind the last record count as a problem
    // too. The product is formed in size_t, where a large damaged count can't wrap at 32 bits.
    if (idx.size() != std::size_t{count} * indexEntryBytes) {
        problem("index holds " + std::to_string(idx.size() / indexEntryBytes) +
                " entries, header " + std::to_string(count));
    }
    // Shared by both walks, so a frame linked into the message chain and the free chain is
    // reported as well as a loop within one chain.
    std::set<std::uint32_t> used;
    struct Span {
        std::uint32_t start, end;
    };
    std::vector<Span> spans;
    // Follows the forward links and compares each back link with the frame just left. Wrong marks,
    // types or lengths are noted and the walk goes on; a repeated or outlying offset ends it,
    // since following that further could loop or read past the file.
    const auto walk = [&](std::uint32_t first, std::uint32_t last, std::uint16_t type,
                          std::vector<std::uint32_t>& offsets) {
        std::uint32_t prev = 0;
        std::uint32_t at = first;
        while (at != 0) {
            if (!used.insert(at).second) {
                problem("frame visited twice: " + std::to_string(at));
                return;
            }
            if (at < headerLength || std::size_t{at} + fhs > data.size()) {
                problem("frame outside the file: " + std::to_string(at));
                return;
            }
            if (le32(data, at + frameMarkAt) != frameMark)
                problem("bad mark at " + std::to_string(at));
            if (le16(data, at + frameTypeAt) != type) problem("bad type at " + std::to_string(at));
            if (le32(data, at + prevFrameAt) != prev)
                problem("bad back link at " + std::to_string(at));
            const std::uint32_t length = le32(data, at + frameLengthAt);
            if (std::size_t{at} + fhs + length > endOfData) problem("frame past endOfData");
            spans.push_back({at, at + fhs + length});
            offsets.push_back(at);
            prev = at;
            at = le32(data, at + nextFrameAt);
        }
        // For an empty chain prev is still 0, so the header's last-frame field has to be 0 as
        // well.
        if (prev != last) problem("chain does not end at its last frame");
    };
    std::vector<std::uint32_t> messages, frees;
    walk(le32(data, firstFrameAt), le32(data, lastFrameAt), messageFrame, messages);
    walk(le32(data, firstFreeFrameAt), le32(data, lastFreeFrameAt), freeFrame, frees);
    c.freeFrames = frees.size();
    if (messages.size() != count) {
        problem("chain holds " + std::to_string(messages.size()) + " messages, header " +
                std::to_string(count));
    }
    // Once sorted by start, comparing neighbours is enough: if two frames overlap anywhere, some
    // adjacent pair does. Gaps between frames are accepted.
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) problem("frames overlap");
    }
    for (std::size_t i = 0; i * indexEntryBytes < idx.size(); ++i) {
        const std::uint32_t offset = le32(idx, i * indexEntryBytes);
        const std::uint32_t uid = le32(idx, i * indexEntryBytes + 4);
        if (i < messages.size() && messages[i] != offset) problem("index and chain disagree");
        // UIDs must rise strictly but may have gaps, as 1, 2, 6, 7 after trimming.
        if (!c.uids.empty() && uid <= c.uids.back()) problem("UIDs not ascending");
        c.uids.push_back(uid);
    }
    if (!c.uids.empty() && le32(data, nextUidAt) <= c.uids.back()) problem("nextUid taken");
    for (std::uint32_t at : messages) {
        // The text follows the frame header, message header and control area: for a frame at 256
        // with no control area it starts at 256 + 28 + 238 = 522.
        const std::size_t text =
            std::size_t{at} + fhs + msgHeaderBytes + le32(data, at + controlLengthAt);
        const std::size_t end = std::size_t{at} + fhs + le32(data, at + messageLengthAt);
        // A message whose lengths don't fit is left out, so texts can hold fewer entries than
        // uids.
        if (end > data.size() || text > end) continue;
        std::string t = data.substr(text, end - text);
        c.texts.push_back(t.substr(0, t.find('\0')));
    }
    return c;
}

// What a reader of the base depends on: the base header, the index, and every frame of both
// chains (whole messages, the headers of free frames). Two equal snapshots mean the base is
// the same for every reader and writer, whatever unreferenced bytes differ.
inline std::string snapshotSquishBase(const std::string& base) {
    using namespace squishLayout;
    const std::string data = readBytes(base + ".sqd");
    std::string snap = readBytes(base + ".sqi") + "|";
    const std::uint16_t headerLength =
        le16(data, headerLengthAt) ? le16(data, headerLengthAt) : 256;
    const std::uint16_t fhs = le16(data, frameHeaderSizeAt) ? le16(data, frameHeaderSizeAt) : 28;
    snap += data.substr(0, headerLength) + "|";
    for (std::size_t first : {firstFrameAt, firstFreeFrameAt}) {
        std::set<std::uint32_t> seen;
        // The bounds test and the set of seen offsets end the loop on a damaged chain, so a
        // snapshot can be taken of any state that has a complete header.
        for (std::uint32_t at = le32(data, first);
             at != 0 && at + fhs <= data.size() && seen.insert(at).second;
             at = le32(data, at + nextFrameAt)) {
            const bool isMessage = first == firstFrameAt;
            // Slack behind a message and the body of a free frame are left out, as their content
            // carries no meaning. Their lengths still count, being part of the frame headers.
            snap += data.substr(
                at, isMessage ? fhs + le32(data, at + messageLengthAt) : frameHeaderBytes);
            snap += "|";
        }
    }
    return snap;
}

}  // namespace quillon::testing
