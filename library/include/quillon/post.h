// Posting as the quillon program posts: the message it composes from its settings and a text
// (control lines, tear and origin lines), post, which stores it, and a text file's lines and
// parts as the program makes them (storedLines, splitForPost, postText).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// lines over 255 bytes cut, UTF-8 converted, the split) is storedLines and splitForPost
// below, and postText does it all. The control lines are, in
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
// The result is the number the message got (inside a batch, as Area::append says: for
// *.MSG final only in Area::committedNumbers()).
[[nodiscard]] Expected<std::int32_t> post(Area& area, const PostOptions& options,
                                          std::string_view text,
                                          const PostSources& sources = {});

// A text file as the program stores its lines: CR, CR LF or LF end a line; Ctrl-Z and NUL
// bytes are dropped (the NULs counted); a line over 255 bytes goes on as the next line (in
// UTF-8 never inside a character). For the UTF-8 sets a byte order mark at the start is
// dropped and the text is checked: an ill-formed sequence ends the lines, and badByte is its
// offset in fileText. utf8ToCp437 converts the lines to code page 437.
struct StoredText {
    std::vector<std::string> lines;  // without their line ends
    std::uint64_t droppedNuls = 0;
    std::optional<std::uint64_t> badByte;  // set: not valid UTF-8, the program posts nothing
};
[[nodiscard]] StoredText storedLines(std::string_view fileText, Charset charset);

// One message of a split text (/W): its subject and its text as composePost takes it.
struct PostPart {
    int number = 1;
    int count = 1;
    std::string subject;  // the subject, and " [n/m]" when the text has more than one part
    std::string text;     // the part's lines, each ended by CR
};

// The parts the program posts for these lines: one when limitBytes is 0 or the lines and
// their CRs come to no more than it; else each part as full as limitBytes allows, with at
// least one line. A split part's subject is cut so that it and " [n/m]" are 71 bytes at
// most (in UTF-8 between two characters).
[[nodiscard]] std::vector<PostPart> splitForPost(const std::vector<std::string>& lines,
                                                 std::string_view subject, std::size_t limitBytes,
                                                 Charset charset);

// Posts a text file as the program posts it: its storedLines in options.charset, split by
// splitBytes (0: never), each part appended and committed before the next (a text of more
// than one part commits and ends a batch the caller began, whose numbers
// Area::committedNumbers() then lists; a text of one part joins it);
// the first part not saved stops the text with its error. A text that is not valid UTF-8
// (for the UTF-8 sets) posts nothing: ErrorCode::invalidParameter (storedLines tells where).
// The result is the numbers of the parts' messages, in order (a text of one part that
// joined a batch: as post says).
[[nodiscard]] Expected<std::vector<std::int32_t>> postText(Area& area, const PostOptions& options,
                                                           std::string_view fileText,
                                                           std::size_t splitBytes = 0,
                                                           const PostSources& sources = {});

}  // namespace quillon
