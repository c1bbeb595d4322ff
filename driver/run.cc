// The run sequence: banner, usage, settings from the defaults, the configuration file and
// the command line, the area lookups, then one post per matching text file.
#include "driver/run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "driver/address_check.h"
#include "driver/area_lookup.h"
#include "driver/config_file.h"
#include "driver/console_lines.h"
#include "driver/dir_scan.h"
#include "driver/failure_reasons.h"
#include "driver/lock_wait_setting.h"
#include "driver/message_text.h"
#include "driver/msgid_serials.h"
#include "driver/options.h"
#include "driver/post.h"
#include "driver/post_settings.h"
#include "driver/run_tally.h"
#include "driver/usage.h"
#include "platform/file_system.h"
#include "support/letter_case.h"
#include "support/shared_serials.h"
#include "support/sync_policy.h"

namespace quillon {

namespace {

static_assert(exitConfigUnreadable == exitConfigFileFailed);

// The closing lines of a run of more than one text: "■ N of M messages saved", then
// "■ Not saved: <text>" for each text not saved, in run order. All saved, they are status
// lines; else failure lines (on standard error when quiet). Nothing for one text or none.
void writeRunTally(const RunTally& tally) {
    if (tally.texts() < 2) return;
    const std::string line =
        std::to_string(tally.saved()) + " of " + std::to_string(tally.texts()) + " messages saved";
    const std::vector<std::string> missing = tally.notSavedTexts();
    if (missing.empty()) {
        writeStatusLine(line);
        return;
    }
    writeFailureStatusLine(line, normalColour);
    for (const std::string& text : missing) {
        writeFailureStatusLine("Not saved: " + shownName(text), normalColour);
    }
}

// Exit code of a run whose posts were all tried: the run's base closed and its messages on
// stable storage first, so that 0 means every message would survive a power cut. A run of
// more than one text says how many of them were saved, after those syncs.
int finishedRun(RunState& run, const PostContext& context) {
    (void)finishRunSyncs(run, context);
    writeRunTally(run.tally);
    return run.messageNotSaved ? exitMessageNotSaved : exitOk;
}

// For the length of a run the last sync of each message is left to the run's end (or to the
// erase of a text file): one sync per file of the base instead of one per message.
class DeferredFinalSyncs final {
  public:
    DeferredFinalSyncs() { setFinalSyncsDeferred(true); }
    DeferredFinalSyncs(const DeferredFinalSyncs&) = delete;
    DeferredFinalSyncs& operator=(const DeferredFinalSyncs&) = delete;
    // A run that ended without finishedRun left nothing pending; this only puts the switch
    // back for the next run of the process.
    ~DeferredFinalSyncs() {
        (void)flushPendingSyncs();
        setFinalSyncsDeferred(false);
    }
};

// R and G are no formats: they look the area up in another program's area file. Every
// other letter is the registry's.
std::optional<int> resolveAreaId(PostSettings& settings, const FormatRegistry& registry) {
    if (settings.areaId.empty()) return std::nullopt;
    switch (upperCharNational(settings.areaId.front())) {
        case 'R':
            return lookupRemoteAccessArea(settings);
        case 'G':
            return lookupGEchoArea(settings);
        default: {
            const FormatEntry* format = registry.find(settings.areaId.front());
            settings.packetMode = format != nullptr && format->writesPackets;
            return std::nullopt;
        }
    }
}

// Help and version requests are whole arguments of their own, so "/?" is never an option
// letter and "-h" never a value.
bool asksForHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?") return true;
    }
    return false;
}

bool asksForVersion(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--version") return true;
    }
    return false;
}

// Releases the held console lines when the settings are complete, or however the run ends
// before, with the quiet mode and log file the settings had by then.
class ConsoleRelease final {
  public:
    explicit ConsoleRelease(const RunState& run) : run(run) { holdConsoleLines(); }
    ConsoleRelease(const ConsoleRelease&) = delete;
    ConsoleRelease& operator=(const ConsoleRelease&) = delete;
    ~ConsoleRelease() { releaseConsoleLines({.quiet = run.quiet, .logFile = run.logFile}); }

  private:
    const RunState& run;
};

bool blockMissing(const RunState& run) {
    return !run.blockName.empty() && !run.configFileName.empty() && !run.blockFound;
}

// "block NAME was not found in configuration file F" and the blocks it has instead.
std::string missingBlockText(const RunState& run) {
    std::string text =
        "block " + run.blockName + " was not found in configuration file " + run.configFileName;
    if (run.blockNames.empty()) return text + "; the file has no AREA_BLOCK";
    text += run.blockNames.size() == 1 ? "; the file has block " : "; the file has blocks ";
    for (std::size_t i = 0; i < run.blockNames.size(); ++i) {
        text += (i == 0 ? "" : ", ") + run.blockNames[i];
    }
    return text;
}

// Why no area identifier came from anywhere.
std::string noAreaReason(const RunState& run) {
    if (blockMissing(run)) return missingBlockText(run);
    if (!run.blockName.empty() && run.configFileName.empty()) {
        return "/B" + run.blockName + " names a block, but no configuration file was given (/C)";
    }
    return "give the area with /A<message area id> or an AREA_ID line";
}

// Why a text-file pattern matched nothing: an unmapped drive, a missing directory, or no
// name of the directory that matches.
std::string noTextFileReason(const std::string& pattern) {
    if (std::optional<std::string> drive = unmappedDrive(pattern)) return *drive;
    const std::size_t cut = pattern.find_last_of("/\\");
    const std::string directory =
        cut == std::string::npos ? "." : pattern.substr(0, cut == 0 ? 1 : cut);
    const std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    const Result<platform::FileInfo> info = platform::queryFile(directory);
    if (!info || (info->attributes & platform::attr::directory) == 0) {
        return describeFileError(directory, ErrorCode::pathNotFound);
    }
    return "no file in directory " + directory + " matches " + name;
}

