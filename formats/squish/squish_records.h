// On-disk layout of a Squish base: the base header at the start of the data file (.sqd), the
// frame and message headers of every frame in it, and the 12-byte records of the index file
// (.sqi). All numbers are little-endian; the last-read file (.sql) is 32-bit UIDs, one a user.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/error_code.h"
#include "support/byte_order.h"

namespace quillon {

namespace squish {

// Base header. Its length is its own first word; bases made here have 256 bytes, readers
// accept up to maxHeaderLength, and fewer than minHeaderLength cannot hold the fields below.
constexpr std::uint16_t defaultHeaderLength = 256;
constexpr std::uint16_t maxHeaderLength = 356;
constexpr std::uint16_t minHeaderLength = 132;
constexpr std::size_t headerLengthAt = 0;
constexpr std::size_t messageCountAt = 4;
constexpr std::size_t highMessageAt = 8;
constexpr std::size_t skipCountAt = 12;
constexpr std::size_t highWaterAt = 16;
constexpr std::size_t nextUidAt = 20;
constexpr std::size_t baseNameAt = 24;
constexpr std::size_t baseNameWidth = 78;  // stored with at most 77 characters and a NUL
constexpr std::size_t firstFrameAt = 104;
constexpr std::size_t lastFrameAt = 108;
constexpr std::size_t firstFreeFrameAt = 112;
constexpr std::size_t lastFreeFrameAt = 116;
constexpr std::size_t endOfDataAt = 120;
constexpr std::size_t maxMessagesAt = 124;
constexpr std::size_t keepDaysAt = 128;
constexpr std::size_t frameHeaderSizeAt = 130;

// Frame header: 28 bytes at the start of every frame, whatever the base's frameHeaderSize
// (the distance from a frame's start to its message header, never less than 28).
constexpr std::size_t frameHeaderBytes = 28;
constexpr std::uint16_t defaultFrameHeaderSize = 28;
constexpr std::uint32_t frameMark = 0xAFAE4453;  // bytes 53 44 AE AF
constexpr std::size_t frameMarkAt = 0;
constexpr std::size_t nextFrameAt = 4;
constexpr std::size_t prevFrameAt = 8;
constexpr std::size_t frameLengthAt = 12;    // bytes of the frame after its header
constexpr std::size_t messageLengthAt = 16;  // message header + control area + text
constexpr std::size_t controlLengthAt = 20;
constexpr std::size_t frameTypeAt = 24;
constexpr std::size_t frameReservedAt = 26;
constexpr std::uint16_t messageFrame = 0;
constexpr std::uint16_t freeFrame = 1;
// For readers: a message frame, or one already marked free whose removal from the index
// has not reached the disk yet (its message is still intact).
constexpr std::uint16_t readableFrame = 0xFFFF;

// Message header: 238 bytes at frame offset + frameHeaderSize; the text follows it.
constexpr std::size_t msgHeaderBytes = 238;
constexpr std::size_t attributesAt = 0;
constexpr std::size_t fromNameAt = 4;
constexpr std::size_t toNameAt = 40;
constexpr std::size_t nameWidth = 35;  // at most 34 characters and a NUL (field of 36)
constexpr std::size_t subjectAt = 76;
constexpr std::size_t subjectWidth = 72;
constexpr std::size_t origAddressAt = 148;
constexpr std::size_t destAddressAt = 156;
constexpr std::size_t dateWrittenAt = 164;  // DOS date word, then DOS time word
constexpr std::size_t dateArrivedAt = 168;
constexpr std::size_t replyToAt = 174;
constexpr std::size_t seeAlsoAt = 178;
constexpr std::size_t fidoDateAt = 218;
constexpr std::size_t fidoDateWidth = 20;

// Attribute bits of the message header.
namespace attr {
constexpr std::uint32_t isPrivate = 0x1;
constexpr std::uint32_t crash = 0x2;
constexpr std::uint32_t received = 0x4;
constexpr std::uint32_t sent = 0x8;
constexpr std::uint32_t fileAttach = 0x10;
constexpr std::uint32_t killSent = 0x80;
constexpr std::uint32_t local = 0x100;
constexpr std::uint32_t fileRequest = 0x800;
constexpr std::uint32_t receiptRequest = 0x1000;
constexpr std::uint32_t isReceipt = 0x2000;
constexpr std::uint32_t auditRequest = 0x4000;
constexpr std::uint32_t scanned = 0x10000;  // clear while the tosser still has to export it
}  // namespace attr

// Index record: 12 bytes, one per message in the order of the message chain.
constexpr std::uint16_t indexEntryBytes = 12;
constexpr std::size_t entryFrameOffsetAt = 0;
constexpr std::size_t entryUidAt = 4;
constexpr std::size_t entryNameHashAt = 8;

// Last-read file: one 32-bit UID per user, user k at 4 * k.
constexpr std::uint32_t lastReadEntryBytes = 4;

// The lock that guards the whole base: byte 0 of the data file.
constexpr std::uint32_t lockOffset = 0;
constexpr std::uint32_t lockLength = 1;

// Offsets and lengths are signed 32-bit values: a frame must end below 2^31. The text of a
// message can therefore never be longer than this (the message header and its NUL aside).
constexpr std::uint64_t maxFrameEnd = 0x7FFFFFFF;
constexpr std::uint64_t maxTextBytes = maxFrameEnd - 356 - 28 - 238 - 1;
// UIDs are message numbers, which readers see as signed 32-bit values: the highest a message
// can get.
constexpr std::uint32_t maxUid = 0x7FFFFFFF;

// Free frames remembered per lock (the rest of a longer free chain is left alone).
constexpr std::size_t freeCacheSlots = 500;

// The class's own result codes.
constexpr ErrorCode indexOpenFailed = ErrorCode::shortRead;  // 100: no index file
constexpr ErrorCode badHeaderLength = static_cast<ErrorCode>(1001);
constexpr ErrorCode baseAlreadyOpen = static_cast<ErrorCode>(176);
constexpr ErrorCode noIndex = static_cast<ErrorCode>(999);
constexpr ErrorCode indexSeekFailed = static_cast<ErrorCode>(300);
// A header, frame or chain contradicts the file (offset past the end, wrong mark, loop).
constexpr ErrorCode damagedBase = static_cast<ErrorCode>(1002);
// writeMessage: the text does not fit the format's 32-bit offsets.
constexpr ErrorCode messageTooLarge = ErrorCode::diskFull;
// writeMessage: nextUid cannot grow any further (the base has handed out every number).
constexpr ErrorCode uidsExhausted = static_cast<ErrorCode>(1003);
// writeMessage, rewriteHeader, deleteMessage: the base lock was not had.
constexpr ErrorCode lockNotHad = ErrorCode::accessDenied;

}  // namespace squish

// The fields of the base header this class uses; the other bytes of the header buffer are
// kept as read.
struct SquishBaseHeader {
    std::uint16_t headerLength = squish::defaultHeaderLength;
    std::int32_t messageCount = 0;
    std::int32_t highMessage = 0;
    std::int32_t skipCount = 0;
    std::uint32_t highWater = 0;
    std::uint32_t nextUid = 1;
    std::uint32_t firstFrame = 0;
    std::uint32_t lastFrame = 0;
    std::uint32_t firstFreeFrame = 0;
    std::uint32_t lastFreeFrame = 0;
    std::uint32_t endOfData = squish::defaultHeaderLength;
    std::int32_t maxMessages = 0;
    std::uint16_t keepDays = 0;
    std::uint16_t frameHeaderSize = squish::defaultFrameHeaderSize;

