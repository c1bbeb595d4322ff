// On-disk records of a Hudson message base, shared by the reading and the writing side:
// MSGINFO.BBS, MSGHDR.BBS, MSGTXT.BBS, MSGIDX.BBS, MSGTOIDX.BBS, the export lists
// ECHOMAIL.BBS / NETMAIL.BBS and LastRead.Bbs. All numbers are little-endian and unsigned.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_code.h"

namespace quillon {

// Boards of one base: numbers 1 to hudsonBoardCount.
constexpr std::uint16_t hudsonBoardCount = 200;

// File names as the format spells them. New files get the spelling of support/name_case.h;
// existing files are found without regard to case.
constexpr std::string_view infoFileName = "MSGINFO.BBS";
constexpr std::string_view headerFileName = "MSGHDR.BBS";
constexpr std::string_view textFileName = "MSGTXT.BBS";
constexpr std::string_view indexFileName = "MSGIDX.BBS";
constexpr std::string_view toIndexFileName = "MSGTOIDX.BBS";
constexpr std::string_view echoExportFileName = "ECHOMAIL.BBS";
constexpr std::string_view netExportFileName = "NETMAIL.BBS";
constexpr std::string_view lastReadFileName = "LastRead.Bbs";

// MSGINFO.BBS: one record, the whole file.
constexpr std::uint16_t infoRecordBytes = 406;
namespace hudsonInfoAt {
constexpr std::size_t lowMsg = 0;
constexpr std::size_t highMsg = 2;
constexpr std::size_t totalActive = 4;
constexpr std::size_t boardActive = 6;  // hudsonBoardCount 16-bit counts, board 1 first
}  // namespace hudsonInfoAt

// The base lock: bytes 406 and 407 of MSGINFO.BBS, one fcntl lock. DOS writers lock byte
// 406 (just past the info record); the Linux readers and writers lock 407 (one past the
// record counted from 1). Holding both keeps every one of them out. Moving these bytes
// breaks the exclusion with every other program.
constexpr std::uint32_t hudsonLockOffset = 406;
constexpr std::uint32_t hudsonLockLength = 2;

struct HudsonInfo {
    std::uint16_t lowMsg = 1;
    std::uint16_t highMsg = 0;
    std::uint16_t totalActive = 0;
    std::array<std::uint16_t, hudsonBoardCount> boardActive{};  // [0] is board 1
    friend bool operator==(const HudsonInfo&, const HudsonInfo&) = default;
};

// MSGHDR.BBS: one record per message. Texts are length-prefixed (count byte, characters).
constexpr std::uint16_t headerRecordBytes = 187;
namespace hudsonHeaderAt {
constexpr std::size_t msgNum = 0;
constexpr std::size_t replyTo = 2;
constexpr std::size_t seeAlso = 4;
constexpr std::size_t reserved = 6;  // no field: 0 in a new header, else kept as found
constexpr std::size_t startBlock = 8;
constexpr std::size_t blockCount = 10;
constexpr std::size_t destNet = 12;
constexpr std::size_t destNode = 14;
constexpr std::size_t origNet = 16;
constexpr std::size_t origNode = 18;
constexpr std::size_t destZone = 20;
constexpr std::size_t origZone = 21;
constexpr std::size_t cost = 22;
constexpr std::size_t msgAttr = 24;
constexpr std::size_t netAttr = 25;
constexpr std::size_t board = 26;
constexpr std::size_t postTime = 27;
constexpr std::size_t postDate = 33;
constexpr std::size_t whoTo = 42;
constexpr std::size_t whoFrom = 78;
constexpr std::size_t subject = 114;
}  // namespace hudsonHeaderAt

// Field widths including the count byte, and the longest text each holds.
constexpr std::size_t postTimeBytes = 6;
constexpr std::size_t postDateBytes = 9;
constexpr std::size_t nameBytes = 36;
constexpr std::size_t subjectBytes = 73;
constexpr std::size_t maxNameLength = nameBytes - 1;        // 35
constexpr std::size_t maxSubjectLength = subjectBytes - 1;  // 72
constexpr std::size_t maxTimeLength = postTimeBytes - 1;    // 5, HH:MM
constexpr std::size_t maxDateLength = postDateBytes - 1;    // 8, MM-DD-YY

namespace hudsonMsgAttr {
constexpr std::uint8_t deleted = 0x01;
constexpr std::uint8_t netPending = 0x02;
constexpr std::uint8_t netMail = 0x04;
constexpr std::uint8_t isPrivate = 0x08;
constexpr std::uint8_t received = 0x10;
constexpr std::uint8_t echoPending = 0x20;
constexpr std::uint8_t local = 0x40;
}  // namespace hudsonMsgAttr

namespace hudsonNetAttr {
constexpr std::uint8_t killSent = 0x01;
constexpr std::uint8_t sent = 0x02;
constexpr std::uint8_t fileAttach = 0x04;
constexpr std::uint8_t crash = 0x08;
constexpr std::uint8_t receiptRequest = 0x10;
constexpr std::uint8_t auditRequest = 0x20;
constexpr std::uint8_t isReceipt = 0x40;
constexpr std::uint8_t fileRequest = 0x80;
}  // namespace hudsonNetAttr

// Texts written into an empty field or in place of a recipient name.
constexpr std::string_view blankText = "* Blank *";
constexpr std::string_view deletedName = "* Deleted *";
constexpr std::string_view receivedName = "* Received *";
constexpr std::string_view defaultPostTime = "00:00";
constexpr std::string_view defaultPostDate = "00-00-00";

struct HudsonMsgHeader {
    std::uint16_t msgNum = 0;
    std::uint16_t replyTo = 0;
    std::uint16_t seeAlso = 0;
    // The 16 bits at offset 6, which the format does not use: a new message writes 0, a
    // rewrite of a stored header keeps what another program may have put there.
    std::uint16_t reserved = 0;
    std::uint16_t startBlock = 0;
    std::uint16_t blockCount = 0;
    std::uint16_t destNet = 0;
    std::uint16_t destNode = 0;
    std::uint16_t origNet = 0;
    std::uint16_t origNode = 0;
    std::uint8_t destZone = 0;
    std::uint8_t origZone = 0;
    std::uint16_t cost = 0;
    std::uint8_t msgAttr = 0;
    std::uint8_t netAttr = 0;
    std::uint8_t board = 0;
    std::string postTime;  // at most maxTimeLength
    std::string postDate;  // at most maxDateLength
    std::string whoTo;     // at most maxNameLength
    std::string whoFrom;   // at most maxNameLength
    std::string subject;   // at most maxSubjectLength
};

// MSGTXT.BBS: blocks of one count byte (0 to 255) and 255 characters. A message's text is
// one character stream over consecutive blocks; every block but the last is full.
constexpr std::uint16_t textBlockBytes = 256;
constexpr std::size_t textBlockChars = 255;
// Block numbers are 16-bit: a message's blocks must all lie below this.
constexpr std::uint32_t maxTextBlocks = 65536;

// MSGIDX.BBS: message number (0xFFFF: deleted) and board, per header record.
constexpr std::uint16_t indexRecordBytes = 3;
namespace hudsonIndexAt {
constexpr std::size_t msgNum = 0;
constexpr std::size_t board = 2;
}  // namespace hudsonIndexAt
constexpr std::uint16_t hudsonDeletedMsgNum = 0xFFFF;

struct HudsonIndexEntry {
    std::uint16_t msgNum = 0;
    std::uint8_t board = 0;
};

// MSGTOIDX.BBS: the recipient name field (length-prefixed, 36 bytes) per header record.
constexpr std::uint16_t toIndexRecordBytes = nameBytes;

// ECHOMAIL.BBS, NETMAIL.BBS: 16-bit header record numbers still to be exported.
constexpr std::uint16_t exportRecordBytes = 2;
// Header record numbers must fit an export entry.
constexpr std::uint32_t maxHeaderRecords = 65536;

// LastRead.Bbs: one record per user, the 16-bit last-read number of board b at 2 * (b - 1).
constexpr std::uint32_t lastReadRecordBytes = 400;
using HudsonLastReadRecord = std::array<std::uint8_t, lastReadRecordBytes>;

// The class's own result codes.
constexpr ErrorCode infoUnreadable = static_cast<ErrorCode>(1);  // openBase: info read failed
constexpr ErrorCode textFileFull = static_cast<ErrorCode>(99);   // no block or number left
constexpr ErrorCode lockNotHad = ErrorCode::accessDenied;        // writeMessage: lock refused
constexpr ErrorCode indexReadFailed = static_cast<ErrorCode>(1000);
constexpr ErrorCode textBlocksShort = static_cast<ErrorCode>(1111);
constexpr ErrorCode textSeekFailed = static_cast<ErrorCode>(2222);
constexpr ErrorCode baseIncomplete = static_cast<ErrorCode>(5000);
// openBase: the board number is outside 1 to hudsonBoardCount.
constexpr ErrorCode badBoardNumber = ErrorCode::invalidParameter;

using HudsonInfoBytes = std::array<std::uint8_t, infoRecordBytes>;
using HudsonHeaderBytes = std::array<std::uint8_t, headerRecordBytes>;
using HudsonIndexBytes = std::array<std::uint8_t, indexRecordBytes>;
using HudsonNameBytes = std::array<std::uint8_t, nameBytes>;

HudsonInfo decodeHudsonInfo(std::span<const std::uint8_t, infoRecordBytes> bytes);
HudsonInfoBytes encodeHudsonInfo(const HudsonInfo& info);

// Decoding never reads past a field: a count byte larger than the field is cut to it.
HudsonMsgHeader decodeHudsonHeader(std::span<const std::uint8_t, headerRecordBytes> bytes);
HudsonHeaderBytes encodeHudsonHeader(const HudsonMsgHeader& header);

HudsonIndexEntry decodeHudsonIndex(std::span<const std::uint8_t, indexRecordBytes> bytes);
HudsonIndexBytes encodeHudsonIndex(const HudsonIndexEntry& entry);

// A length-prefixed text field of field.size() bytes: count byte, characters, zeros.
void putHudsonText(std::span<std::uint8_t> field, std::string_view text);
std::string getHudsonText(std::span<const std::uint8_t> field);
HudsonNameBytes encodeHudsonName(std::string_view name);

}  // namespace quillon
