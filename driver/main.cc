// The quillon program: posts messages into message bases.
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console_lines.h"
#include "driver/run.h"
#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "support/sync_policy.h"

namespace {

// The last line of a run that an exception ended outside any post (each post catches its
// own): a clear line and the exit code of a message not saved, never an abort.
int thrownRun(std::string_view why) {
    try {
        quillon::writeFailureStatusLine("ERROR: " + std::string(why) + "; message not saved");
        quillon::writeDownLine();
    } catch (...) {  // the console itself out of memory: the exit code still tells
    }
    return quillon::exitMessageNotSaved;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a closed standard descriptor must not become a base file's number.
    if (!quillon::platform::fillClosedStandardDescriptors()) return quillon::exitMessageNotSaved;
    quillon::platform::ignoreFileSizeLimitSignal();  // a write past ulimit -f fails, not the run
    try {
        // QUILLON_UNSAFE_NO_SYNC=1 gives up the promise that a message reported saved
        // survives a power cut, for bulk loads that can be repeated; any other value keeps
        // every sync.
        if (quillon::platform::environmentVariable("QUILLON_UNSAFE_NO_SYNC") == "1") {
            quillon::setSyncPolicy(quillon::SyncPolicy::unsafeNoSync);
        }
        quillon::FormatRegistry registry;
        // A letter taken twice is a build fault; every format that did register still works.
        (void)quillon::registerAllFormats(registry);
        const std::vector<std::string> args(argv + 1, argv + argc);
        return quillon::runQuillon(args, registry);
    } catch (const std::bad_alloc&) {
        return thrownRun("out of memory");
    } catch (const std::exception& e) {
        return thrownRun(std::string("unexpected error: ") + e.what());
    } catch (...) {
        return thrownRun("unexpected error");
    }
}
