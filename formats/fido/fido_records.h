// The on-disk layout of a Fido *.MSG area: the 190-byte message header as named offsets, the
// attribute bits, the LastRead file, the class's own error codes and file names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error_code.h"

namespace quillon::fido {

// Message file: a 190-byte header, then the text (lines end with CR; nothing marks the end,
// the text ends where the file ends or at a NUL). Numbers are little-endian; texts are
// NUL-terminated in fixed fields.
constexpr std::size_t headerSizeBytes = 190;
constexpr std::size_t fromNameOffset = 0;
constexpr std::size_t toNameOffset = 36;
constexpr std::size_t nameFieldBytes = 36;
constexpr std::size_t maxNameChars = 35;
constexpr std::size_t subjectOffset = 72;
constexpr std::size_t maxSubjectChars = 71;
// "DD Mmm YY  HH:MM:SS" and a NUL: the date part (11 characters, two blanks included) at
// 144, the time part (8 characters and the NUL) at 155.
constexpr std::size_t dateTimeOffset = 144;
constexpr std::size_t dateTimeFieldBytes = 20;
constexpr std::size_t datePartChars = 11;
constexpr std::size_t timeOffset = 155;
constexpr std::size_t timePartChars = 8;
constexpr std::size_t timesReadOffset = 164;
constexpr std::size_t destNodeOffset = 166;
constexpr std::size_t origNodeOffset = 168;
constexpr std::size_t costOffset = 170;
constexpr std::size_t origNetOffset = 172;
constexpr std::size_t destNetOffset = 174;
constexpr std::size_t dateWrittenOffset = 176;  // DOS packed: time word, then date word
constexpr std::size_t dateArrivedOffset = 180;  // DOS packed, the moment of writing
constexpr std::size_t replyToOffset = 184;
constexpr std::size_t attributeOffset = 186;
constexpr std::size_t nextReplyOffset = 188;
constexpr std::size_t textOffset = headerSizeBytes;

// 1.MSG is the high-water message of the tossers that keep one in a *.MSG area: its reply
// field holds the number of the last message their scan exported, and they write new
// messages from 2.MSG on (lowestHighMsgNum).
constexpr std::int32_t highWaterMsgNum = 1;
constexpr std::size_t highWaterOffset = replyToOffset;

// Attribute word at attributeOffset. 0x0020, 0x0040, 0x0200, 0x0400 and 0x8000 are never set.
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
constexpr std::uint16_t isReceipt = 0x2000;
constexpr std::uint16_t auditRequest = 0x4000;
}  // namespace attribute

// Highest number a message file can carry: the header's reply links are 16-bit.
constexpr std::int32_t maxMsgNum = 65535;
// The numbers of an empty directory start above this (the first message is 2).
constexpr std::int32_t lowestHighMsgNum = 1;

// LastRead: one little-endian 16-bit word per user, entry i at 2 * i, no header.
constexpr std::uint32_t lastReadEntryBytes = 2;

// Names. Messages are created as n + messageExtension (in the directory's name case) and
// looked for with messagePattern, without regard to case.
constexpr const char* messagePattern = "*.MSG";
constexpr const char* messageExtension = ".Msg";
constexpr const char* lookupExtension = ".MSG";
constexpr const char* lastReadName = "LastRead";
// Directory searches: ordinary, read-only and archive files.
constexpr std::uint8_t searchAttributes = 0x21;

// The class's own error codes (errorCode / writeMessage results).
constexpr ErrorCode messageMissing = static_cast<ErrorCode>(200);
constexpr ErrorCode messageOpenFailed = static_cast<ErrorCode>(1000);
constexpr ErrorCode noWorkName = static_cast<ErrorCode>(1001);
constexpr ErrorCode workOpenFailed = static_cast<ErrorCode>(1002);
// writeMessage: the next number would exceed maxMsgNum, or every number tried was taken.
constexpr ErrorCode noFreeMsgNum = static_cast<ErrorCode>(1003);

// Attempts of writeMessage to find a free number when other writers take the ones it chose.
constexpr int renameAttempts = 100;

// Appended text is collected and reaches the work file in writes of at most this size.
constexpr std::size_t textFlushBytes = 64 * 1024;

// What the reader gives a message whose date field it cannot read.
constexpr const char* unreadableDate = "09-06-89";
constexpr const char* unreadableTime = "19:76";

// A message file is read whole; bytes beyond this size are not part of the text.
constexpr std::size_t maxMessageFileBytes = 16 * 1024 * 1024;

// The control-line scan of readHeader reads lines of at most this length.
constexpr std::uint16_t kludgeScanLineChars = 128;

}  // namespace quillon::fido
