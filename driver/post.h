// Composing and storing one message: the fixed sequence of MessageBase calls, the control
// lines, tear and origin lines, the console report and the erase of the text file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/message_text.h"
#include "driver/post_clock.h"
#include "driver/post_settings.h"
#include "msgbase/format_registry.h"

namespace quillon {

class MessageBase;

// What a post needs besides the run's settings.
struct PostContext {
    const FormatRegistry& registry;
    const PostClock& clock;
};

// Posts one message whose text is the file run.currentTextFile ("-": standard input): reads
// the text whole, checks and converts it for the run's character set, splits it into parts
// when it is larger than the split size (each part a message of its own), opens the area,
// writes the message, closes it, adds the export markers, and erases the file when asked
// and every part was saved (standard input never). Every outcome is reported on the
// console; a message not saved sets run.messageNotSaved. Returns true when all was saved.
bool postTextFile(RunState& run, const PostContext& context);

// Posts one message without text (nothing is erased).
bool postWithoutText(RunState& run, const PostContext& context);

// The area description of the success line; empty for a letter it does not know.
std::string describeArea(std::string_view areaId, std::string_view areaTag);

// The clock-made message-identifier serial: packed date/time OR tick count, raised to one
// more than the previous clock-made serial of the run when it is not greater, so that a run
// never repeats one. Stores the serial as the run's last one.
std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks);

// The serial of the next MSGID: from the serial file while it serves (its directory made
// first when it is the default place), else from the clock (nextMsgIdSerial). The first
// failure of the file is reported on the console once, and the run goes on with the clock.
std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock);

// Drives base (open, in an AreaHandle) through one message from beginNewMessage to
// writeMessage; text is null for a post without text. A part of a split text gets
// " [n/m]" after its subject. Writes the result line and returns writeMessage's result.
ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text);

}  // namespace quillon
