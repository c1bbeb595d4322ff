// The run sequence: banner, usage, settings from the defaults, the configuration file and
// the command line, the area lookups, then one post per matching text file.
#include "driver/run.h"

#include <optional>

#include "driver/area_lookup.h"
#include "driver/config_file.h"
#include "driver/console_lines.h"
#include "driver/dir_scan.h"
#include "driver/options.h"
#include "driver/post.h"
#include "driver/post_settings.h"
#include "driver/usage.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

static_assert(exitConfigUnreadable == exitConfigFileFailed);

// Exit code of a run whose posts were all tried.
int finishedRun(const RunState& run) { return run.messageNotSaved ? exitMessageNotSaved : exitOk; }

std::optional<int> resolveAreaId(PostSettings& settings) {
    if (settings.areaId.empty()) return std::nullopt;
    switch (upperCharNational(settings.areaId.front())) {
        case 'P':
            settings.packetMode = true;
            return std::nullopt;
        case 'R':
            return lookupRemoteAccessArea(settings);
        case 'G':
            return lookupGEchoArea(settings);
        default:
            return std::nullopt;  // the factory interprets the letter
    }
}

}  // namespace

int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry) {
    return runQuillon(args, registry, PostClock::local());
}

int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry,
               const PostClock& clock) {
    initNationalCase();
    writeLine("");
    writeLine(std::string(programTitle) +
                  " - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT",
              bannerColour);
    if (args.empty()) {
        showUsage();
        return exitOk;
    }

    RunState run;
    resetSettings(run);
    prescanOptions(args, run);
    if (!run.configFileName.empty() && !readConfigFile(run.configFileName, run)) {
        return exitConfigUnreadable;
    }
    parseOptions(args, run);
    if (const std::optional<int> ended = resolveAreaId(run.settings)) return *ended;

    if (run.settings.areaId.empty()) {
        writeRunDown("No Message Area Given");
        return exitNoArea;
    }

    const PostContext context{.registry = registry, .clock = clock};
    if (run.textFileSpec.empty()) {
        postWithoutText(run, context);
        return finishedRun(run);
    }

    DirScan scan;
    scan.first(run.textFileSpec);
    if (!scan.found()) {
        writeRunDown("ERROR: could not find " + run.textFileSpec);
        return exitNoTextFile;
    }
    // Each match is a message of its own, with the base opened and closed again for each.
    for (; scan.found(); scan.next()) {
        run.currentTextFile = scan.path();  // a found path is used whole, never cut
        postTextFile(run, context);
    }
    return finishedRun(run);
}

}  // namespace quillon
