// Echomail posts into a *.MSG area through the real binary, and the MSGID serials they
// carry, for the tests of the serial file.
#pragma once

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

// The serial of every MSGID line of every *.msg file below dir, in file order per area.
inline std::vector<std::string> msgIdsBelow(const std::string& dir) {
    const std::regex msgId("\x01MSGID: 2:250/10 ([0-9a-f]{8})\r");
    std::vector<std::string> serials;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".msg") continue;
        const std::string bytes = readWholeFile(entry.path());
        for (std::sregex_iterator m(bytes.begin(), bytes.end(), msgId), end; m != end; ++m) {
            serials.push_back((*m)[1]);
        }
    }
    return serials;
}

// One run of quillon posting echomail from 2:250/10 into the *.MSG area areaDir.
inline ProgramRun postEcho(const std::string& areaDir,
                           const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"/AF" + areaDir, "/O2:250/10", "/YE", "/NTEST.ECHO"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(quillonBinary(), args, "", env);
}

}  // namespace quillon::testing
