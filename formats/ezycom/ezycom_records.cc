// Encoding and decoding of the Ezycom header and fast index records, byte by byte.
#include "formats/ezycom/ezycom_records.h"

#include <algorithm>

#include "support/byte_order.h"

namespace quillon {

namespace {

// Needs a field of at least one byte, since size() - 1 would wrap on an empty one. A 40-character
// name in a 36-byte field is cut to 35 and gets count byte 35.
void putText(std::span<std::uint8_t> field, std::string_view text) {
    const std::size_t length = std::min(text.size(), field.size() - 1);
    // Cleared before the copy, so the bytes behind a short text are zero and equal headers encode
    // to equal bytes.
    std::fill(field.begin(), field.end(), 0);
    field[0] = static_cast<std::uint8_t>(length);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), length, field.begin() + 1);
}

std::string getText(std::span<const std::uint8_t> field) {
    // The count byte comes from disk and may exceed the field: 200 in a 36-byte name field yields
    // 35 characters, so the next field is never read as text.
    const std::size_t length = std::min<std::size_t>(field[0], field.size() - 1);
    return std::string(reinterpret_cast<const char*>(field.data() + 1), length);
}

// Takes eight bytes from at, so the destination at 12 ends where the origin at 20 begins.
// getAddress must keep the same order.
void putAddress(std::span<std::uint8_t> b, std::size_t at, const FidoAddress& address) {
    putLe16(b, at, address.zone);
    putLe16(b, at + 2, address.net);
    putLe16(b, at + 4, address.node);
    putLe16(b, at + 6, address.point);
}

FidoAddress getAddress(std::span<const std::uint8_t> b, std::size_t at) {
    return {.zone = getLe16(b, at),
            .net = getLe16(b, at + 2),
            .node = getLe16(b, at + 4),
            .point = getLe16(b, at + 6)};
}

}  // namespace

EzycomMsgHeader decodeEzycomHeader(std::span<const std::uint8_t, ezycomHeaderBytes> bytes) {
    namespace at = ezycomHeaderAt;
    EzycomMsgHeader h;
    h.replyTo = getLe16(bytes, at::replyTo);
    h.seeAlso = getLe16(bytes, at::seeAlso);
    // The cast keeps the bit pattern: stored 0xFFFFFFFF becomes -1. Nothing is range-checked here,
    // so a damaged record can give a negative start or length.
    h.textStart = static_cast<std::int32_t>(getLe32(bytes, at::textStart));
    h.textLength = static_cast<std::int32_t>(getLe32(bytes, at::textLength));
    h.destAddress = getAddress(bytes, at::destAddress);
    h.origAddress = getAddress(bytes, at::origAddress);
    h.cost = getLe16(bytes, at::cost);
    h.msgAttr = bytes[at::msgAttr];
    h.netAttr = bytes[at::netAttr];
    h.reserved = bytes[at::reserved];
    // Offset 33 is odd because the record has no padding, which is why fields are read by offset
    // and the struct is not laid over the bytes.
    h.posted = getLe32(bytes, at::posted);
    h.received = getLe32(bytes, at::received);
    h.whoTo = getText(bytes.subspan(at::whoTo, ezycomNameBytes));
    h.whoFrom = getText(bytes.subspan(at::whoFrom, ezycomNameBytes));
    // The last field ends exactly at the record's end: 113 + 73 = 186.
    h.subject = getText(bytes.subspan(at::subject, ezycomSubjectBytes));
    return h;
}

// Decoding the result gives back an equal header as long as the three texts fit their fields;
// longer ones come back cut.
EzycomHeaderBytes encodeEzycomHeader(const EzycomMsgHeader& h) {
    namespace at = ezycomHeaderAt;
    EzycomHeaderBytes bytes{};
    std::span<std::uint8_t> b(bytes);
    putLe16(b, at::replyTo, h.replyTo);
    putLe16(b, at::seeAlso, h.seeAlso);
    putLe32(b, at::textStart, static_cast<std::uint32_t>(h.textStart));
    putLe32(b, at::textLength, static_cast<std::uint32_t>(h.textLength));
    putAddress(b, at::destAddress, h.destAddress);
    putAddress(b, at::origAddress, h.origAddress);
    putLe16(b, at::cost, h.cost);
    b[at::msgAttr] = h.msgAttr;
    b[at::netAttr] = h.netAttr;
    b[at::reserved] = h.reserved;
    putLe32(b, at::posted, h.posted);
    putLe32(b, at::received, h.received);
    putText(b.subspan(at::whoTo, ezycomNameBytes), h.whoTo);
    putText(b.subspan(at::whoFrom, ezycomNameBytes), h.whoFrom);
    putText(b.subspan(at::subject, ezycomSubjectBytes), h.subject);
    return bytes;
}

// Values are passed on unchecked; repairFastIndexTail compares board and msgNum with the header
// file's record count.
EzycomFastIndexEntry decodeEzycomFastIndex(std::span<const std::uint8_t, ezycomFastIndexBytes> b) {
    return {.toCrc = getLe32(b, ezycomFastAt::toCrc),
            .board = getLe16(b, ezycomFastAt::board),
            .msgNum = getLe16(b, ezycomFastAt::msgNum)};
}

EzycomFastIndexBytes encodeEzycomFastIndex(const EzycomFastIndexEntry& entry) {
    EzycomFastIndexBytes bytes{};
    putLe32(bytes, ezycomFastAt::toCrc, entry.toCrc);
    putLe16(bytes, ezycomFastAt::board, entry.board);
    // Low byte first: message 300 (0x012C) is stored as 2C 01 in bytes 6 and 7.
    putLe16(bytes, ezycomFastAt::msgNum, entry.msgNum);
    return bytes;
}

}  // namespace quillon
