// Helpers of the stress and fault tests for posting through the real quillon binary: text
// files that each carry a serial line, one run over a wildcard, and the console lines that
// say how many messages were saved.
#pragma once

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {

using testing::ProgramRun;

// The line that identifies one post: "Serial <writer> <n>".
inline std::string serialLine(const std::string& writer, int n) {
    return "Serial " + writer + " " + std::to_string(n);
}

// The text of post n: its serial line, then filler of varying length (up to a few hundred
// characters, so that some texts span more than one Hudson block or Squish frame size).
inline std::string postText(const std::string& writer, int n) {
    std::string text = serialLine(writer, n) + "\r\n";
    for (int line = 0; line < n % 4; ++line) text += std::string(90 + line, 'a' + line) + "\r\n";
    return text;
}

// Writes <writer>/pNNN.txt for n in [0, count); returns the wildcard that matches them.
inline std::string writePostFiles(const testing::TempDir& dir, const std::string& writer,
                                  int count) {
    for (int n = 0; n < count; ++n) {
        std::string name = std::to_string(n);
        while (name.size() < 3) name.insert(name.begin(), '0');
        dir.writeFile(writer + "/p" + name + ".txt", postText(writer, n));
    }
    return dir.file(writer) + "/*.txt";
}

// The arguments of a quillon run posting every file the pattern matches (or one message
// without text when the pattern is empty) as echomail from 2:280/1 with the area tag
// STRESS.TEST, then the extra ones.
inline std::vector<std::string> postArgs(const std::string& areaId, const std::string& pattern,
                                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "/A" + areaId, "/FStress_Writer", "/TAll", "/SStress", "/O2:280/1", "/YE", "/NSTRESS.TEST"};
    if (!pattern.empty()) args.push_back("/R" + pattern);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One such run, waited for.
inline ProgramRun postFiles(const std::string& areaId, const std::string& pattern,
                            const std::vector<std::string>& extra = {}, int timeoutSeconds = 120,
                            const std::map<std::string, std::string>& env = {}) {
    return testing::runProgram(testing::quillonBinary(), postArgs(areaId, pattern, extra), "", env,
                               timeoutSeconds);
}

// How many lines of the output contain the text.
inline int countLines(const ProgramRun& run, const std::string& text) {
    int n = 0;
    for (const std::string& line : testing::splitLines(run.output)) {
        n += line.find(text) != std::string::npos;
    }
    return n;
}

// Starts one quillon process per (area, pattern) pair at the same moment and waits for all.
inline std::vector<ProgramRun> postAtOnce(
    const std::vector<std::pair<std::string, std::string>>& writers) {
    std::vector<ProgramRun> runs(writers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        threads.emplace_back([&, i] { runs[i] = postFiles(writers[i].first, writers[i].second); });
    }
    for (std::thread& t : threads) t.join();
    return runs;
}

}  // namespace quillon::stress
