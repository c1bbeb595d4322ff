// Fixtures of the Fido *.MSG tests: a message file built byte by byte, and a post through
// the writing side in the order the posting driver uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/fido_address.h"
#include "msgbase/message_base.h"
#include "tests/util/le_bytes.h"

namespace quillon::testing {

// A *.MSG file as another program might have written it.
struct MsgFileImage {
    std::string from = "Sender";
    std::string to = "All";
    std::string subject = "Subject";
    std::string dateField = "04 Jul 94  09:05:30";
    std::uint16_t origNet = 250, origNode = 10, destNet = 250, destNode = 20;
    std::uint16_t attribute = 0;
    std::string text;
};

inline std::string buildMsgFile(const MsgFileImage& m) {
    std::string b(190, '\0');
    auto put = [&](std::size_t at, const std::string& s) { b.replace(at, s.size(), s); };
    put(0, m.from);
    put(36, m.to);
    put(72, m.subject);
    put(144, m.dateField);
    putLe16(b, 166, m.destNode);
    putLe16(b, 168, m.origNode);
    putLe16(b, 172, m.origNet);
    putLe16(b, 174, m.destNet);
    putLe16(b, 186, m.attribute);
    return b + m.text;
}

// The message the posting driver would build, without its clock-dependent lines.
struct MessageFields {
    std::string to = "All";
    std::string from = "Sysop";
    std::string subject = "Hello";
    FidoAddress orig{2, 250, 10, 0};
    FidoAddress dest{2, 250, 20, 0};
    std::vector<std::string> kludges;  // each begins with 0x01
    std::vector<std::string> lines;
    std::string date = "07-04-94";
    std::string time = "09:05:30";
    bool isPrivate = false;
    bool echo = false;
};

inline ErrorCode postMessage(MessageBase& base, const MessageFields& p) {
    base.beginNewMessage();
    base.setToName(p.to);
    base.setFromName(p.from);
    base.setSubject(p.subject);
    base.setOrigAddress(p.orig);
    base.setDestAddress(p.dest);
    for (const std::string& k : p.kludges) base.appendKludge(k);
    for (const std::string& l : p.lines) base.appendLine(l);
    base.setPrivate(p.isPrivate);
    base.setDate(p.date);
    base.setTime(p.time);
    base.setLocal(true);
    base.setEchoPending(p.echo);
    base.setSent(!p.echo);
    base.setCrash(false);
    base.setFileRequest(false);
    base.setFileAttach(false);
    base.setKillSent(false);
    base.setReceiptRequest(false);
    base.setMailType(p.echo ? MailType::echo : MailType::net);
    return base.writeMessage();
}

}  // namespace quillon::testing
