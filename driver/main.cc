// The quillon program: posts messages into message bases.
#include <string>
#include <vector>

#include "driver/run.h"
#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "platform/environment.h"
#include "support/sync_policy.h"

int main(int argc, char** argv) {
    // QUILLON_UNSAFE_NO_SYNC=1 gives up the promise that a message reported saved survives a
    // power cut, for bulk loads that can be repeated; any other value keeps every sync.
    if (quillon::platform::environmentVariable("QUILLON_UNSAFE_NO_SYNC") == "1") {
        quillon::setSyncPolicy(quillon::SyncPolicy::unsafeNoSync);
    }
    quillon::FormatRegistry registry;
    // A letter taken twice is a build fault; every format that did register still works.
    (void)quillon::registerAllFormats(registry);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return quillon::runQuillon(args, registry);
}
