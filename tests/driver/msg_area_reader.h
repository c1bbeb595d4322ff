// Helpers of the driver option tests: run the real quillon binary with bytes on its standard
// input, and read the messages of a Fido *.MSG area straight from the files' bytes (the
// 190-byte header: from at 0, to at 36, subject at 72, each NUL-terminated; the text after
// it, lines ending at CR, up to its NUL).
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

struct MsgFile {
    std::string name;  // "2.msg"
    std::string from, to, subject;
    std::vector<std::string> lines;  // CR-separated, control lines with their 0x01
};

inline std::string cString(const std::string& bytes, std::size_t at, std::size_t width) {
    if (at >= bytes.size()) return {};
    const std::string field = bytes.substr(at, width);
    return field.substr(0, field.find('\0'));
}

inline MsgFile readMsgFile(const std::string& path) {
    const std::string bytes = readWholeFile(path);
    MsgFile m;
    m.name = std::filesystem::path(path).filename().string();
    m.from = cString(bytes, 0, 36);
    m.to = cString(bytes, 36, 36);
    m.subject = cString(bytes, 72, 72);
    std::string text = bytes.size() > 190 ? bytes.substr(190) : std::string();
    text = text.substr(0, text.find('\0'));
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\r', start);
        m.lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return m;
}

// Every n.msg of the directory in number order.
inline std::vector<MsgFile> readMsgArea(const std::string& dir) {
    std::map<long, std::string> byNumber;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".msg")) continue;
        byNumber[std::stol(name)] = entry.path().string();
    }
    std::vector<MsgFile> messages;
    for (const auto& [number, path] : byNumber) messages.push_back(readMsgFile(path));
    return messages;
}

// The lines of a message from the first that is not a control line up to (not including)
// the tear line, or to the end.
inline std::vector<std::string> bodyLines(const MsgFile& m) {
    std::vector<std::string> body;
    for (const std::string& line : m.lines) {
        if (line == "---") break;
        if (body.empty() && !line.empty() && line.front() == '\x01') continue;
        body.push_back(line);
    }
    return body;
}

// The control lines of a message (with their 0x01), in order.
inline std::vector<std::string> controlLines(const MsgFile& m) {
    std::vector<std::string> lines;
    for (const std::string& line : m.lines) {
        if (!line.empty() && line.front() == '\x01') lines.push_back(line);
    }
    return lines;
}

// quillon with args, input on its standard input (written to a file of dir first), in the
// directory workDir ("" = current), with extra environment variables.
inline ProgramRun runQuillonWithInput(const TempDir& dir, const std::vector<std::string>& args,
                                      const std::string& input, const std::string& workDir = "",
                                      const std::map<std::string, std::string>& env = {}) {
    const std::string inputFile = dir.writeFile(".stdin", input);
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" < \"$QUILLON_TEST_INPUT\"",
                                          quillonBinary()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    std::map<std::string, std::string> allEnv = env;
    allEnv["QUILLON_TEST_INPUT"] = inputFile;
    return runProgram("/bin/sh", shellArgs, workDir, allEnv);
}

}  // namespace quillon::testing
