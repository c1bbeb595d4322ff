// quillon-dump AREA-ID [--json]: the list command of quillon-base under its older name, in
// the block form it has always shown (list --long), with the same exit codes (0 listed,
// 1 usage, 2 cannot open, 3 cannot be read back, 4 messages skipped).
#include <string>
#include <vector>

#include "platform/standard_descriptors.h"
#include "tools/base_tool.h"

int main(int argc, char** argv) {
    // First of all: a closed standard descriptor must not become a base file's number.
    if (!quillon::platform::fillClosedStandardDescriptors()) return quillon::toolCannotOpen;
    std::vector<std::string> args = {"list", "--long"};
    args.insert(args.end(), argv + 1, argv + argc);
    return quillon::runBaseTool(args, "quillon-dump");
}