    // Requires bytes.size() >= squish::minHeaderLength.
    static SquishBaseHeader decode(std::span<const std::uint8_t> bytes);
    // Writes the fields above into bytes (the base name and reserved bytes are not touched).
    void encode(std::span<std::uint8_t> bytes) const;
};

struct SquishFrameHeader {
    std::uint32_t mark = squish::frameMark;
    std::uint32_t nextFrame = 0;
    std::uint32_t prevFrame = 0;
    std::uint32_t frameLength = 0;
    std::uint32_t messageLength = 0;
    std::uint32_t controlLength = 0;
    std::uint16_t frameType = squish::messageFrame;
    std::uint16_t reserved = 0;

    static SquishFrameHeader decode(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, squish::frameHeaderBytes> encode() const;
    friend bool operator==(const SquishFrameHeader&, const SquishFrameHeader&) = default;
};

// The message header is kept as its 238 bytes, so that fields this class does not know
// survive a rewriteHeader of a message another program wrote.
struct SquishMsgHeader {
    std::array<std::uint8_t, squish::msgHeaderBytes> bytes{};

    std::uint32_t get32(std::size_t at) const { return getLe32(bytes, at); }
    void put32(std::size_t at, std::uint32_t v) { putLe32(bytes, at, v); }
    std::uint16_t get16(std::size_t at) const { return getLe16(bytes, at); }
    void put16(std::size_t at, std::uint16_t v) { putLe16(bytes, at, v); }
    std::span<std::uint8_t> field(std::size_t at, std::size_t width) {
        return std::span<std::uint8_t>(bytes).subspan(at, width);
    }
    std::span<const std::uint8_t> field(std::size_t at, std::size_t width) const {
        return std::span<const std::uint8_t>(bytes).subspan(at, width);
    }
};

struct SquishIndexEntry {
    std::uint32_t frameOffset = 0;
    std::uint32_t uid = 0;
    std::uint32_t nameHash = 0;
    friend bool operator==(const SquishIndexEntry&, const SquishIndexEntry&) = default;
};

inline SquishBaseHeader SquishBaseHeader::decode(std::span<const std::uint8_t> b) {
    using namespace squish;
    SquishBaseHeader h;
    h.headerLength = getLe16(b, headerLengthAt);
    h.messageCount = static_cast<std::int32_t>(getLe32(b, messageCountAt));
    h.highMessage = static_cast<std::int32_t>(getLe32(b, highMessageAt));
    h.skipCount = static_cast<std::int32_t>(getLe32(b, skipCountAt));
    h.highWater = getLe32(b, highWaterAt);
    h.nextUid = getLe32(b, nextUidAt);
    h.firstFrame = getLe32(b, firstFrameAt);
    h.lastFrame = getLe32(b, lastFrameAt);
    h.firstFreeFrame = getLe32(b, firstFreeFrameAt);
    h.lastFreeFrame = getLe32(b, lastFreeFrameAt);
    h.endOfData = getLe32(b, endOfDataAt);
    h.maxMessages = static_cast<std::int32_t>(getLe32(b, maxMessagesAt));
    h.keepDays = getLe16(b, keepDaysAt);
    h.frameHeaderSize = getLe16(b, frameHeaderSizeAt);
    return h;
}

inline void SquishBaseHeader::encode(std::span<std::uint8_t> b) const {
    using namespace squish;
    putLe16(b, headerLengthAt, headerLength);
    putLe32(b, messageCountAt, static_cast<std::uint32_t>(messageCount));
    putLe32(b, highMessageAt, static_cast<std::uint32_t>(highMessage));
    putLe32(b, skipCountAt, static_cast<std::uint32_t>(skipCount));
    putLe32(b, highWaterAt, highWater);
    putLe32(b, nextUidAt, nextUid);
    putLe32(b, firstFrameAt, firstFrame);
    putLe32(b, lastFrameAt, lastFrame);
    putLe32(b, firstFreeFrameAt, firstFreeFrame);
    putLe32(b, lastFreeFrameAt, lastFreeFrame);
    putLe32(b, endOfDataAt, endOfData);
    putLe32(b, maxMessagesAt, static_cast<std::uint32_t>(maxMessages));
    putLe16(b, keepDaysAt, keepDays);
    putLe16(b, frameHeaderSizeAt, frameHeaderSize);
}

inline SquishFrameHeader SquishFrameHeader::decode(std::span<const std::uint8_t> b) {
    using namespace squish;
    SquishFrameHeader f;
    f.mark = getLe32(b, frameMarkAt);
    f.nextFrame = getLe32(b, nextFrameAt);
    f.prevFrame = getLe32(b, prevFrameAt);
    f.frameLength = getLe32(b, frameLengthAt);
    f.messageLength = getLe32(b, messageLengthAt);
    f.controlLength = getLe32(b, controlLengthAt);
    f.frameType = getLe16(b, frameTypeAt);
    f.reserved = getLe16(b, frameReservedAt);
    return f;
}

inline std::array<std::uint8_t, squish::frameHeaderBytes> SquishFrameHeader::encode() const {
    using namespace squish;
    std::array<std::uint8_t, frameHeaderBytes> b{};
    putLe32(b, frameMarkAt, mark);
    putLe32(b, nextFrameAt, nextFrame);
    putLe32(b, prevFrameAt, prevFrame);
    putLe32(b, frameLengthAt, frameLength);
    putLe32(b, messageLengthAt, messageLength);
    putLe32(b, controlLengthAt, controlLength);
    putLe16(b, frameTypeAt, frameType);
    putLe16(b, frameReservedAt, reserved);
    return b;
}

}  // namespace quillon
