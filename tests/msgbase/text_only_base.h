// A MessageBase whose only state is one message text in memory, for tests of the base
// class's defaults (the generic line reader, appendKludge) and of the factory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"

namespace quillon::testing {

class TextOnlyBase : public MessageBase {
  public:
    explicit TextOnlyBase(std::string text = {}) : text(std::move(text)) {}

    // Reading side: readChar reports the end only when asked beyond the last character.
    char readChar() override {
        if (position >= static_cast<std::int32_t>(text.size())) {
            ended = true;
            return 0;
        }
        ++readCount;
        return text[static_cast<std::size_t>(position++)];
    }
    bool atTextEnd() override { return ended; }
    std::int32_t getTextPos() override { return position; }
    void setTextPos(std::int32_t p) override {
        position = p;
        ended = false;
    }
    bool wrapped() const { return wrapFlag; }

    // Writing side: appendLine collects text and a CR; nothing else is kept.
    void destroy() override { ++destroyCount; }
    void setBasePath(std::string_view path) override { basePath = path; }
    ErrorCode openBase() override { return openResult; }
    ErrorCode closeBase() override { return closeResult; }
    void setDestAddress(const FidoAddress&) override {}
    void setOrigAddress(const FidoAddress&) override {}
    void setFromName(std::string_view) override {}
    void setToName(std::string_view) override {}
    void setSubject(std::string_view) override {}
    void setDate(std::string_view) override {}
    void setTime(std::string_view) override {}
    void setLocal(bool) override {}
    void setReceived(bool) override {}
    void setPrivate(bool) override {}
    void setCrash(bool) override {}
    void setKillSent(bool) override {}
    void setSent(bool) override {}
    void setFileAttach(bool) override {}
    void setReceiptRequest(bool) override {}
    void setAuditRequest(bool) override {}
    void setFileRequest(bool) override {}
    void appendText(std::string_view t) override { written += t; }
    void appendChar(char c) override { written += c; }
    void appendLine(std::string_view t) override {
        written += t;
        written += '\r';
    }
    ErrorCode writeMessage() override { return ErrorCode::none; }
    void beginNewMessage() override { written.clear(); }
    void setMailType(MailType) override {}

    std::string text;
    std::int32_t position = 0;
    bool ended = false;
    int readCount = 0;
    std::string written;
    std::string basePath;
    ErrorCode openResult = ErrorCode::none;
    ErrorCode closeResult = ErrorCode::none;
    int destroyCount = 0;
};

}  // namespace quillon::testing
