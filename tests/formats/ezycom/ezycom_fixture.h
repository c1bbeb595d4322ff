// Helpers of the Ezycom tests: a base directory with its AREAn directories, posting a
// message the way the driver does, and reading a whole board back through the contract.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ezycom/ezycom_msg_base.h"
#include "platform/syscalls.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

// The area identifier without its letter: four characters of board, then the base path.
inline std::string ezycomId(std::string_view basePath, std::uint16_t board) {
    std::string number = std::to_string(board);
    while (number.size() < 4) number.insert(number.begin(), '0');
    return number + std::string(basePath);
}
inline std::string ezycomId(const TempDir& dir, std::uint16_t board) {
    return ezycomId(dir.path(), board);
}

inline std::unique_ptr<EzycomMsgBase> openEzycom(std::string_view basePath, std::uint16_t board,
                                                 ErrorCode* result = nullptr) {
    auto base = std::make_unique<EzycomMsgBase>();
    base->setBasePath(ezycomId(basePath, board));
    const ErrorCode e = base->openBase();
    if (result != nullptr) *result = e;
    EXPECT_TRUE(result != nullptr || e == ErrorCode::none) << "openBase: " << toNumber(e);
    return base;
}
inline std::unique_ptr<EzycomMsgBase> openEzycom(const TempDir& dir, std::uint16_t board,
                                                 ErrorCode* result = nullptr) {
    return openEzycom(dir.path(), board, result);
}

struct Post {
    std::string to = "All";
    std::string from = "Sysop";
    std::string subject = "Hello";
    std::vector<std::string> lines{};
    MailType mailType = MailType::local;
    bool echoPending = false;
    bool received = false;
};

// The driver's order of calls (beginNewMessage ... writeMessage).
inline ErrorCode postMessage(MessageBase& base, const Post& post) {
    base.beginNewMessage();
    base.setToName(post.to);
    base.setFromName(post.from);
    base.setSubject(post.subject);
    base.setOrigAddress({2, 280, 1, 0});
    base.setDestAddress({2, 280, 2, 0});
    base.appendKludge("\x01PID: Quillon v1.11");
    for (const std::string& line : post.lines) base.appendLine(line);
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setReceived(post.received);
    base.setEchoPending(post.echoPending);
    base.setMailType(post.mailType);
    return base.writeMessage();
}

struct ReadMessage {
    std::int32_t number = 0;
    std::string to;
    std::string subject;
    std::vector<std::string> lines{};  // without the PID line
    bool deleted = false;
    friend bool operator==(const ReadMessage&, const ReadMessage&) = default;
};

inline std::vector<std::string> readLines(MessageBase& base) {
    std::vector<std::string> lines{};
    base.rewindText();
    while (!base.atTextEnd()) {
        std::string line = base.readLine(79);
        if (base.atTextEnd() && line.empty()) break;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Every message of the board, in number order.
inline std::vector<ReadMessage> readBoard(MessageBase& base) {
    std::vector<ReadMessage> messages;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        ReadMessage m{.number = base.getMsgNum(),
                      .to = base.getToName(),
                      .subject = base.getSubject(),
                      .lines = readLines(base),
                      .deleted = base.isDeleted()};
        if (!m.lines.empty() && m.lines.front().starts_with("\x01PID")) {
            m.lines.erase(m.lines.begin());
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

// Puts the real system calls back at the end of a test that injected failures.

}  // namespace quillon::testing
