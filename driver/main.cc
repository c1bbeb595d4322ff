// The quillon program: posts messages into message bases.
#include <string>
#include <vector>

#include "driver/run.h"
#include "formats/register_all.h"
#include "msgbase/format_registry.h"

int main(int argc, char** argv) {
    quillon::FormatRegistry registry;
    // A letter taken twice is a build fault; every format that did register still works.
    (void)quillon::registerAllFormats(registry);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return quillon::runQuillon(args, registry);
}
