// quillon-base: creates, checks, describes and lists message bases (see base_tool.h and
// the quillon-base(1) manual page).
#include <string>
#include <vector>

#include "tools/base_tool.h"

int main(int argc, char** argv) {
    return quillon::runBaseTool(std::vector<std::string>(argv + 1, argv + argc));
}
