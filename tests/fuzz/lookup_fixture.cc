// The environment of the lookup targets.
#include "tests/fuzz/lookup_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "tests/fuzz/fuzz_files.h"

namespace quillon::fuzz {

void isolateLookups() {
    // The initializer of a static local runs once, so later inputs skip the set-up and stay in the
    // scratch directory.
    static const bool done = [] {
        ::unsetenv("RA");
        ::unsetenv("GE");
        if (::chdir(scratchRoot().c_str()) != 0) failInput("cannot enter the scratch directory");
        return true;
    }();
    (void)done;
}

}  // namespace quillon::fuzz
