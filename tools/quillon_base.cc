// quillon-base: creates, checks, describes and lists message bases (see base_tool.h and
// the quillon-base(1) manual page).
#include <string>
#include <vector>

#include "platform/signals.h"
#include "tools/base_tool.h"

int main(int argc, char** argv) {
    quillon::platform::ignoreFileSizeLimitSignal();  // a write past ulimit -f fails, not the run
    return quillon::runBaseTool(std::vector<std::string>(argv + 1, argv + argc));
}
