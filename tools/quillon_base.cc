// quillon-base: creates, checks, describes and lists message bases (see base_tool.h and
// the quillon-base(1) manual page).
#include <string>
#include <vector>

#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "tools/base_tool.h"

int main(int argc, char** argv) {
    // First of all: a closed standard descriptor must not become a base file's number.
    if (!quillon::platform::fillClosedStandardDescriptors()) return quillon::toolCannotOpen;
    quillon::platform::ignoreFileSizeLimitSignal();  // a write past ulimit -f fails, not the run
    return quillon::runBaseTool(std::vector<std::string>(argv + 1, argv + argc));
}
