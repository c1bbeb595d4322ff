// Posting as the quillon program posts: the message it composes from its settings and a text
// (control lines, tear and origin lines), and Area::post, which stores it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <quillon/area.h>
#include <quillon/charset.h>
#include <quillon/fido_address.h>
#include <quillon/mail_type.h>
#include <quillon/message.h>
#include <quillon/version.h>

namespace quillon {

// What one post is made of, as the program's options and configuration give it. Names,
// subject and origin line are the bytes to store (the program converts UTF-8 to code page
// 437 before, when asked to); each format cuts them to its field widths.
struct PostOptions {
    std::string to = "All";
    std::string from = std::string(programTitle);
    std::string subject = std::string(programTitle) + " Automatic Message Post";
    // Not empty: the text ends with "---" and " * Origin: <originLine> (<orig>)".
    std::string originLine;
    FidoAddress orig;  // not empty: the message gets a MSGID line
    FidoAddress dest;
    MailType mailType = MailType::local;
    // Echo mail whatever the mail type: stored unsent with the export mark set, as net mail
    // is. Local mail is stored as sent.
    bool echomail = false;
    // Of these only privateMail, crash, fileRequest, fileAttach, killSent and
    // receiptRequest are taken; local, sent and echoPending follow from the mail type.
    Attributes attributes;
    std::string areaTag;  // packets: the AREA line (none when empty)
    bool tzutc = false;   // a TZUTC line after the PID
    Charset charset = Charset::cp437;  // the CHRS line
    // The packet header of a secured link: its password, and where they must differ from
    // the message's, the header's own addresses.
    std::string packetPassword;
    std::optional<FidoAddress> packetFrom;
    std::optional<FidoAddress> packetTo;
};

// Where the readings of a post come from. Each empty one takes the program's own source.
struct PostSources {
    // The MSGID serial. Default: the next serial of the serial file (QUILLON_SERIAL_FILE,
    // else the default place), shared with every quillon process; a random one when the
    // file cannot be used.
    std::function<std::uint32_t()> msgIdSerial;
    // When the message is written. Default: the local clock.
    std::function<std::chrono::local_seconds()> now;
    // The local offset from UTC, for the TZUTC line. Default: the system's zone.
    std::function<std::chrono::minutes()> utcOffset;
};

// The message the program stores for a post into an area of this format. text is the
// message's text as stored: code-page-437 (or UTF-8) lines ended by CR (a last line without
// one gets it). What the program does to a text file before (line feeds and Ctrl-Z dropped,
// lines over 255 bytes cut, UTF-8 converted) is the caller's. The control lines are, in
// order: AREA (packets with an area tag), MSGID (when orig is set), PID, TZUTC (when asked
// for), CHRS (for a charset other than cp437). A line of the text that begins with 0x01 is a
// control line: JAM keeps it as a header subfield, so for JAM it joins controlLines after
// those; the other formats keep it in the text where it stands (a packet's AREA line
// without its 0x01). The text ends with the tear and origin lines, and the message's mail
// type is the options'.
[[nodiscard]] Message composePost(const PostOptions& options, Format format,
                                  std::string_view text, const PostSources& sources = {});

// Appends composePost(options, area.format(), text, sources) to the area with the post's
// mail type and packet header, byte for byte what the program stores for the same post.
// The result is the number the message got.
[[nodiscard]] Expected<std::int32_t> post(Area& area, const PostOptions& options,
                                          std::string_view text,
                                          const PostSources& sources = {});

}  // namespace quillon
