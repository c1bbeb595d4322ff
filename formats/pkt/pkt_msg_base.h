// PktMsgBase: the MessageBase that writes one type 2+ packet (DDHHMMhh.PKT) holding one
// packed message into a directory. Write only: it keeps every reading default.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pkt/packet_name.h"
#include "formats/pkt/pkt_records.h"
#include "msgbase/message_base.h"
#include "support/work_file.h"

namespace quillon {

// The packet is collected in memory and reaches a work file (support/work_file.h) in large
// writes, for an ordinary message in one write at writeMessage; writeMessage ends it and
// publishes it without ever replacing a file, under a name that sorts after every name the
// process gave before (formats/pkt/packet_name.h): DDHHMMhh.PKT while free, else 8 hex
// digits of a serial. A tosser takes the packets of one second in name order, so they are
// tossed in the order they were written. Every write is checked; a failed message leaves
// no file.
//
// The packed message's texts go in call order: recipient, sender and subject one after the
// other from offset 92 (setters called after the text has begun are ignored), and the text
// right after the subject. The address setters append their FMPT, TOPT and INTL lines to
// the text when they are called.
class PktMsgBase final : public MessageBase {
  public:
    PktMsgBase();
    ~PktMsgBase() override;

    void destroy() override;
    // The packet directory (DOS or POSIX form), kept whole; a backslash is added.
    void setBasePath(std::string_view path) override;
    ErrorCode openBase() override {
        discardBatch();
        staleRemoved = false;
        return ErrorCode::none;
    }
    ErrorCode closeBase() override {
        discardBatch();
        return ErrorCode::none;
    }
    void setPacketRevision(std::uint8_t major, std::uint8_t minor) override;
    void setPacketCapability(std::uint16_t capability) override;
    void setPacketProductCode(std::uint16_t productCode) override;

    void beginNewMessage() override;
    void setDestAddress(const FidoAddress& address) override;
    void setOrigAddress(const FidoAddress& address) override;
    void setFromName(std::string_view name) override;
    void setToName(std::string_view name) override;
    void setSubject(std::string_view subject) override;
    void setCost(std::uint16_t cost) override;
    void setDate(std::string_view date) override;
    void setTime(std::string_view time) override;
    void setLocal(bool value) override;
    void setReceived(bool value) override;
    void setPrivate(bool value) override;
    void setCrash(bool value) override;
    void setKillSent(bool value) override;
    void setSent(bool value) override;
    void setFileAttach(bool value) override;
    void setReceiptRequest(bool value) override;
    void setAuditRequest(bool value) override;
    void setFileRequest(bool value) override;
    void appendText(std::string_view text) override;
    void appendChar(char ch) override;
    void appendLine(std::string_view text) override;
    // Control lines go into the text as lines, except the area line: a packet carries it as
    // "AREA:tag" without the leading ^A, the form tossers look for at the start of a text.
    void appendKludge(std::string_view text) override;
    // none when the packet has its final name (getPacketName) and has reached the disk
    // (SyncPolicy). Otherwise the first write error, noTempName when no work file could be
    // created, the DOS error of the sync or rename, or noFreePacketName when every name
    // tried was taken.
    ErrorCode writeMessage() override;
    void setMailType(MailType /*type*/) override {}
    void setPacketPassword(std::string_view password) override;
    void setPacketAddresses(const FidoAddress& orig, const FidoAddress& dest) override;
    BaseFailure lastFailure() const override { return failure; }

    // Group commit (msgbase/message_base.h). While it is on, writeMessage writes the packet
    // whole into a file of its own (unnamed, or a locked work file) and keeps it open.
    // commitBatch publishes the batch in order (support/work_file.h, WorkFileBatch: one
    // barrier, a no-replace link or rename each, one directory sync), naming each packet as
    // it is linked, so that the names sort in the order of the packets even when a name is
    // refused. A failed commitBatch leaves the directory as it was (packets already linked
    // are removed again while their names still lead to them) and lastFailure names the
    // directory.
    bool setBatchedCommits(bool on) override;
    std::size_t batchedMessages() const override { return batch.size(); }
    ErrorCode commitBatch() override;

    // The full name the last successful writeMessage gave the packet (in a batch: empty
    // until commitBatch, then the name of the batch's last packet).
    const std::string& getPacketName() const { return finalName; }

  private:
    void writeBytesAt(std::size_t offset, std::span<const std::uint8_t> bytes);
    void writeWordAt(std::size_t offset, std::uint16_t value);
    void writeByteAt(std::size_t offset, std::uint8_t value);
    void setAttribute(std::uint16_t mask, bool value);
    void putHeaderText(std::string_view text, std::size_t maxChars);
    void ensureLineStart();
    void writeHeaderAddresses();
    // Writes what is collected to the work file (creating it); the first error is kept.
    void flushBody();
    ErrorCode createWorkFile();
    void noteFailure(ErrorCode code, std::string file);
    ErrorCode publishPacket();
    // Takes the written work file into the batch.
    ErrorCode holdForBatch();
    // The name for a packet's attempt (0, 1, ...: the one before was refused).
    std::optional<std::string> nameFor(const platform::LocalTime& now, int attempt) const;
    // Removes the pending batch's work files.
    void discardBatch();

    WorkFile work;
    // Group commit: on, and the written packets waiting for commitBatch with their names.
    bool batched = false;
    WorkFileBatch batch;
    std::string packetDir;
    FidoAddress destAddress;
    FidoAddress origAddress;
    bool packetAddressesSet = false;
    FidoAddress packetOrig;
    FidoAddress packetDest;
    std::string password;
    std::string dateText;
    std::string timeText;
    std::string finalName;
    bool composing = false;
    // The directory was read since the open (work files of killed posts, seenNames).
    bool staleRemoved = false;
    pkt::DirectoryNames seenNames;
    ErrorCode writeError = ErrorCode::none;
    BaseFailure failure;

    // Bytes 0 to 91 (packet header and the fixed part of the packed message), patched by
    // the setters in any order and written last.
    std::array<std::uint8_t, pkt::headerTextsOffset> fixedPart{};
    // Recipient, sender and subject with their zero bytes, from offset 92.
    std::string headerTexts;
    // Text bytes collected but not yet written, and how many were written before them.
    std::string pending;
    std::uint64_t bodyFlushed = 0;
    std::uint64_t bodyBytes = 0;
    char lastBodyChar = 0;
};

}  // namespace quillon
