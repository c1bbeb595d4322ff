// Messages for the library's tests: varied headers and texts within what every readable
// format holds (names up to 35 bytes, subjects up to 71, whole minutes, zone 2 addresses).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <quillon/message.h>

namespace quillon::testing {

inline Message sampleMessage(int i) {
    using namespace std::chrono;
    Message m;
    m.from = "Sender " + std::to_string(i) + (i % 7 == 0 ? " \x8e\x99" : "");
    m.to = i % 3 == 0 ? "All" : "Reader " + std::to_string(i % 11);
    m.subject = "Subject " + std::to_string(i) + (i % 5 == 0 ? " \xe1 \xb0\xb1" : "");
    m.orig = {2, static_cast<std::uint16_t>(280 + i % 4), static_cast<std::uint16_t>(i % 90 + 1),
              0};
    m.dest = {2, 280, 1, 0};
    m.attributes = {Attribute::local};
    if (i % 2 == 0) m.attributes.set(Attribute::privateMail);
    if (i % 4 == 1) m.attributes.set(Attribute::sent);
    m.written = local_days{year{2026} / month{static_cast<unsigned>(i % 12 + 1)} /
                           day{static_cast<unsigned>(i % 28 + 1)}} +
                hours{i % 24} + minutes{i % 60};
    m.controlLines = {"MSGID: 2:280/1 " + std::to_string(10000 + i), "PID: library test"};
    std::string text;
    const int lines = i % 9 == 0 ? 0 : 1 + i % 40 * (i % 13 == 0 ? 20 : 1);
    for (int line = 0; line < lines; ++line) {
        text += "Line " + std::to_string(line) + " of message " + std::to_string(i);
        if (line % 6 == 2) text += " caf\x82 \xae\xaf";
        text += '\r';
        if (line % 10 == 9) text += '\r';  // an empty line
    }
    if (i % 8 == 3) text += "\x01Via a control line further down\r";
    if (i % 8 == 5) text += "\r\r";  // empty last lines are lines
    m.text = text;
    return m;
}

inline std::vector<Message> sampleMessages(int count) {
    std::vector<Message> messages;
    for (int i = 1; i <= count; ++i) messages.push_back(sampleMessage(i));
    return messages;
}

}  // namespace quillon::testing
