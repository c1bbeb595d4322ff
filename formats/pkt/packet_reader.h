// PacketReader: the reading side of type 2+ packets (any packet of packed messages, not
// only those Quillon writes): the 58-byte packet header and each packed message with its
// fields and text, for tools that list or check a packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/fido_address.h"
#include "platform/error_code.h"
#include "support/dos_file.h"

namespace quillon::pkt {

// The packet header as stored. Addresses: zone from 34 (46 when 34 is 0), net from 20 (the
// auxiliary net at 38 when 20 is 0xFFFF, the type 2+ mark of a point origin), node, point
// from 50 and 52.
struct PacketHeader {
    FidoAddress orig;
    FidoAddress dest;
    std::uint16_t year = 0;
    std::uint16_t month = 0;  // as stored: 0 (January) to 11
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t baud = 0;
    std::uint16_t packetType = 0;   // 2
    std::uint16_t productCode = 0;  // low byte at 24, high byte at 42
    std::uint8_t revisionMajor = 0;
    std::uint8_t revisionMinor = 0;
    std::string password;  // up to 8 characters, without the zero padding
    std::uint16_t capability = 0;
    std::uint16_t capabilityCopy = 0;  // the byte-swapped copy at 40, swapped back
    std::uint16_t auxNet = 0;

    // The capability word says type 2+ and its copy agrees.
    bool isTypeTwoPlus() const { return (capability & 1) != 0 && capability == capabilityCopy; }
};

// One packed message. Nets and nodes come from the packed message; zones and points from
// its INTL, FMPT and TOPT lines (0 when the text has none).
struct PackedMessage {
    std::uint64_t offset = 0;  // where the packed message starts in the packet
    FidoAddress orig;
    FidoAddress dest;
    std::uint16_t attributes = 0;
    std::uint16_t cost = 0;
    std::string dateTime;  // the 20-byte field up to its zero
    std::string toName;
    std::string fromName;
    std::string subject;
    std::string text;      // up to its zero byte; lines end with CR
    bool textCut = false;  // longer than maxReadTextBytes: the rest was skipped
};

// A packed message's text is kept up to this size; the rest is skipped.
inline constexpr std::size_t maxReadTextBytes = 16 * 1024 * 1024;

// Errors of the reader beyond the DOS ones: the packet is not a type 2 packet, or a packed
// message does not start with type 2 or has an over-long name field.
inline constexpr ErrorCode notAPacket = static_cast<ErrorCode>(1010);
inline constexpr ErrorCode damagedMessage = static_cast<ErrorCode>(1011);

class PacketReader final {
  public:
    // Opens the packet read-only (nothing is ever written) and reads its header. fileNotFound
    // and the other open errors; shortRead for a file shorter than the header; notAPacket
    // when the header's packet type is not 2.
    ErrorCode open(std::string_view name);
    const PacketHeader& header() const { return packetHeader; }

    // The next packed message: true with message filled; false at the end, and then error()
    // tells how the packet ended: none at its zero end word, shortRead when the file ends
    // without one (or inside a message), damagedMessage for a message that cannot be read.
    // Memory stays bounded whatever the file holds.
    bool next(PackedMessage& message);
    ErrorCode error() const { return lastError; }
    void close();

  private:
    // The byte at the position, or -1 at the end of the file (or on a read error).
    int byteAt(std::uint64_t at);
    bool readZeroTerminated(std::uint64_t& at, std::size_t limit, std::string& out);

    DosFile file;
    PacketHeader packetHeader;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> window;
    std::uint64_t windowStart = 0;
    ErrorCode lastError = ErrorCode::none;
    bool ended = false;
};

}  // namespace quillon::pkt
