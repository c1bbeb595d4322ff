// RunArea: the base of a run, kept open across its messages, and the batch of saved messages
// waiting for one commit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/post_settings.h"
#include "driver/text_source.h"
#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/base_failure.h"
#include "support/lock_wait.h"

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
// batchWindow old or holds maxBatchMessages (for a format whose batch locks nothing: the
// lock-free window and batchLimit()), before a message that does not join one (a
// large text, the parts of a split text), before a text is opened or read (the run reads
// the texts of a batch ahead: ReadAheadText), and when the base is closed. Without a
// RunState, or for a class without batches, every message is committed by its own
// writeMessage.
class RunArea final {
  public:
    // How long a pending batch may keep the base locked before the next message settles it,
    // and how many messages it holds at most.
    static constexpr std::chrono::milliseconds batchWindow{25};
    static constexpr std::size_t maxBatchMessages = 256;
    // The same for a format whose batch locks nothing (FormatEntry::batchLocksNothing: *.MSG,
    // packets), whose every message keeps its file open until the commit: at most this many
    // messages, fewer when the process's descriptor limit leaves less than that beside the
    // descriptorReserve it keeps for everything else (but never fewer than
    // maxBatchMessages: below that a create out of descriptors settles the batch and is
    // tried again, see retriesAfterSettle), and at most this old. Fewer batches are fewer
    // barriers (a syncfs each), which wait for every program's unwritten data.
    static constexpr std::chrono::milliseconds lockFreeBatchWindow{1000};
    static constexpr std::size_t maxLockFreeBatchMessages = 1024;
    static constexpr std::size_t descriptorReserve = 64;
    // The largest text that joins a pending batch: one read ahead whole, so that its post
    // reads nothing while the lock is held.
    static constexpr std::uint64_t batchTextLimit = TextSource::headBytes;

    RunArea() = default;
    explicit RunArea(RunState& run);
    RunArea(const RunArea&) = delete;
    RunArea& operator=(const RunArea&) = delete;
    ~RunArea() { close(); }

    // The open base of the area, opened first (with the lock wait) when it is not; null when
    // the open failed (failure says why).
    MessageBase* open(const AreaId& areaId, BaseFailure& failure, const LockWait& wait = {});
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
    // The most messages a batch of the run's area holds (and so the most texts a run reads
    // ahead for one): maxBatchMessages, or for a format whose batch locks nothing as many as
    // its descriptors allow (above).
    std::size_t batchLimit() const { return limit; }
    // Settles when the pending batch is full or its window old (batchWindow, or
    // lockFreeBatchWindow).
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
        std::string savedLine{};
        std::int32_t msgNum = 0;  // as writeMessage gave it, then as the commit did
        std::string textFile{};   // the run's text file it was made of
        std::string eraseFile{};  // empty: kept
    };
    AreaHandle handle;
    RunState* run = nullptr;
    bool batchOn = false;
    std::size_t limit = maxBatchMessages;
    std::chrono::milliseconds window = batchWindow;
    std::vector<Pending> pending;
    std::chrono::steady_clock::time_point batchStart;
};

// The messages saved so far reach stable storage; a failure is reported and counts as a
// message not saved.
void reportFailedSync(RunState& run, ErrorCode e);

}  // namespace quillon
