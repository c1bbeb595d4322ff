// Helpers of the Hudson tests: post a message through the writing side, read a board back
// through the reading side, and look at the raw files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "formats/hudson/hudson_records.h"
#include "tests/util/le_bytes.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

// The setBasePath text of a board in the directory: three digits, then the directory.
inline std::string boardPath(const TempDir& dir, int board) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", board);
    return digits + dir.path();
}

struct Post {
    std::string to = "All";
    std::string from = "Sysop";
    std::string subject = "Hello";
    std::string text{};  // appended with appendText
    MailType type = MailType::local;
    bool echoPending = false;
};

// Opens the board, writes one message, closes; the result of the first step that failed.
inline ErrorCode post(const std::string& path, const Post& p) {
    HudsonMsgBase base;
    base.setBasePath(path);
    if (const ErrorCode e = base.openBase(); e != ErrorCode::none) return e;
    base.beginNewMessage();
    base.setToName(p.to);
    base.setFromName(p.from);
    base.setSubject(p.subject);
    base.appendText(p.text);
    base.setEchoPending(p.echoPending);
    base.setMailType(p.type);
    const ErrorCode written = base.writeMessage();
    const ErrorCode closed = base.closeBase();
    return written != ErrorCode::none ? written : closed;
}

struct Stored {
    int msgNum = 0;
    int board = 0;
    std::string to;
    std::string subject;
    std::string text;  // every character readChar delivers
    friend bool operator==(const Stored&, const Stored&) = default;
};

inline void PrintTo(const Stored& s, std::ostream* os) {
    *os << "#" << s.msgNum << " board " << s.board << " to " << s.to << " [" << s.subject << "] "
        << s.text.size() << " chars";
}

inline std::string readText(HudsonMsgBase& base) {
    std::string text;
    for (char c = base.readChar(); !base.atTextEnd(); c = base.readChar()) text.push_back(c);
    return text;
}

// Every message of the board through seekFirst/seekNext, readHeader and readChar.
inline std::vector<Stored> readBoard(const std::string& path) {
    HudsonMsgBase base;
    base.setBasePath(path);
    std::vector<Stored> messages;
    if (base.openBase() != ErrorCode::none) return messages;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        messages.push_back({base.getMsgNum(), base.getBoardNum(), base.getToName(),
                            base.getSubject(), readText(base)});
    }
    (void)base.closeBase();
    return messages;
}

// The info record as stored in the directory (or its subdirectory).
inline HudsonInfo storedInfo(const TempDir& dir, const std::string& subdir = "") {
    const std::string bytes =
        dir.readFile(subdir.empty() ? "msginfo.bbs" : subdir + "/msginfo.bbs");
    HudsonInfo info{};
    if (bytes.size() != infoRecordBytes) return info;
    HudsonInfoBytes raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return decodeHudsonInfo(raw);
}

// Every file of a base directory by name, to put the base back exactly as it was.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const TempDir& dir) {
    Snapshot files;
    for (const std::string& name : dir.list()) files[name] = dir.readFile(name);
    return files;
}

inline void restore(const TempDir& dir, const Snapshot& files) {
    for (const std::string& name : dir.list()) ::unlink(dir.file(name).c_str());
    for (const auto& [name, bytes] : files) dir.writeFile(name, bytes);
}

}  // namespace quillon::testing
