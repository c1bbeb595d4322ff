// PacketReader: the packet header, then packed message after packed message, read through a
// window of the file so that memory does not grow with the packet.
#include "formats/pkt/packet_reader.h"

#include <algorithm>

#include "formats/pkt/pkt_records.h"
#include "support/byte_order.h"
#include "support/control_codes.h"
#include "support/retried_file_io.h"

namespace quillon::pkt {

namespace {

// Reads a packet front to back: open() decodes the fixed header, then next() gives one packed
// message per call until the end word or a failure sets ended. Bytes come through byteAt(), which
// keeps a stretch of at most this size in memory. The member position holds the file offset of the
// next message and moves on once a message was read whole; lastError tells a proper end from a
// packet that breaks off.
constexpr std::size_t windowBytes = 64 * 1024;
// Seven 16-bit words (type, two nodes, two nets, attributes, cost) make 14 bytes, and the date
// field adds 20.
constexpr std::size_t packedHeaderBytes = 34;  // type word to the end of the date field
// The limits for names and subject count the closing zero, so a name holds at most 35 characters
// and a subject 71.
constexpr std::size_t nameFieldBytes = 36;
constexpr std::size_t subjectFieldBytes = 72;
constexpr std::size_t dateFieldBytes = 20;

// Stops at the first character that is not a digit, so "5.1" gives 5 and an empty text 0. A number
// above 65535 gives 0; testing after each digit also keeps the 32-bit sum from overflowing.
std::uint16_t decimal(std::string_view text) {
    std::uint32_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') break;
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
        if (value > 0xFFFF) return 0;
    }
    return static_cast<std::uint16_t>(value);
}

// Counts from 0 and takes a run of spaces as one gap. A missing word comes back empty, which
// decimal() turns into 0.
std::string_view word(std::string_view line, int n) {
    std::size_t at = 0;
    for (int i = 0;; ++i) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (i == n) return line.substr(at, end - at);
        if (end >= line.size()) return {};
        at = end;
    }
}

// Zones and points from the control lines of the text.
void readAddressLines(PackedMessage& m) {
    std::size_t at = 0;
    while (at < m.text.size()) {
        std::size_t end = m.text.find(carriageReturn, at);
        if (end == std::string::npos) end = m.text.size();
        std::string_view line = std::string_view(m.text).substr(at, end - at);
        // May step past the end of the text when the last line has no carriage return; the loop
        // condition then ends the scan.
        at = end + 1;
        if (!line.empty() && line.front() == lineFeed) line.remove_prefix(1);
        if (line.empty() || line.front() != controlA) continue;
        line.remove_prefix(1);
        // The destination comes first: "INTL 2:5020/1 1:234/5" sets dest.zone to 2 and orig.zone
        // to 1. If a control line is repeated, the later one wins.
        if (line.starts_with("INTL ")) {
            const std::string_view dest = word(line, 1);
            const std::string_view orig = word(line, 2);
            m.dest.zone = decimal(dest.substr(0, dest.find(':')));
            m.orig.zone = decimal(orig.substr(0, orig.find(':')));
        } else if (line.starts_with("FMPT ")) {
            m.orig.point = decimal(word(line, 1));
        } else if (line.starts_with("TOPT ")) {
            m.dest.point = decimal(word(line, 1));
        }
    }
}

}  // namespace

