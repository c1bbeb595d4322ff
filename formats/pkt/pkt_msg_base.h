// PktMsgBase: the MessageBase that writes one type 2+ packet (DDHHMMhh.PKT) holding one
// packed message into a directory. Write only: it keeps every reading default.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pkt/pkt_records.h"
#include "msgbase/message_base.h"
#include "support/buffered_file.h"

namespace quillon {

// beginNewMessage creates the packet under a unique temporary name in the directory; the
// setters and appends write into it at once (text is collected and written in large
// pieces); writeMessage ends it and renames it to DDHHMMhh.PKT without ever replacing a
// file: when that name is taken, the next hundredths value is tried, up to 100 names. An
// unfinished or unrenamed packet is removed by the next beginNewMessage or destroy.
//
// The packed message's texts go in call order: recipient, sender and subject one after the
// other from offset 92, and the text right after the subject (the driver names them before
// anything else). The address setters append their
// FMPT, TOPT and INTL lines to the text when they are called.
class PktMsgBase final : public MessageBase {
  public:
    PktMsgBase();
    ~PktMsgBase() override;

    void destroy() override;
    // The packet directory (DOS or POSIX form), kept whole; a backslash is added.
    void setBasePath(std::string_view path) override;
    ErrorCode openBase() override { return ErrorCode::none; }
    ErrorCode closeBase() override { return ErrorCode::none; }
    void setPacketRevision(std::uint8_t major, std::uint8_t minor) override;
    void setPacketCapability(std::uint16_t capability) override;
    void setPacketProductCode(std::uint16_t productCode) override;
    // The header's password (cut to 8) and header addresses, written by writeMessage over
    // what the message's address setters put there.
    void setPacketPassword(std::string_view password) override;
    void setPacketAddresses(const FidoAddress& orig, const FidoAddress& dest) override;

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
    // none when the packet has its final name (getPacketName). Otherwise noTempName or
    // createFailed from beginNewMessage, the DOS error of the final close or rename, or
    // noFreePacketName when all 100 names of this minute and hundredth on were taken.
    ErrorCode writeMessage() override;
    void setMailType(MailType type) override {}

    // The full name the last successful writeMessage gave the packet.
    const std::string& getPacketName() const { return finalName; }

  private:
    void writeBytesAt(std::int32_t offset, std::span<const std::uint8_t> bytes);
    void writeWordAt(std::int32_t offset, std::uint16_t value);
    void writeByteAt(std::int32_t offset, std::uint8_t value);
    void writeTextAt(std::int32_t offset, std::string_view text);
    std::uint8_t readByteAt(std::int32_t offset);
    void setAttribute(std::uint16_t mask, bool value);
    void putHeaderText(std::string_view text, std::size_t maxChars);
    void ensureLineStart();
    void writeZones();
    void appendIntl();
    void flushRun();
    void discardTempFile();
    ErrorCode publishPacket();
    void writePacketHeaderFields();

    BufferedFile packetFile;
    std::int32_t writePos = 0;
    std::int32_t headerTextPos = 0;
    std::string tempName;
    bool fileCreated = false;
    ErrorCode createError = ErrorCode::none;
    std::string packetDir;
    FidoAddress destAddress;
    FidoAddress origAddress;
    std::string dateText;
    std::string timeText;
    std::string finalName;
    std::string packetPassword;
    bool hasHeaderAddresses = false;
    FidoAddress headerOrig;
    FidoAddress headerDest;

    // Bytes 0 to 91 (packet header and the fixed part of the packed message), patched by
    // the setters in any order and written once by writeMessage.
    std::array<std::uint8_t, pkt::headerTextsOffset> fixedPart{};
    // Consecutive appended bytes not yet written, starting at file offset runStart.
    std::vector<std::uint8_t> run;
    std::int32_t runStart = 0;
};

}  // namespace quillon
