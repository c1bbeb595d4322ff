// A MessageBase that records every call the driver makes, one readable line per call, for
// tests that check the posting sequence. Tests register it under letters of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"

namespace quillon::testing {

// What the recording bases of one test share: the call log and the results to give.
struct Recording {
    // Entries have the form name(value), in the order the calls arrive. Bases built on the same
    // Recording append to this one list, so calls to several bases appear interleaved as they
    // happened.
    std::vector<std::string> calls;
    ErrorCode openResult = ErrorCode::none;
    ErrorCode writeResult = ErrorCode::none;
    std::function<void()> onWrite;  // runs inside writeMessage
    // Group commit: whether the base takes setBatchedCommits(true), and what commitBatch
    // gives. While batching, a written message is pending until commitBatch.
    bool batches = false;
    // Given by commitBatch when messages were pending; with nothing pending that call returns
    // ErrorCode::none whatever is set here.
    ErrorCode commitResult = ErrorCode::none;
    std::function<void()> onCommit;  // runs inside commitBatch
};

// Results come from the shared Recording, while batching and pending belong to the single object.
// The Recording is held by reference, so it must outlive the bases made from it.
class RecordingBase final : public MessageBase {
  public:
    explicit RecordingBase(Recording& recording) : log(recording) {}

    void destroy() override { note("destroy"); }
    void setBasePath(std::string_view path) override { note("setBasePath", path); }
    ErrorCode openBase() override {
        note("openBase");
        return log.openResult;
    }
    ErrorCode closeBase() override {
        note("closeBase");
        return ErrorCode::none;
    }
    void setPacketRevision(std::uint8_t major, std::uint8_t minor) override {
        // std::to_string promotes the 8-bit parts to int, so 1 and 11 are logged as 1.11 and not
        // as two raw characters.
        note("setPacketRevision", std::to_string(major) + "." + std::to_string(minor));
    }
    void setPacketCapability(std::uint16_t c) override {
        note("setPacketCapability", std::to_string(c));
    }
    void setPacketProductCode(std::uint16_t c) override {
        note("setPacketProductCode", std::to_string(c));
    }
    void setDestAddress(const FidoAddress& a) override { note("setDestAddress", formatAddress(a)); }
    void setOrigAddress(const FidoAddress& a) override { note("setOrigAddress", formatAddress(a)); }
    void setFromName(std::string_view v) override { note("setFromName", v); }
    void setToName(std::string_view v) override { note("setToName", v); }
    void setSubject(std::string_view v) override { note("setSubject", v); }
    // The value is dropped here and in the next two setters: a test can tell that the call was
    // made, but not with what number.
    void setCost(std::uint16_t) override { note("setCost"); }
    void setReplyTo(std::int32_t) override { note("setReplyTo"); }
    void setSeeAlso(std::int32_t) override { note("setSeeAlso"); }
    void setDate(std::string_view v) override { note("setDate", v); }
    void setTime(std::string_view v) override { note("setTime", v); }
    void setLocal(bool v) override { flag("setLocal", v); }
    void setReceived(bool v) override { flag("setReceived", v); }
    void setPrivate(bool v) override { flag("setPrivate", v); }
    void setCrash(bool v) override { flag("setCrash", v); }
    void setKillSent(bool v) override { flag("setKillSent", v); }
    void setSent(bool v) override { flag("setSent", v); }
    void setFileAttach(bool v) override { flag("setFileAttach", v); }
    void setReceiptRequest(bool v) override { flag("setReceiptRequest", v); }
    void setAuditRequest(bool v) override { flag("setAuditRequest", v); }
    void setIsReceipt(bool v) override { flag("setIsReceipt", v); }
    void setFileRequest(bool v) override { flag("setFileRequest", v); }
    void appendText(std::string_view v) override { note("appendText", v); }
    void appendChar(char c) override { note("appendChar", std::string_view(&c, 1)); }
    void appendLine(std::string_view v) override { note("appendLine", v); }
    void appendKludge(std::string_view v) override { note("appendKludge", v); }
    ErrorCode writeMessage() override {
        note("writeMessage");
        // The hook runs after the call is logged and before writeResult is read, so it can change
        // the result of this very write. A write that fails is not counted as pending.
        if (log.onWrite) log.onWrite();
        if (batching && log.writeResult == ErrorCode::none) ++pending;
        return log.writeResult;
    }
    bool setBatchedCommits(bool on) override {
        // A base that does not batch refuses on and accepts off, and logs neither, so tests
        // without group commit see no extra entry in their call sequence.
        if (!log.batches) return !on;
        note("setBatchedCommits", on ? "1" : "0");
        // Switching off does not clear pending: messages already counted still wait for
        // commitBatch.
        batching = on;
        return true;
    }
    std::size_t batchedMessages() const override { return pending; }
    ErrorCode commitBatch() override {
        // An empty commit leaves no trace: no log entry, no hook and no commitResult. After three
        // good writes while batching the entry is commitBatch(3), and a second call right after it
        // returns here.
        if (pending == 0) return ErrorCode::none;
        note("commitBatch", std::to_string(pending));
        // Cleared before the hook and whatever commitResult says, so batchedMessages already gives
        // 0 inside onCommit, and a failed commit does not bring the count back.
        pending = 0;
        if (log.onCommit) log.onCommit();
        return log.commitResult;
    }
    void beginNewMessage() override { note("beginNewMessage"); }
    void setMailType(MailType t) override {
        note("setMailType", std::to_string(static_cast<int>(t)));
    }
    void setEchoPending(bool v) override { flag("setEchoPending", v); }

  private:
    // name(value), with a control mark shown as ^A.
    void note(std::string_view name, std::string_view value = {}) {
        std::string line(name);
        line += '(';
        for (char c : value) {
            if (c == '\x01') {
                line += "^A";
            } else {
                line += c;
            }
        }
        line += ')';
        log.calls.push_back(std::move(line));
    }
    void flag(std::string_view name, bool v) { note(name, v ? "1" : "0"); }

    Recording& log;
    bool batching = false;
    std::size_t pending = 0;
};

// Registers recording bases under the letter. A letter of a real format keeps that
// format's entry (its words, field widths, packets), so that the driver treats the stand-in
// as it treats the format.
inline void registerRecording(FormatRegistry& registry, char letter, Recording& recording) {
    FormatRegistry real;
    (void)registerAllFormats(real);
    FormatEntry entry;
    if (const FormatEntry* format = real.find(letter)) entry = *format;
    entry.letter = letter;
    entry.name = "Recording";
    entry.canRead = false;
    entry.create = [&recording] { return std::make_unique<RecordingBase>(recording); };
    (void)registry.add(std::move(entry));
}

}  // namespace quillon::testing