ErrorCode PacketReader::open(std::string_view name) {
    close();
    file.fileBind(name);
    if (const ErrorCode e = file.fileOpen(OpenMode::readOnlyDenyNone, 1); e != ErrorCode::none) {
        lastError = e;
        return e;
    }
    std::uint8_t h[packetHeaderBytes] = {};
    for (std::size_t i = 0; i < packetHeaderBytes; ++i) {
        const int b = byteAt(i);
        if (b < 0) {
            // A read error that byteAt() has recorded is kept; shortRead stands for a file that
            // simply ends inside the header.
            lastError = lastError == ErrorCode::none ? ErrorCode::shortRead : lastError;
            return lastError;
        }
        h[i] = static_cast<std::uint8_t>(b);
    }
    const std::span<const std::uint8_t> bytes(h, packetHeaderBytes);
    PacketHeader& p = packetHeader;
    p.orig.node = getLe16(bytes, origNodeOffset);
    p.dest.node = getLe16(bytes, destNodeOffset);
    p.year = getLe16(bytes, yearOffset);
    p.month = getLe16(bytes, monthOffset);
    p.day = getLe16(bytes, dayOffset);
    p.hour = getLe16(bytes, hourOffset);
    p.minute = getLe16(bytes, minuteOffset);
    p.second = getLe16(bytes, secondOffset);
    p.baud = getLe16(bytes, baudOffset);
    p.packetType = getLe16(bytes, packetTypeOffset);
    p.auxNet = getLe16(bytes, auxNetOffset);
    p.orig.point = getLe16(bytes, origPointOffset);
    p.dest.point = getLe16(bytes, destPointOffset);
    const std::uint16_t origNet = getLe16(bytes, origNetOffset);
    // With this marker in the net field and a point set, the real net is in auxNet, so orig.point
    // has to be decoded before this line.
    p.orig.net = origNet == pointOrigNet && p.orig.point != 0 ? p.auxNet : origNet;
    p.dest.net = getLe16(bytes, destNetOffset);
    p.orig.zone = getLe16(bytes, origZoneOffset);
    // The header has two places for each zone; the second is consulted when the first is 0.
    if (p.orig.zone == 0) p.orig.zone = getLe16(bytes, origZone2Offset);
    p.dest.zone = getLe16(bytes, destZoneOffset);
    if (p.dest.zone == 0) p.dest.zone = getLe16(bytes, destZone2Offset);
    p.productCode =
        static_cast<std::uint16_t>(h[productCodeLowOffset] | (h[productCodeHighOffset] << 8));
    p.revisionMajor = h[revisionMajorOffset];
    p.revisionMinor = h[revisionMinorOffset];
    p.password.clear();
    // The field needs no closing zero when the password fills it, so the length bounds the loop as
    // well.
    for (std::size_t i = 0; i < passwordChars && h[passwordOffset + i] != 0; ++i) {
        p.password.push_back(static_cast<char>(h[passwordOffset + i]));
    }
    p.capability = getLe16(bytes, capabilityOffset);
    p.capabilityCopy =
        static_cast<std::uint16_t>((h[capabilityCopyHighOffset] << 8) | h[capabilityCopyLowOffset]);
    position = packetHeaderBytes;
    // Tested after decoding, so the header fields are filled in even when the result is
    // notAPacket.
    if (p.packetType != packetType) {
        lastError = notAPacket;
        return lastError;
    }
    return ErrorCode::none;
}

// Gives the byte at a file offset, or -1 at the end of the file and on a read error; an error is
// also left in lastError. A refill starts at the offset asked for, so reading forward costs one
// block read per window.
int PacketReader::byteAt(std::uint64_t at) {
    // An offset before the window counts as a miss too: next() looks at position + 1 and then goes
    // back to position, which a refill in between may have left behind.
    if (at < windowStart || at >= windowStart + window.size()) {
        window.resize(windowBytes);
        std::uint32_t got = 0;
        const ErrorCode e = readBlockAt(file, static_cast<std::int64_t>(at), window, got);
        window.resize(e == ErrorCode::none ? got : 0);
        windowStart = at;
        if (e != ErrorCode::none) lastError = e;
        if (window.empty()) return -1;
    }
    return window[at - windowStart];
}

// Leaves at one past the last byte asked for, whether that was the zero, a plain character or a
// failed read; next() relies on this to tell the failures apart.
bool PacketReader::readZeroTerminated(std::uint64_t& at, std::size_t limit, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < limit; ++i) {
        const int b = byteAt(at++);
        if (b < 0) return false;
        if (b == 0) return true;
        out.push_back(static_cast<char>(b));
    }
    return false;  // no zero within the field
}

