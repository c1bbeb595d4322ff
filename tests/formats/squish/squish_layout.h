// The on-disk layout of a Squish base as the format documents give it, written as numbers.
// Tests build and inspect bases with these, never with the product's own names, so that a
// field the product stores at a wrong offset shows up as a wrong byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::testing::squishLayout {

// Base header at offset 0 of the data file (.sqd).
constexpr std::size_t headerLengthAt = 0;
constexpr std::size_t messageCountAt = 4;
constexpr std::size_t highMessageAt = 8;
constexpr std::size_t skipCountAt = 12;
constexpr std::size_t highWaterAt = 16;
constexpr std::size_t nextUidAt = 20;
constexpr std::size_t baseNameAt = 24;
constexpr std::size_t firstFrameAt = 104;
constexpr std::size_t lastFrameAt = 108;
constexpr std::size_t firstFreeFrameAt = 112;
constexpr std::size_t lastFreeFrameAt = 116;
constexpr std::size_t endOfDataAt = 120;
constexpr std::size_t maxMessagesAt = 124;
constexpr std::size_t keepDaysAt = 128;
constexpr std::size_t frameHeaderSizeAt = 130;

// Frame header, 28 bytes at the start of every frame.
constexpr std::size_t frameHeaderBytes = 28;
constexpr std::uint32_t frameMark = 0xAFAE4453;  // bytes 53 44 AE AF
constexpr std::size_t frameMarkAt = 0;
constexpr std::size_t nextFrameAt = 4;
constexpr std::size_t prevFrameAt = 8;
constexpr std::size_t frameLengthAt = 12;
constexpr std::size_t messageLengthAt = 16;
constexpr std::size_t controlLengthAt = 20;
constexpr std::size_t frameTypeAt = 24;
constexpr std::uint16_t messageFrame = 0;
constexpr std::uint16_t freeFrame = 1;

// Message header, 238 bytes behind the frame header.
constexpr std::size_t msgHeaderBytes = 238;
constexpr std::size_t attributesAt = 0;
constexpr std::size_t fromNameAt = 4;
constexpr std::size_t toNameAt = 40;
constexpr std::size_t subjectAt = 76;
constexpr std::size_t origAddressAt = 148;
constexpr std::size_t destAddressAt = 156;
constexpr std::size_t dateWrittenAt = 164;
constexpr std::size_t dateArrivedAt = 168;
constexpr std::size_t replyToAt = 174;
constexpr std::size_t seeAlsoAt = 178;
constexpr std::size_t fidoDateAt = 218;

// Index record (.sqi), 12 bytes.
constexpr std::size_t indexEntryBytes = 12;
constexpr std::size_t entryFrameOffsetAt = 0;
constexpr std::size_t entryUidAt = 4;
constexpr std::size_t entryNameHashAt = 8;

// The base lock: byte 0 of the data file, one byte long.
constexpr std::uint32_t lockOffset = 0;
constexpr std::uint32_t lockLength = 1;

}  // namespace quillon::testing::squishLayout
