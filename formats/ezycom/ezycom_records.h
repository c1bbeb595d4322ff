// On-disk records of an Ezycom message base, shared by the reading and the writing side: the
// board's MsgHnnn.BBS header records and MsgTnnn.BBS texts, and the shared MsgFast.Bbs,
// MsgExprt.Bbs, MsgCount.Bbs and LastComb.Bbs. All numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/fido_address.h"
#include "platform/error_code.h"

namespace quillon {

// File names as the format spells them. New files get the spelling of support/name_case.h;
// existing files are found without regard to case. The fast index is looked up as
// "MsgFast.Bbs" but created as "Msgfast.Bbs" when the spellings are kept unchanged.
constexpr std::string_view ezycomAreaDirPrefix = "AREA";
constexpr std::string_view ezycomHeaderFilePrefix = "MsgH";
constexpr std::string_view ezycomTextFilePrefix = "MsgT";
constexpr std::string_view ezycomBoardFileExtension = ".BBS";
constexpr std::string_view ezycomFastIndexFileName = "MsgFast.Bbs";
constexpr std::string_view ezycomFastIndexCreatedName = "Msgfast.Bbs";
constexpr std::string_view ezycomExportFileName = "MsgExprt.Bbs";
constexpr std::string_view ezycomCountFileName = "MsgCount.Bbs";
constexpr std::string_view ezycomLastReadFileName = "LastComb.Bbs";
// Probe for the spelling of existing files: every file of a base matches it.
constexpr std::string_view ezycomNameCaseProbe = "MSG*.BBS";

// Boards per AREAn directory: boards 1-100 live in AREA1, 101-200 in AREA2, ...
constexpr std::uint16_t ezycomBoardsPerAreaDir = 100;
// The digits of nnn in MsgHnnn.BBS / MsgTnnn.BBS; longer board numbers keep all digits.
constexpr std::size_t ezycomBoardDigits = 3;
// Characters of the area identifier that hold the board number.
constexpr std::size_t ezycomBoardNumberChars = 4;

// MsgHnnn.BBS: one record per message; record k (from 0) is message number k + 1. Texts are
// length-prefixed (count byte, characters, zeros).
constexpr std::uint16_t ezycomHeaderBytes = 186;
namespace ezycomHeaderAt {
constexpr std::size_t replyTo = 0;
constexpr std::size_t seeAlso = 2;
constexpr std::size_t textStart = 4;
constexpr std::size_t textLength = 8;
constexpr std::size_t destAddress = 12;  // zone, net, node, point
constexpr std::size_t origAddress = 20;
constexpr std::size_t cost = 28;
constexpr std::size_t msgAttr = 30;
constexpr std::size_t netAttr = 31;
constexpr std::size_t reserved = 32;
constexpr std::size_t posted = 33;    // DOS packed date and time
constexpr std::size_t received = 37;  // DOS packed date and time
constexpr std::size_t whoTo = 41;
constexpr std::size_t whoFrom = 77;
constexpr std::size_t subject = 113;
}  // namespace ezycomHeaderAt

// Field widths including the count byte, and the longest text each holds.
constexpr std::size_t ezycomNameBytes = 36;
constexpr std::size_t ezycomSubjectBytes = 73;
constexpr std::size_t ezycomMaxNameLength = ezycomNameBytes - 1;        // 35
constexpr std::size_t ezycomMaxSubjectLength = ezycomSubjectBytes - 1;  // 72
constexpr std::size_t ezycomMaxDateLength = 8;                          // MM-DD-YY
constexpr std::size_t ezycomMaxTimeLength = 5;                          // HH:MM

namespace ezycomMsgAttr {
constexpr std::uint8_t deleted = 0x01;
constexpr std::uint8_t netPending = 0x02;
constexpr std::uint8_t isPrivate = 0x08;
constexpr std::uint8_t received = 0x10;
constexpr std::uint8_t echoPending = 0x20;
constexpr std::uint8_t local = 0x40;
}  // namespace ezycomMsgAttr

namespace ezycomNetAttr {
constexpr std::uint8_t killSent = 0x01;
constexpr std::uint8_t sent = 0x02;
constexpr std::uint8_t fileAttach = 0x04;
constexpr std::uint8_t crash = 0x08;
constexpr std::uint8_t fileRequest = 0x10;
constexpr std::uint8_t receiptRequest = 0x20;
constexpr std::uint8_t isReceipt = 0x80;
}  // namespace ezycomNetAttr

struct EzycomMsgHeader {
    std::uint16_t replyTo = 0;
    std::uint16_t seeAlso = 0;
    std::int32_t textStart = 0;
    std::int32_t textLength = 0;  // terminating CR and zero byte included
    FidoAddress destAddress;
    FidoAddress origAddress;
    std::uint16_t cost = 0;
    std::uint8_t msgAttr = 0;
    std::uint8_t netAttr = 0;
    std::uint8_t reserved = 0;
    std::uint32_t posted = 0;
    std::uint32_t received = 0;
    std::string whoTo;    // at most ezycomMaxNameLength
    std::string whoFrom;  // at most ezycomMaxNameLength
    std::string subject;  // at most ezycomMaxSubjectLength
    friend bool operator==(const EzycomMsgHeader&, const EzycomMsgHeader&) = default;
};

using EzycomHeaderBytes = std::array<std::uint8_t, ezycomHeaderBytes>;

// Decoding never reads past a field: a count byte larger than its field is cut to it.
EzycomMsgHeader decodeEzycomHeader(std::span<const std::uint8_t, ezycomHeaderBytes> bytes);
// Texts longer than their field are cut; the bytes after a text are zero.
EzycomHeaderBytes encodeEzycomHeader(const EzycomMsgHeader& header);

// MsgTnnn.BBS: the texts of the board one after the other, each ended by CR and a zero
// byte. Text starts are signed 32-bit, so the file never grows beyond this.
constexpr std::int64_t ezycomMaxTextFileBytes = 0x7FFFFFFF;
// The longest text of one message that is written or read (the format itself has no limit
// below the file's): far beyond any message, it only keeps memory in bounds.
constexpr std::size_t ezycomMaxTextBytes = 64 * 1024 * 1024;
// Message numbers are 16-bit in the fast index and the reply links: a board holds at most
// this many messages.
constexpr std::int64_t ezycomMaxMessages = 0xFFFF;

// MsgFast.Bbs: one entry per new message of any board.
constexpr std::uint16_t ezycomFastIndexBytes = 8;
namespace ezycomFastAt {
constexpr std::size_t toCrc = 0;  // CRC-32 of the upper-cased recipient, no final inversion
constexpr std::size_t board = 4;
constexpr std::size_t msgNum = 6;
}  // namespace ezycomFastAt

struct EzycomFastIndexEntry {
    std::uint32_t toCrc = 0;
    std::uint16_t board = 0;
    std::uint16_t msgNum = 0;
    friend bool operator==(const EzycomFastIndexEntry&, const EzycomFastIndexEntry&) = default;
};

using EzycomFastIndexBytes = std::array<std::uint8_t, ezycomFastIndexBytes>;
EzycomFastIndexEntry decodeEzycomFastIndex(std::span<const std::uint8_t, ezycomFastIndexBytes> b);
EzycomFastIndexBytes encodeEzycomFastIndex(const EzycomFastIndexEntry& entry);

// MsgExprt.Bbs: one byte per board at board - 1; 1 means messages wait for export.
constexpr std::uint32_t ezycomExportFileBytes = 1024;
constexpr std::uint8_t ezycomExportPending = 1;
// MsgCount.Bbs: one 16-bit message count per board at 2 * (board - 1).
constexpr std::uint32_t ezycomCountFileBytes = 2048;
constexpr std::uint16_t ezycomCountRecordBytes = 2;

// Locks. Every writer of a board takes them in this order: text file, export flag, fast
// index, count.
//
// The text file's writer lock stands for the deny-write open of DOS: the whole range a text
// can occupy, held from the open of the writing handle to its close, so that two writers of
// one board (on this machine or over a network file system) exclude each other.
constexpr std::uint32_t ezycomTextLockOffset = 0;
constexpr std::uint32_t ezycomTextLockLength = 0x80000000;
// The fast index's append lock: one byte beyond any size the file can reach (entries are
// appended while only the board's own text file is held, so writers of other boards append
// at the same moment). It never covers an entry, so it cannot meet a reader's record lock.
// Moving this byte breaks the exclusion between Quillon writers of different boards.
constexpr std::uint32_t ezycomFastIndexLockOffset = 0x7FFFFFFF;
constexpr std::uint32_t ezycomFastIndexLockLength = 1;
// The count's lock: the board's own two bytes of MsgCount.Bbs, as the Linux readers lock
// them while they update a count.
constexpr std::uint32_t ezycomCountLockLength = 2;

// LastComb.Bbs: per user one record of ezycomDefaultLastReadRecordBytes (a setting of the
// class). Board b's 16-bit value is word (b - 1) + (b - 1) / 16 + 1 of the record: each group
// of 16 boards is preceded by a word of its own. The value stored is message number + 1.
constexpr std::uint32_t ezycomBoardsPerLastReadGroup = 16;
// Room for 1024 boards (the size of MsgExprt.Bbs): 64 groups of 17 words.
constexpr std::uint32_t ezycomDefaultLastReadRecordBytes = 2176;

// The class's own result codes.
constexpr ErrorCode ezycomBadBoardNumber = ErrorCode::invalidParameter;  // board 0 or negative
constexpr ErrorCode ezycomTextFileBusy = ErrorCode::accessDenied;        // another writer has it
constexpr ErrorCode ezycomBoardFull = static_cast<ErrorCode>(99);        // no number or offset left
constexpr ErrorCode ezycomTextTooLong = ErrorCode::notEnoughMemory;      // > ezycomMaxTextBytes
constexpr ErrorCode ezycomTextOutsideFile = static_cast<ErrorCode>(400);  // rewindText

}  // namespace quillon
