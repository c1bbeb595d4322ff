// Runs a program (the real quillon or quillon-dump binary, or a peer) and captures what it
// writes, for tests that check console lines and exit codes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillon::testing {

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error, interleaved as written
};

// Runs program with args in directory workDir ("" = current), with extra environment
// variables added to the inherited ones, standard input from /dev/null. Waits at most
// timeoutSeconds, then kills the program (exitCode -1).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir = "",
                      const std::map<std::string, std::string>& env = {},
                      int timeoutSeconds = 120);

// The paths of the binaries under test.
std::string quillonBinary();
std::string quillonDumpBinary();
std::string quillonBaseBinary();
std::string sourceDir();

// Splits output into lines (LF separated, a trailing CR removed).
std::vector<std::string> splitLines(const std::string& output);

}  // namespace quillon::testing