// A match of the wildcard with its text read ahead.
struct ReadAhead {
    ReadAheadText text;
    std::uint32_t serialsWanted = 1;
};

// The texts of the next batch: the one carried over (see below), then more from the scan
// on, as many as a batch holds (bases that commit every message read theirs ahead the same
// way). A text not kept whole in memory is read on by its post, which settles the batch
// first: such a text begins a group and the texts after it join its batch; found later in a
// group, it is carried over to begin the next. So at most two texts are open at a time.
std::vector<ReadAhead> readAhead(DirScan& scan, std::optional<ReadAhead>& carried,
                                 std::size_t limit) {
    std::vector<ReadAhead> group;
    if (carried) {
        group.push_back(std::move(*carried));
        carried.reset();
    }
    while (scan.found() && group.size() < limit) {
        const auto wanted =
            static_cast<std::uint32_t>(std::min<std::size_t>(scan.remaining(), maxSerialBlock));
        // A found path is used whole, never cut.
        ReadAhead next{.text = ReadAheadText(scan.path()), .serialsWanted = wanted};
        scan.next();
        if (!group.empty() && !next.text.whole()) {
            carried = std::move(next);
            break;
        }
        group.push_back(std::move(next));
    }
    return group;
}

// An address that does not parse completely would be stored wrapped or as 0 (2:99999/1 as
// 2:34463/1, 2-250-1 as 2:250/0): no message is saved, and the text stays.
bool refusedForAddresses(const RunState& run) {
    const std::vector<std::string> faults = addressFaults(run);
    if (faults.empty()) return false;
    writeFailureStatusLine("ERROR: invalid address; message not saved", errorColour);
    for (const std::string& fault : faults) writeReason(fault);
    return true;
}

}  // namespace

int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry) {
    return runQuillon(args, registry, PostClock::local());
}

int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry,
               const PostClock& clock) {
    initNationalCase();
    resetConsole();
    if (asksForVersion(args) && !asksForHelp(args)) {
        writeLine(std::string(programTitle));
        return exitOk;
    }
    RunState run;
    resetSettings(run);
    const bool usage = args.empty() || asksForHelp(args);
    std::optional<ConsoleRelease> release;
    if (!usage) release.emplace(run);  // a usage screen is never quiet
    writeLine("");
    writeLine(std::string(programTitle) +
                  " - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT",
              bannerColour);
    if (usage) {
        // Asked for in so many words, the screen is written at once, without a key wait.
        showUsage(args.empty(), registry);
        return exitOk;
    }

    prescanOptions(args, run);
    // The environment gives the lock wait's default; the configuration file may override it.
    applyLockWaitFromEnvironment(run.settings);
    if (!run.configFileName.empty() && !readConfigFile(run.configFileName, run)) {
        return exitConfigUnreadable;
    }
    parseOptions(args, run);
    // With the area given elsewhere the run goes on, without the block's settings.
    if (blockMissing(run) && !run.settings.areaId.empty()) {
        writeWarning(missingBlockText(run) + "; its settings are not used");
    }
    // Quiet mode and log file are known now: the held lines go out, and every later line as
    // it comes (a long wildcard run shows its progress).
    release.reset();
    if (const std::optional<int> ended = resolveAreaId(run.settings, registry)) return *ended;

    if (run.settings.areaId.empty()) {
        writeRunDown("No Message Area Given", noAreaReason(run), DownLine::runSequence);
        return exitNoArea;
    }
    run.area = AreaId::parse(registry, run.settings.areaId);
    if (run.settings.mailType == MailType::net && !run.destinationGiven) {
        writeWarning("a netmail (/YN) without a destination address: give it with /D or "
                     "TO_ADDRESS");
    }
    if (refusedForAddresses(run)) return exitMessageNotSaved;

    // Packet names past a minute's time names are serials of the serial file too, so that
    // two runs into one directory never meet (formats/pkt/packet_name.h). It serves until
    // the area's last commit.
    const SharedSerialScope packetNameSerials([&run, &clock](std::uint32_t count) {
        if (run.serialFile.empty() || run.serialFileFailed || !clock.storedSerial) {
            return Result<SerialBlock>(ErrorCode::fileNotFound);
        }
        return clock.storedSerial(run.serialFile, count);
    });
    RunArea area(run);
    const DeferredFinalSyncs deferred;
    const PostContext context{.registry = registry, .clock = clock, .area = &area};
    if (run.textFileSpec.empty()) {
        postWithoutText(run, context);
        return finishedRun(run, context);
    }

    if (run.textFileSpec == standardInputName) {
        run.currentTextFile = run.textFileSpec;
        postTextFile(run, context);
        return finishedRun(run, context);
    }

    DirScan scan;
    scan.first(run.textFileSpec);
    if (!scan.found()) {
        writeRunDown("ERROR: could not find " + run.textFileSpec,
                     noTextFileReason(run.textFileSpec), DownLine::runSequence);
        return exitNoTextFile;
    }
    // Each match is a message of its own, all of them into the base opened once. The texts
    // of a batch are read before the first of them is written, with no batch pending: the
    // base's lock is held for writes only, never while a text read waits.
    std::optional<ReadAhead> carried;
    while (scan.found() || carried) {
        (void)area.settle();
        std::vector<ReadAhead> group = readAhead(scan, carried, area.batchLimit());
        for (ReadAhead& next : group) {
            run.currentTextFile = next.text.file();
            run.serialsWanted = next.serialsWanted;
            postTextFile(run, context, next.text);
        }
    }
    return finishedRun(run, context);
}

}  // namespace quillon