bool PacketReader::next(PackedMessage& m) {
    if (ended || !file.isOpen()) return false;
    m = PackedMessage{};
    m.offset = position;
    std::uint8_t h[packedHeaderBytes] = {};
    const int first = byteAt(position);
    const int second = byteAt(position + 1);
    if (first < 0 || second < 0) {
        ended = true;
        if (lastError == ErrorCode::none) lastError = ErrorCode::shortRead;
        return false;
    }
    // lastError is left alone here, so a caller can tell this end from a packet that stops without
    // its end word, which gives shortRead above.
    if (first == 0 && second == 0) {  // the packet's end word
        ended = true;
        return false;
    }
    for (std::size_t i = 0; i < packedHeaderBytes; ++i) {
        const int b = byteAt(position + i);
        if (b < 0) {
            ended = true;
            if (lastError == ErrorCode::none) lastError = ErrorCode::shortRead;
            return false;
        }
        h[i] = static_cast<std::uint8_t>(b);
    }
    const std::span<const std::uint8_t> bytes(h, packedHeaderBytes);
    if (getLe16(bytes, 0) != messageType) {
        ended = true;
        lastError = damagedMessage;
        return false;
    }
    // The named offsets count from the same origin as messageTypeOffset, while h begins at the
    // type word, hence the subtraction.
    const std::size_t base = messageTypeOffset;
    m.orig.node = getLe16(bytes, msgOrigNodeOffset - base);
    m.dest.node = getLe16(bytes, msgDestNodeOffset - base);
    m.orig.net = getLe16(bytes, msgOrigNetOffset - base);
    m.dest.net = getLe16(bytes, msgDestNetOffset - base);
    m.attributes = getLe16(bytes, attributeOffset - base);
    m.cost = getLe16(bytes, costOffset - base);
    for (std::size_t i = 0; i < dateFieldBytes && h[dateTimeOffset - base + i] != 0; ++i) {
        m.dateTime.push_back(static_cast<char>(h[dateTimeOffset - base + i]));
    }
    // The date field has a fixed width, so the names start after all its bytes even if a zero
    // ended the date early.
    std::uint64_t at = position + packedHeaderBytes;
    if (!readZeroTerminated(at, nameFieldBytes, m.toName) ||
        !readZeroTerminated(at, nameFieldBytes, m.fromName) ||
        !readZeroTerminated(at, subjectFieldBytes, m.subject)) {
        ended = true;
        if (lastError == ErrorCode::none || lastError == ErrorCode::shortRead) {
            // Asks again for the last byte tried: if it cannot be read, the packet broke off; if
            // it can, a field was full without a zero. Another error recorded earlier stays as it
            // is.
            lastError = byteAt(at - 1) < 0 ? ErrorCode::shortRead : damagedMessage;
        }
        return false;
    }
    for (;;) {
        const int b = byteAt(at++);
        if (b < 0) {
            ended = true;
            if (lastError == ErrorCode::none) lastError = ErrorCode::shortRead;
            return false;
        }
        if (b == 0) break;
        // Text beyond the limit is still read, only not stored, so that at reaches the closing
        // zero and the next message is found. Control lines in the dropped part have no effect on
        // the addresses.
        if (m.text.size() < maxReadTextBytes) {
            m.text.push_back(static_cast<char>(b));
        } else {
            m.textCut = true;
        }
    }
    position = at;
    readAddressLines(m);
    return true;
}

// Also run at the start of open(), so one reader can serve several packets. The window must be
// emptied, or byteAt() would answer for the new file with bytes of the old one.
void PacketReader::close() {
    if (file.isOpen()) (void)file.fileClose();
    packetHeader = {};
    position = 0;
    window.clear();
    windowStart = 0;
    lastError = ErrorCode::none;
    ended = false;
}

}  // namespace quillon::pkt
