// A run of the real quillon with standard error kept apart from standard output, for the
// tests of what goes where (quiet runs, warnings, failure lines).
#pragma once

#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

struct SplitRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs quillon in dir; its standard error goes to dir/quillon.err and comes back as err.
inline SplitRun runSplit(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = {"-c", "\"$0\" \"$@\" 2>quillon.err",
                                          quillonBinary()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    const ProgramRun run = runProgram("/bin/sh", shellArgs, dir.path());
    return {run.exitCode, run.output, dir.readFile("quillon.err")};
}

}  // namespace quillon::testing
