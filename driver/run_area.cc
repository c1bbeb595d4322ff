// The run's base and its pending batch.
#include "driver/run_area.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "driver/console_lines.h"
#include "driver/export_markers.h"
#include "driver/failure_reasons.h"
#include "driver/save_failure.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "platform/process_limits.h"
#include "support/files_by_name.h"
#include "support/sync_policy.h"

namespace quillon {

// Limit and window keep their initial values unless the area's format takes no lock for a batch;
// only then may a batch grow larger and wait longer.
RunArea::RunArea(RunState& run) : run(&run) {
    if (!run.area || !run.area->format().batchLocksNothing) return;
    std::size_t descriptors = maxLockFreeBatchMessages;
    if (const std::optional<std::uint64_t> open = platform::openFileLimit()) {
        // The comparison comes before the subtraction because the values are unsigned: a limit at
        // or below the reserve would wrap to a huge number. It counts as 0 instead, and the
        // maximum below still grants maxBatchMessages. With no known limit,
        // maxLockFreeBatchMessages applies.
        descriptors = *open > descriptorReserve
                          ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                *open - descriptorReserve, maxLockFreeBatchMessages))
                          : 0;
    }
    limit = std::max(maxBatchMessages, descriptors);
    window = lockFreeBatchWindow;
}

// Setting messageNotSaved makes finishedRun return exitMessageNotSaved even though the commits
// themselves succeeded.
void reportFailedSync(RunState& run, ErrorCode e) {
    writeFailureStatusLine("Error writing saved messages to disk", normalColour);
    writeReason("the sync of the message base failed (" + dosErrorText(e) +
                "): a power cut could still lose messages reported saved; text files are kept");
    run.messageNotSaved = true;
}

// The base is opened once; later calls return the same one without looking at areaId. The pointer
// belongs to handle and is dead after close or a settle whose commit failed.
MessageBase* RunArea::open(const AreaId& areaId, BaseFailure& failure, const LockWait& wait) {
    if (handle.isEmpty()) {
        if (!openArea(handle, areaId, BaseAccess::readWrite, &failure, wait)) return nullptr;
        // Batching needs both a run to report to and a base that accepts it; otherwise holdSaved
        // declines every message.
        batchOn = run != nullptr && handle.get().setBatchedCommits(true);
    }
    return &handle.get();
}

void RunArea::close() {
    if (handle.isEmpty()) return;
    (void)settle();
    // The handle is tested again because a settle with a failed commit has already closed it.
    if (!handle.isEmpty()) (void)closeArea(handle);
    batchOn = false;
}

// False means that nothing was held and batching is off, so the message's result is not reported
// by settle.
bool RunArea::holdSaved(std::string savedLine, std::int32_t msgNum) {
    if (!batchOn) return false;
    if (pending.empty()) {
        holdBatchLines();
        batchStart = std::chrono::steady_clock::now();
    }
    // Each held message makes exactly one mark, in the order of pending, since settle uses the
    // mark's place as an index into the batch.
    Pending message{.place = markBatchResult(),
                    .savedLine = std::move(savedLine),
                    .msgNum = msgNum,
                    .textFile = run->currentTextFile};
    pending.push_back(std::move(message));
    return true;
}

// The erase is tied to the newest held message, and only if that came from the current text; false
// leaves the file to the caller.
bool RunArea::eraseWhenSaved(std::string textFile) {
    if (pending.empty() || pending.back().textFile != run->currentTextFile) return false;
    pending.back().eraseFile = std::move(textFile);
    return true;
}

// Pending messages are required, so once a settle has emptied the batch the same error no longer
// asks for a retry.
bool RunArea::retriesAfterSettle(ErrorCode error) const {
    return error == ErrorCode::tooManyOpenFiles && batchOn && !pending.empty();
}

void RunArea::settleWhenDue() {
    if (pending.empty()) return;
    // The age counts from the first message of the batch, so a steady trickle of messages cannot
    // put off the commit.
    if (pending.size() >= limit || std::chrono::steady_clock::now() - batchStart >= window) {
        (void)settle();
    }
}

// True means that the batch was committed and no flush made here failed; an empty batch counts as
// true.
bool RunArea::settle() {
    if (pending.empty()) return true;
    std::vector<Pending> batch;
    batch.swap(pending);
    MessageBase& base = handle.get();
    // As in guardedPost: an exception out of the commit is a batch not saved (the base
    // undoes the pending batch when it closes below).
    ErrorCode committed = ErrorCode::none;
    std::string why;
    try {
        committed = base.commitBatch();
        // The reason is built now, while the base that holds the failure is still open.
        if (committed != ErrorCode::none)
            why = saveFailureReason(run->settings.areaId, base.lastFailure(), committed, {});
    } catch (const std::bad_alloc&) {
        committed = ErrorCode::notEnoughMemory;
        why = "out of memory";
    } catch (const std::exception& e) {
        committed = ErrorCode::generalFailure;
        why = std::string("unexpected error: ") + e.what();
    }
    // Where the batch takes no lock (*.MSG) a number may have moved at the commit.
    std::vector<std::int32_t> given;
    if (committed == ErrorCode::none) given = base.committedNumbers();
    // If messages held as 12 and 13 were committed as 13 and 14, the export markers below get 13
    // and 14. When the counts differ, the numbers from holdSaved stand.
    if (given.size() == batch.size()) {
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].msgNum = given[i];
    }
    for (const Pending& message : batch) {
        if (committed == ErrorCode::none) {
            run->tally.committed(message.textFile);
        } else {
            run->tally.notSaved(message.textFile);
        }
    }
    bool synced = false;
    ErrorCode flushed = ErrorCode::none;
    // The callback runs for each mark, so every message's result appears at its place among the
    // held lines.
    releaseBatchLines([&](std::size_t place) {
        const Pending& message = batch[place];
        if (committed != ErrorCode::none) {
            writeFailureStatusLine("Error saving message", normalColour);
            writeReason(why);
            return;
        }
        writeStatusLine(message.savedLine);
        appendExportMarkers(run->settings, *run->area, message.msgNum);
        if (message.eraseFile.empty()) return;
        // A text goes only once its message is on stable storage. A failed flush is reported
        // for every text kept, as a run that commits each message reports it.
        if (!synced) {
            // One flush serves the whole batch: with three texts to erase, the first triggers it
            // and the other two reuse its result. A batch with no text to erase leaves its syncs
            // pending.
            flushed = flushPendingSyncs();
            run->tally.flushed(flushed);
            synced = true;
        }
        if (flushed != ErrorCode::none) {
            reportFailedSync(*run, flushed);
            return;
        }
        if (eraseFile(message.eraseFile)) writeStatusLine("Erasing " + message.eraseFile);
    });
    if (committed != ErrorCode::none) {
        run->messageNotSaved = true;
        // As after any message not saved: the next one starts from a fresh open.
        (void)closeArea(handle);
        batchOn = false;
        return false;
    }
    // After a failed flush the base stays open and batching goes on, unlike after a failed commit.
    return flushed == ErrorCode::none;
}

}  // namespace quillon
