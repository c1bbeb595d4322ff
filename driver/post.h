// Composing and storing one message: the fixed sequence of MessageBase calls, the control
// lines, tear and origin lines, the console report and the erase of the text file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/message_text.h"
#include "driver/post_clock.h"
#include "driver/post_settings.h"
#include "driver/text_source.h"
#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/format_registry.h"

namespace quillon {

class MessageBase;

// The base of a run: opened by the run's first message and kept open for the messages after
// it, so that a wildcard run (or the parts of a split text) opens the area once. A message
// that was not saved closes the base, and a base that could not be opened stays closed: the
// next message opens it again, as every message once did.
//
// Made for a run (with its RunState), it commits the messages in batches where the base's
// class can (MessageBase::setBatchedCommits): a saved message waits in the pending batch, and
// its report ("Message Saved", its export markers, the erase of its text) waits with it, the
// console lines after it held back in order, until settle() commits the batch. Then each
// message is reported in its place, or, when the commit failed, reported not saved. The
// base's lock is held while a batch is pending, so a batch is settled once it is
// batchWindow old or holds maxBatchMessages, before a message that does not join one (a
// large text, the parts of a split text), before a text is opened or read (the run reads
// the texts of a batch ahead: ReadAheadText), and when the base is closed. Without a
// RunState, or for a class without batches, every message is committed by its own
// writeMessage.
class RunArea final {
  public:
    // How long a pending batch may keep the base locked before the next message settles it,
    // and how many messages it holds at most (a *.MSG or packet batch keeps a work file open
    // for each).
    static constexpr std::chrono::milliseconds batchWindow{25};
    static constexpr std::size_t maxBatchMessages = 256;
    // The largest text that joins a pending batch: one read ahead whole, so that its post
    // reads nothing while the lock is held.
    static constexpr std::uint64_t batchTextLimit = TextSource::headBytes;

    RunArea() = default;
    explicit RunArea(RunState& run) : run(&run) {}
    RunArea(const RunArea&) = delete;
    RunArea& operator=(const RunArea&) = delete;
    ~RunArea() { close(); }

    // The open base of the area, opened first when it is not; null when the open failed
    // (failure says why).
    MessageBase* open(const AreaId& areaId, BaseFailure& failure);
    // Settles the pending batch, then closes the base (nothing when it is not open).
    void close();

    // Whether the open base commits in batches.
    bool batching() const { return batchOn; }
    // Takes the message that writeMessage has just stored into the pending batch, its
    // success line and message number for the report. False when the base does not batch:
    // the caller reports the message at once.
    bool holdSaved(std::string savedLine, std::int32_t msgNum);
    // The text file is erased once its batch is saved and synced, when the message last held
    // is the text's (the run's current text file). False when it is not: the caller erases
    // it itself.
    bool eraseWhenSaved(std::string textFile);
    // Settles when the pending batch is batchWindow old or full.
    void settleWhenDue();
    // Whether a message whose writeMessage failed for error (the system's error where the
    // format noted one) is tried once more after the
    // pending batch is settled: out of descriptors (each message of a *.MSG or packet
    // batch keeps its file open until the commit) while a batch is pending. Its failure is
    // not reported then.
    bool retriesAfterSettle(ErrorCode error) const;
    // Commits the pending batch and reports its messages (above). False when the commit or
    // the sync before an erase failed; run.messageNotSaved is set then. True with nothing
    // pending.
    bool settle();

  private:
    struct Pending {
        std::size_t place = 0;  // of its report among the held console lines
        std::string savedLine;
        std::int32_t msgNum = 0;
        std::string textFile;   // the run's text file it was made of
        std::string eraseFile;  // empty: kept
    };
    AreaHandle handle;
    RunState* run = nullptr;
    bool batchOn = false;
    std::vector<Pending> pending;
    std::chrono::steady_clock::time_point batchStart;
};

// What a post needs besides the run's settings. Without an area, every message opens and
// closes the base itself.
struct PostContext {
    const FormatRegistry& registry;
    const PostClock& clock;
    RunArea* area = nullptr;
};

// A text file opened and its first block read (TextSource::headBytes) before its post, while
// no batch keeps the base locked: a read that waits (a file system that stalls) then holds
// no other writer back. A text that ends within that block is kept whole in memory and its
// file closed; its post reads nothing more.
class ReadAheadText final {
  public:
    explicit ReadAheadText(std::string textFile);
    const std::string& file() const { return name; }
    // Whether its post reads nothing more: the text is kept whole, or its open failed (else
    // the post reads on, after settling the batch).
    bool whole() const { return kept || opened != ErrorCode::none; }
    ErrorCode openError() const { return opened; }
    TextSource& source() { return *text; }

  private:
    std::string name;
    std::unique_ptr<TextSource> text;
    ErrorCode opened = ErrorCode::none;
    bool kept = false;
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
// The same with the text read ahead (its file is run.currentTextFile).
bool postTextFile(RunState& run, const PostContext& context, ReadAheadText& text);

// The end of a run's writing: closes the run's area and syncs what the run's messages left
// pending. A failed sync is reported on the console and sets run.messageNotSaved (the
// messages are in the base, but a power cut could still take them). True when it all went.
bool finishRunSyncs(RunState& run, const PostContext& context);

// Posts one message without text (nothing is erased).
bool postWithoutText(RunState& run, const PostContext& context);

// The area description of the success line, in the words of the area's format
// (FormatEntry::areaLabel; empty for a format without them); a packet area names its area
// tag.
std::string describeArea(const AreaId& area, std::string_view areaTag);

// The clock-made message-identifier serial: packed date/time OR tick count, raised to one
// more than the previous clock-made serial of the run when it is not greater, so that a run
// never repeats one. Stores the serial as the run's last one.
std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks);

// The most serials one reservation takes from the serial file.
constexpr std::uint32_t maxSerialBlock = 1024;

// The serial of the next MSGID: from the run's reserved serials, else from a new reservation
// of the serial file while it serves (run.serialsWanted of them, at most maxSerialBlock; the
// default place's directories made when the file cannot be opened there), else random
// (clock.randomBits; unique within the run) or, for a clock without them, from the clock
// (nextMsgIdSerial). The first failure of the file is reported on the console once, and the
// run goes on without the file.
std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock);

// Drives base (open, in an AreaHandle) through one message from beginNewMessage to
// writeMessage; text is null for a post without text. A part of a split text gets
// " [n/m]" after its subject. Writes the result line and returns writeMessage's result; a
// saved message that the area holds in its pending batch (RunArea::holdSaved) is reported
// when the batch is settled instead.
ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text,
                             RunArea* area = nullptr);

}  // namespace quillon
