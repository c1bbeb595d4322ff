// One message written to a MessageBase in the fixed order of the posting sequence: the order
// the program has always used, which Area::append and the program's posts share.
// Internal to the library and the driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quillon/message.h>

#include "msgbase/message_base.h"

namespace quillon {

// The packet header fields a post sets on a format that writes packets.
struct PacketFields {
    std::string password;
    std::optional<FidoAddress> from;  // the header's own addresses, when either is set
    std::optional<FidoAddress> to;  // (the message's address stands in for the one not set)
};

// Hands each line (without its CR) to the sink in order; false when they could not all be
// had, and nothing more is written.
using LineSink = std::function<void(std::string_view)>;
using LineFeed = std::function<bool(const LineSink&)>;

struct MessageWrite {
    MailType mailType = MailType::local;  // when the message has none
    const PacketFields* packet = nullptr;  // a packet format's header; null: none set
    // Formats that write INTL/FMPT/TOPT from the addresses: the message's own ones are left
    // out.
    bool skipAddressingLines = false;
    // The text's lines ahead of the message's own text, read as they are written (the
    // program's text file); null: none.
    const LineFeed* body = nullptr;
    // The date and time (MM-DD-YY, HH:MM:SS) of a message without a written time, read at
    // the step that sets them.
    std::function<std::pair<std::string, std::string>()> dateAndTime;
};

// The engine's MM-DD-YY and HH:MM:SS of a local time.
std::pair<std::string, std::string> engineDateAndTime(std::chrono::local_seconds when);

// From beginNewMessage up to writeMessage, which is the caller's: names and subject, the
// packet header, a leading AREA line, the addresses, the other control lines, the body, the
// attributes and date, the mail type, then the message's text. False when the body feed
// failed; the base then holds a message that is never written.
bool stageMessage(MessageBase& base, const Message& message, const MessageWrite& how);

}  // namespace quillon
