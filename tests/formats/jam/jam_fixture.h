// Helpers of the JAM tests: a fresh base in a TempDir, posting through the MessageBase
// contract in the driver's order, reading messages back, and the bytes of the base's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/jam/jam_msg_base.h"
#include "tests/util/le_bytes.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

struct TestMessage {
    std::string from = "Sysop";
    std::string to = "All";
    std::string subject = "Hello";
    FidoAddress orig{2, 280, 1, 0};
    FidoAddress dest{};
    std::vector<std::string> controlLines = {"\x01MSGID: 2:280/1 12345678", "\x01PID: Test 1"};
    std::vector<std::string> lines = {"First line", "", "Second line"};
    std::string date = "03-15-24";
    std::string time = "13:45:10";
    MailType type = MailType::echo;
    bool privateMsg = false;
};

// Opens the base at path (created first when create is set); fails the test on an error.
inline std::unique_ptr<JamMsgBase> openJam(const std::string& path, bool create = false) {
    auto base = std::make_unique<JamMsgBase>();
    base->setBasePath(path);
    if (create) {
        EXPECT_EQ(base->createBase(0, 0), ErrorCode::none);
    }
    EXPECT_EQ(base->openBase(), ErrorCode::none) << path;
    return base;
}

// The calls in the order the driver makes them, then writeMessage.
inline ErrorCode post(MessageBase& base, const TestMessage& m) {
    base.beginNewMessage();
    base.setToName(m.to);
    base.setFromName(m.from);
    base.setSubject(m.subject);
    base.setOrigAddress(m.orig);
    base.setDestAddress(m.dest);
    for (const std::string& line : m.controlLines) base.appendKludge(line);
    for (const std::string& line : m.lines) {
        if (!line.empty() && line.front() == '\x01') {
            base.appendKludge(line);
        } else {
            base.appendLine(line);
        }
    }
    base.setPrivate(m.privateMsg);
    base.setDate(m.date);
    base.setTime(m.time);
    base.setLocal(true);
    base.setSent(m.type != MailType::echo);
    base.setMailType(m.type);
    return base.writeMessage();
}

// Every line of the current message's text after rewindText, bounded.
inline std::vector<std::string> readLines(MessageBase& base, std::uint16_t maxLength = 255) {
    std::vector<std::string> lines;
    base.rewindText();
    for (int guard = 0; guard < 100000 && !base.atTextEnd(); ++guard) {
        lines.push_back(base.readLine(maxLength));
    }
    // The reader returns one empty line for the end after a final CR.
    if (!lines.empty() && lines.back().empty() && base.atTextEnd()) lines.pop_back();
    return lines;
}

// The numbers seekFirst/seekNext visit, bounded.
inline std::vector<std::int32_t> visit(MessageBase& base) {
    std::vector<std::int32_t> numbers;
    base.seekFirst(1);
    for (int guard = 0; guard < 100000 && base.seekFound(); ++guard) {
        base.readHeader();
        numbers.push_back(base.getMsgNum());
        base.seekNext();
    }
    return numbers;
}

// Every file of the directory with its bytes.
inline std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.list()) files[name] = dir.readFile(name);
    return files;
}

}  // namespace quillon::testing
