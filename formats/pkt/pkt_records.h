// The on-disk layout of a type 2+ packet holding one packed message: the 58-byte packet
// header and the packed message header as named offsets, attribute bits, error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error_code.h"

namespace quillon::pkt {

// Packet header (all numbers little-endian).
constexpr std::size_t origNodeOffset = 0;
constexpr std::size_t destNodeOffset = 2;
constexpr std::size_t yearOffset = 4;
constexpr std::size_t monthOffset = 6;  // 0 (January) to 11
constexpr std::size_t dayOffset = 8;
constexpr std::size_t hourOffset = 10;
constexpr std::size_t minuteOffset = 12;
constexpr std::size_t secondOffset = 14;
constexpr std::size_t baudOffset = 16;
constexpr std::size_t packetTypeOffset = 18;
// The originating net; for a point origin the type 2+ convention puts 0xFFFF here and the
// real net in auxNetOffset.
constexpr std::size_t origNetOffset = 20;
constexpr std::size_t destNetOffset = 22;
constexpr std::size_t productCodeLowOffset = 24;
constexpr std::size_t revisionMajorOffset = 25;
constexpr std::size_t passwordOffset = 26;  // 8 bytes, zero-padded; zero without one
constexpr std::size_t passwordChars = 8;
constexpr std::size_t origZoneOffset = 34;
constexpr std::size_t destZoneOffset = 36;
constexpr std::size_t auxNetOffset = 38;
constexpr std::size_t capabilityCopyHighOffset = 40;  // validation copy, byte-swapped
constexpr std::size_t capabilityCopyLowOffset = 41;
constexpr std::size_t productCodeHighOffset = 42;
constexpr std::size_t revisionMinorOffset = 43;
constexpr std::size_t capabilityOffset = 44;
constexpr std::size_t origZone2Offset = 46;
constexpr std::size_t destZone2Offset = 48;
constexpr std::size_t origPointOffset = 50;
constexpr std::size_t destPointOffset = 52;
constexpr std::size_t productDataOffset = 54;  // 4 bytes, left zero
constexpr std::size_t packetHeaderBytes = 58;

// Packed message.
constexpr std::size_t messageTypeOffset = 58;
constexpr std::size_t msgOrigNodeOffset = 60;
constexpr std::size_t msgDestNodeOffset = 62;
constexpr std::size_t msgOrigNetOffset = 64;
constexpr std::size_t msgDestNetOffset = 66;
constexpr std::size_t attributeOffset = 68;
constexpr std::size_t costOffset = 70;
// "DD Mmm YY  HH:MM:SS" and a zero byte: the date part (11 characters) at 72, the time (8
// characters and the zero) at 83.
constexpr std::size_t dateTimeOffset = 72;
constexpr std::size_t datePartChars = 11;
constexpr std::size_t timeOffset = 83;
constexpr std::size_t timePartChars = 8;
// Recipient, sender and subject, zero-terminated, one after the other from here.
constexpr std::size_t headerTextsOffset = 92;
constexpr std::size_t maxNameChars = 35;
constexpr std::size_t maxSubjectChars = 71;
// Where the text starts before setSubject names its real start (the longest texts end here).
constexpr std::size_t defaultTextOffset = 236;

constexpr std::uint16_t packetType = 2;
constexpr std::uint16_t messageType = 2;
// Origin net of a point origin in the type 2+ header.
constexpr std::uint16_t pointOrigNet = 0xFFFF;

namespace attribute {
constexpr std::uint16_t isPrivate = 0x0001;
constexpr std::uint16_t crash = 0x0002;
constexpr std::uint16_t received = 0x0004;
constexpr std::uint16_t sent = 0x0008;
constexpr std::uint16_t fileAttach = 0x0010;
constexpr std::uint16_t killSent = 0x0080;
constexpr std::uint16_t local = 0x0100;
constexpr std::uint16_t fileRequest = 0x0800;
constexpr std::uint16_t receiptRequest = 0x1000;
constexpr std::uint16_t auditRequest = 0x4000;
}  // namespace attribute

// The area line as the posting side hands it over (^A, "AREA:", tag); the packet stores it
// from its second character on.
constexpr std::string_view areaKludge =
    "\x01"
    "AREA:";

// Final names tried per packet (formats/pkt/packet_name.h; practically the first is free).
constexpr int packetNameAttempts = 100;

// Appended text is collected and reaches the file in writes of at most this size.
constexpr std::size_t textFlushBytes = 64 * 1024;

// The class's own error codes (writeMessage results).
constexpr ErrorCode noTempName = static_cast<ErrorCode>(1001);
constexpr ErrorCode createFailed = static_cast<ErrorCode>(1002);
// Every one of the packetNameAttempts names was taken.
constexpr ErrorCode noFreePacketName = static_cast<ErrorCode>(1003);

}  // namespace quillon::pkt
