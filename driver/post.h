// Composing and storing one message: the fixed sequence of MessageBase calls, the control
// lines, tear and origin lines, the console report and the erase of the text file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/message_text.h"
#include "driver/post_clock.h"
#include "driver/post_settings.h"
#include "msgbase/area_handle.h"
#include "msgbase/format_registry.h"

namespace quillon {

class MessageBase;

// The base of a run: opened by the run's first message and kept open for the messages after
// it, so that a wildcard run (or the parts of a split text) opens the area once. Each message
// is still a round of its own on the open base (beginNewMessage ... writeMessage), and the
// format takes its lock for that one message and reads again under it what other programs
// changed since. A message that was not saved closes the base, and a base that could not be
// opened stays closed: the next message opens it again, as every message once did.
class RunArea final {
  public:
    RunArea() = default;
    RunArea(const RunArea&) = delete;
    RunArea& operator=(const RunArea&) = delete;
    ~RunArea() { close(); }

    // The open base of the area, opened first when it is not; null when the open failed
    // (failure says why).
    MessageBase* open(const FormatRegistry& registry, std::string_view areaId,
                      BaseFailure& failure);
    // Closes the base (nothing when it is not open).
    void close();

  private:
    AreaHandle handle;
};

// What a post needs besides the run's settings. Without an area, every message opens and
// closes the base itself.
struct PostContext {
    const FormatRegistry& registry;
    const PostClock& clock;
    RunArea* area = nullptr;
};

// Posts one message whose text is the file run.currentTextFile ("-": standard input): reads
// the text once to check it for the run's character set and to find its parts when it is
// larger than the split size (each part a message of its own), then writes each part into
// the run's area (opened when it is not open yet), its lines handed over as they are read
// again and converted, adds the export markers, and erases the file when asked and every
// part was saved (standard input never): after the deferred syncs have been made
// (flushPendingSyncs), so that no power cut loses both the message and its text. Memory
// stays at a fixed buffer whatever the text's size. Every outcome is reported on the
// console, an exception that escapes the post (memory run out) as a message not saved; a
// message not saved sets run.messageNotSaved. Returns true when all was saved.
bool postTextFile(RunState& run, const PostContext& context);

// The end of a run's writing: closes the run's area and syncs what the run's messages left
// pending. A failed sync is reported on the console and sets run.messageNotSaved (the
// messages are in the base, but a power cut could still take them). True when it all went.
bool finishRunSyncs(RunState& run, const PostContext& context);

// Posts one message without text (nothing is erased).
bool postWithoutText(RunState& run, const PostContext& context);

// The area description of the success line; empty for a letter it does not know.
std::string describeArea(std::string_view areaId, std::string_view areaTag);

// The clock-made message-identifier serial: packed date/time OR tick count, raised to one
// more than the previous clock-made serial of the run when it is not greater, so that a run
// never repeats one. Stores the serial as the run's last one.
std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks);

// The most serials one reservation takes from the serial file.
constexpr std::uint32_t maxSerialBlock = 64;

// The serial of the next MSGID: from the run's reserved serials, else from a new reservation
// of the serial file while it serves (run.serialsWanted of them, at most maxSerialBlock; the
// default place's directories made when the file cannot be opened there), else from the
// clock (nextMsgIdSerial). The first failure of the file is reported on the console once, and
// the run goes on with the clock.
std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock);

// Drives base (open, in an AreaHandle) through one message from beginNewMessage to
// writeMessage; text is null for a post without text. A part of a split text gets
// " [n/m]" after its subject. Writes the result line and returns writeMessage's result.
ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text);

}  // namespace quillon
