// Taking MSGID serials: the run's reserved block, the serial file, the random source, the
// clock.
#include "driver/msgid_serials.h"

#include <quillon/error.h>

#include <algorithm>
#include <string>
#include <utility>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "platform/access_check.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "support/parent_directories.h"
#include "support/serial_store.h"

namespace quillon {

std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks) {
    std::uint32_t serial = packed | ticks;
    if (run.lastSerial && serial <= *run.lastSerial) serial = *run.lastSerial + 1;
    run.lastSerial = serial;
    return serial;
}

namespace {

bool takenFromFile(const RunState& run, std::uint32_t serial) {
    return std::any_of(run.fileSerialBlocks.begin(), run.fileSerialBlocks.end(),
                       [serial](const std::pair<std::uint32_t, std::uint32_t>& block) {
                           return serial - block.first < block.second;
                       });
}

// A serial of the random source that the run has not handed out (nor 0). Runs that cannot
// use the serial file meet each other's serials only by chance, one in 2^32 per pair.
std::uint32_t randomMsgIdSerial(RunState& run, const PostClock& clock) {
    for (;;) {
        const std::uint32_t serial = clock.randomBits();
        if (serial == 0 || takenFromFile(run, serial)) continue;
        if (run.randomSerials.insert(serial).second) return serial;
    }
}

// Why the serial file cannot be used, with its host path and the system's words when a
// system call failed (cause, 0 when unknown).
std::string serialFileProblem(const std::string& file, ErrorCode why, int cause) {
    if (why == serialFileNotOurs) {
        return "it holds something other than a serial (DOS error " +
               std::to_string(toNumber(why)) + ")";
    }
    if (file.empty()) return dosErrorText(why, cause);
    // A refusal that no system call made and no permission explains: the open turned the
    // name down itself, as it does for what is not an ordinary file and for a symbolic link.
    if (why == ErrorCode::accessDenied && cause == 0 && !unmappedDrive(file) &&
        !platform::findAccessProblem(file).any()) {
        const Result<std::string> host = platform::hostPath(file);
        return std::string(errorWords(why)) + ": " + (host ? *host : file) +
               " is not an ordinary file, or is a symbolic link (DOS error " +
               std::to_string(toNumber(why)) + ")";
    }
    return describeFileError(file, why, cause);
}

}  // namespace

std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock) {
    if (run.reservedSerials > 0) {
        --run.reservedSerials;
        return run.nextReservedSerial++;
    }
    if (clock.storedSerial && !run.serialFileFailed) {
        ErrorCode why = ErrorCode::fileNotFound;  // no place for the file at all
        int cause = 0;
        if (!run.serialFile.empty()) {
            const std::uint32_t wanted =
                std::clamp<std::uint32_t>(run.serialsWanted, 1, maxSerialBlock);
            Result<SerialBlock> stored = clock.storedSerial(run.serialFile, wanted);
            // The default place's directories are made only when the file is not there.
            if (!stored && run.serialFileIsDefault &&
                (stored.error() == ErrorCode::pathNotFound ||
                 stored.error() == ErrorCode::fileNotFound) &&
                makeParentDirectories(run.serialFile) == ErrorCode::none) {
                stored = clock.storedSerial(run.serialFile, wanted);
            }
            if (stored) {
                run.fileSerialBlocks.emplace_back(stored->first, stored->count);
                run.nextReservedSerial = stored->first + 1;
                run.reservedSerials = stored->count - 1;
                return stored->first;
            }
            why = stored.error();
            cause = platform::systemCauseOf(why);
        }
        run.serialFileFailed = true;
        writeWarning("MSGID serial file " +
                     (run.serialFile.empty() ? std::string("(no place)") : run.serialFile) +
                     " cannot be used: " + serialFileProblem(run.serialFile, why, cause) +
                     (clock.randomBits ? "; serials are random" : "; serials come from the clock"));
    }
    if (clock.randomBits) return randomMsgIdSerial(run, clock);
    return nextMsgIdSerial(run, clock.nowPacked(), clock.tickCount());
}

}  // namespace quillon
