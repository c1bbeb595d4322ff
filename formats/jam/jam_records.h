// On-disk layout of a JAM base: the base header at the start of the .JHR file, the message
// headers and their subfields after it, the .JDX index entries and the .JLR last-read
// records. All integers are little-endian; offsets are bytes from the start of the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/error_code.h"

namespace quillon {

// "JAM" and a zero byte: the first four bytes of the base header and of every message header.
inline constexpr std::array<std::uint8_t, 4> jamSignature = {'J', 'A', 'M', 0};
// A CRC field without a value (no MSGID, no REPLY, no password; an empty name's CRC).
constexpr std::uint32_t jamNoCrc = 0xFFFFFFFF;

// The first 1024 bytes of the .JHR file.
struct JamBaseHeaderLayout {
    static constexpr std::size_t signature = 0;
    static constexpr std::size_t createdTime = 4;   // Unix seconds, local time
    static constexpr std::size_t modCounter = 8;    // +1 per message written or deleted
    static constexpr std::size_t activeMsgs = 12;   // messages not deleted
    static constexpr std::size_t passwordCrc = 16;  // jamNoCrc: no password
    static constexpr std::size_t baseMsgNum = 20;   // number of index entry 0
    // Reserved bytes 24 to 1023: zero in a base Quillon creates, never written otherwise.
    // Other programs keep their own data there (the husky tossers' high-water mark, the
    // number of the last message their scan exported, at bytes 24-27), so every write of
    // the base header carries them over as read.
    static constexpr std::size_t reserved = 24;
    static constexpr std::size_t sizeBytes = 1024;
};
using JamBaseHeader = std::array<std::uint8_t, JamBaseHeaderLayout::sizeBytes>;

// The base lock: byte 0 of the .JHR file, locked with fcntl by every JAM program.
constexpr std::uint32_t jamLockOffset = 0;
constexpr std::uint32_t jamLockLength = 1;

// The fixed part of a message header; its subfields follow directly.
struct JamMsgHeaderLayout {
    static constexpr std::size_t signature = 0;
    static constexpr std::size_t revision = 4;  // 16 bits
    static constexpr std::size_t reserved = 6;  // 16 bits
    static constexpr std::size_t subfieldLength = 8;
    static constexpr std::size_t timesRead = 12;
    static constexpr std::size_t msgIdCrc = 16;
    static constexpr std::size_t replyCrc = 20;
    static constexpr std::size_t replyTo = 24;
    static constexpr std::size_t firstReply = 28;
    static constexpr std::size_t nextReply = 32;
    static constexpr std::size_t dateWritten = 36;  // Unix seconds, local time
    static constexpr std::size_t dateReceived = 40;
    static constexpr std::size_t dateProcessed = 44;  // Unix seconds, local time
    static constexpr std::size_t msgNum = 48;
    static constexpr std::size_t attributes = 52;
    static constexpr std::size_t attributes2 = 56;
    static constexpr std::size_t textOffset = 60;  // in the .JDT file
    static constexpr std::size_t textLength = 64;
    static constexpr std::size_t passwordCrc = 68;
    static constexpr std::size_t cost = 72;
    static constexpr std::size_t sizeBytes = 76;
};
using JamMsgHeader = std::array<std::uint8_t, JamMsgHeaderLayout::sizeBytes>;
constexpr std::uint16_t jamHeaderRevision = 1;

// One subfield: id, id high word (0), data length, then the data (no terminator).
struct JamSubfieldLayout {
    static constexpr std::size_t id = 0;
    static constexpr std::size_t idHigh = 2;
    static constexpr std::size_t dataLength = 4;
    static constexpr std::size_t data = 8;
};

enum class JamSubfieldId : std::uint16_t {
    origAddress = 0,
    destAddress = 1,
    senderName = 2,
    receiverName = 3,
    msgId = 4,
    replyId = 5,
    subject = 6,
    pid = 7,
    trace = 8,          // Via lines
    enclosedFile = 9,   // subject of a file attach
    enclosedFreq = 11,  // subject of a file request
    ftsKludge = 2000,   // any other control line, whole
    seenBy = 2001,
    path = 2002,
    flags = 2003,
    tzutc = 2004,  // the writer's offset from UTC, [-]hhmm
};

// The subfields of one message together never exceed this. The length field has 32 bits;
// the bound keeps a damaged or hostile header from making a reader allocate gigabytes, and a
// writer refuses a message beyond it instead of dropping names or control lines.
constexpr std::size_t jamMaxSubfieldBytes = 64 * 1024;

// Attribute bits of the header's attribute word.
struct JamAttr {
    static constexpr std::uint32_t local = 0x00000001;
    static constexpr std::uint32_t privateMsg = 0x00000004;
    static constexpr std::uint32_t received = 0x00000008;
    static constexpr std::uint32_t sent = 0x00000010;
    static constexpr std::uint32_t killSent = 0x00000020;
    static constexpr std::uint32_t crash = 0x00000100;
    static constexpr std::uint32_t fileRequest = 0x00001000;
    static constexpr std::uint32_t fileAttach = 0x00002000;
    static constexpr std::uint32_t receiptRequest = 0x00010000;
    static constexpr std::uint32_t auditRequest = 0x00020000;
    static constexpr std::uint32_t typeLocal = 0x00800000;
    static constexpr std::uint32_t typeEcho = 0x01000000;
    static constexpr std::uint32_t typeNet = 0x02000000;
    static constexpr std::uint32_t deleted = 0x80000000;
};

// One .JDX entry; entry k belongs to message number (base message number + k).
struct JamIndexLayout {
    static constexpr std::size_t recipientCrc = 0;
    static constexpr std::size_t headerOffset = 4;
    static constexpr std::size_t sizeBytes = 8;
};
// A header offset with this bit set names no header (an empty or deleted slot).
constexpr std::uint32_t jamNoHeaderBit = 0x80000000;

// One .JLR record per user.
struct JamLastReadLayout {
    static constexpr std::size_t userCrc = 0;
    static constexpr std::size_t userKey = 4;
    static constexpr std::size_t lastReadMsg = 8;
    static constexpr std::size_t highReadMsg = 12;
    static constexpr std::size_t sizeBytes = 16;
};

// The class's own error numbers (beside the DOS and run-time ones).
// createBase could not obtain its buffer.
constexpr ErrorCode jamNoBuffer = static_cast<ErrorCode>(500);
// The message's subfields (names, subject, addresses, control lines) exceed
// jamMaxSubfieldBytes; the message is refused and nothing is written.
constexpr ErrorCode jamSubfieldsTooLarge = static_cast<ErrorCode>(501);
// A base header or message header does not hold what the format requires (signature,
// offsets and lengths inside the files).
constexpr ErrorCode jamDamagedBase = static_cast<ErrorCode>(502);
// The base has grown to where an offset no longer fits its field (header offsets 31 bits,
// text offsets and message numbers 32 bits), or the text of one message reaches 2 GiB.
constexpr ErrorCode jamBaseFull = static_cast<ErrorCode>(503);

// The longest text one message may have: text positions travel as signed 32-bit numbers.
constexpr std::uint64_t jamMaxTextBytes = 0x7FFFFFFF;

}  // namespace quillon
