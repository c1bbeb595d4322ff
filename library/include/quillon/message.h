// quillon::Message: one message as a value, header and text, as areas read and append it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillon/fido_address.h>
#include <quillon/mail_type.h>

namespace quillon {

// What a reader of a base makes of a NUL byte in a text: no text, or a byte of the line.
enum class NulBytes : bool { dropped, kept };

// The attribute bits a message can carry. A format that has no place for one drops it when
// the message is appended (and reads it back as clear).
enum class Attribute : std::uint16_t {
    privateMail = 1U << 0,
    crash = 1U << 1,
    received = 1U << 2,
    sent = 1U << 3,
    fileAttach = 1U << 4,
    killSent = 1U << 5,
    local = 1U << 6,
    fileRequest = 1U << 7,
    receiptRequest = 1U << 8,
    isReceipt = 1U << 9,
    auditRequest = 1U << 10,
    deleted = 1U << 11,      // read only: an area never appends a deleted message
    echoPending = 1U << 12,  // waiting for export by a tosser (echomail)
};

// A set of attributes: Attributes{Attribute::privateMail, Attribute::local}.
class Attributes {
  public:
    constexpr Attributes() = default;
    constexpr Attributes(std::initializer_list<Attribute> list) {
        for (Attribute a : list) set(a);
    }

    constexpr bool has(Attribute a) const { return (bits & static_cast<std::uint16_t>(a)) != 0; }
    constexpr Attributes& set(Attribute a, bool on = true) {
        bits = on ? static_cast<std::uint16_t>(bits | static_cast<std::uint16_t>(a))
                  : static_cast<std::uint16_t>(bits & ~static_cast<std::uint16_t>(a));
        return *this;
    }
    constexpr Attributes& clear(Attribute a) { return set(a, false); }
    constexpr bool empty() const { return bits == 0; }
    constexpr std::uint16_t toBits() const { return bits; }

    friend constexpr bool operator==(Attributes, Attributes) = default;

  private:
    std::uint16_t bits = 0;
};

struct Message {
    // The number in its area: set by read and the ranges; append ignores it and returns the
    // number the message got.
    std::int32_t number = 0;
    // Names and subject as code-page-437 bytes; each format cuts them to its field widths.
    std::string from;
    std::string to;
    std::string subject;
    FidoAddress orig;
    FidoAddress dest;
    Attributes attributes;
    // When the message was written: local wall-clock time as the formats store it (the
    // writer's clock, no zone applied), to the second; the formats keep minutes or seconds.
    // append stores the current local time when it is empty.
    std::optional<std::chrono::local_seconds> written;
    // The writer's offset from UTC, from its TZUTC control line; empty when it gave none.
    std::optional<std::chrono::minutes> utcOffset;
    // The date and time as the format gives them on read ("MM-DD-YY"; "HH:MM" or "HH:MM:SS",
    // JAM's hour with a blank for its leading zero; Hudson's as stored, whatever they hold),
    // for a program that shows a base as it is, also when they make no date for `written`.
    // append ignores them and stores `written`.
    std::string dateText;
    std::string timeText;
    std::int32_t replyTo = 0;  // the number this one answers, 0 for none
    std::int32_t seeAlso = 0;  // the first answer to this one, 0 for none
    std::uint16_t cost = 0;
    // The kind of mail, which decides the export marks a format sets on append; empty: the
    // area's (Area::setMailType). A read leaves it empty.
    std::optional<MailType> mailType;
    // The control lines (MSGID: ..., PID: ..., TZUTC: ...) without their leading 0x01 and
    // ending CR, in their order. A read gives the ones ahead of the text; a control line
    // further down a stored text stays in the text, where it was. INTL, FMPT and TOPT are
    // left out on append where the format writes them from orig and dest.
    std::vector<std::string> controlLines;
    // The text as stored: code-page-437 bytes, lines ended by CR (13), byte for byte.
    std::string text;

    // The text as UTF-8 (each byte through code page 437; CRs kept).
    std::string textUtf8() const;
    // The text's lines without their CR; a last line without CR counts, an empty piece after
    // the last CR does not.
    std::vector<std::string_view> lines() const;
    // The message as a reader of its base is given it line by line: each control line with
    // its leading 0x01, then the text. A CR ends a line; LF and soft returns (0x8D) are no
    // text, nor is NUL unless kept (Hudson keeps it); a line longer than maxLength (0 for no
    // limit) is wrapped after its last blank that fits, or cut inside a word, and the one
    // blank the wrap stood for is dropped from the start of the next line.
    std::vector<std::string> readerLines(std::size_t maxLength,
                                         NulBytes nulBytes = NulBytes::dropped) const;
    // The value of the first control line with this tag: "MSGID" finds "MSGID: 2:1/2 1234"
    // and gives "2:1/2 1234", "INTL" finds "INTL 2:1/2 2:1/3"; nullopt when there is none.
    std::optional<std::string_view> controlLine(std::string_view tag) const;

    friend bool operator==(const Message&, const Message&) = default;
};

// UTF-8 of any code-page-437 bytes (names, subjects).
std::string cp437ToUtf8Text(std::string_view bytes);

}  // namespace quillon
