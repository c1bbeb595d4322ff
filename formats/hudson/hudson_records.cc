// Encoding and decoding of the Hudson records, field by field at their named offsets.
#include "formats/hudson/hudson_records.h"

#include <algorithm>

#include "support/byte_order.h"

namespace quillon {

// The field needs at least its count byte, because size() - 1 would wrap on an empty span. Longer
// text is cut without any signal: a 40-character name put into a 36-byte field is stored as count
// 35 and its first 35 characters.
void putHudsonText(std::span<std::uint8_t> field, std::string_view text) {
    // Clearing first keeps remains of a longer earlier text from surviving behind a shorter one.
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    const std::size_t length = std::min(text.size(), field.size() - 1);
    // The count fits one byte as long as a field is at most 256 bytes; the widest header field,
    // the subject, has 73.
    field[0] = static_cast<std::uint8_t>(length);
    std::copy_n(text.begin(), length, field.begin() + 1);
}

// The field must not be empty, since the count byte is read unconditionally. Bytes behind the
// counted characters are ignored.
std::string getHudsonText(std::span<const std::uint8_t> field) {
    // Another program may have left a count larger than the field; never read past it.
    const std::size_t length = std::min<std::size_t>(field[0], field.size() - 1);
    return std::string(field.begin() + 1, field.begin() + 1 + length);
}

HudsonNameBytes encodeHudsonName(std::string_view name) {
    HudsonNameBytes bytes{};
    putHudsonText(bytes, name);
    return bytes;
}

HudsonInfo decodeHudsonInfo(std::span<const std::uint8_t, infoRecordBytes> bytes) {
    HudsonInfo info;
    info.lowMsg = getLe16(bytes, hudsonInfoAt::lowMsg);
    info.highMsg = getLe16(bytes, hudsonInfoAt::highMsg);
    info.totalActive = getLe16(bytes, hudsonInfoAt::totalActive);
    for (std::size_t b = 0; b < hudsonBoardCount; ++b) {
        // Board b + 1 lies at 6 + 2 * b, so the last one (b = 199) takes bytes 404 and 405 and
        // ends the 406-byte record exactly.
        info.boardActive[b] = getLe16(bytes, hudsonInfoAt::boardActive + 2 * b);
    }
    return info;
}

HudsonInfoBytes encodeHudsonInfo(const HudsonInfo& info) {
    HudsonInfoBytes bytes{};
    putLe16(bytes, hudsonInfoAt::lowMsg, info.lowMsg);
    putLe16(bytes, hudsonInfoAt::highMsg, info.highMsg);
    putLe16(bytes, hudsonInfoAt::totalActive, info.totalActive);
    for (std::size_t b = 0; b < hudsonBoardCount; ++b) {
        putLe16(bytes, hudsonInfoAt::boardActive + 2 * b, info.boardActive[b]);
    }
    return bytes;
}

// Numbers are taken as stored, without range checks: startBlock and blockCount may point beyond
// the text file, which is why rewindText clamps them.
HudsonMsgHeader decodeHudsonHeader(std::span<const std::uint8_t, headerRecordBytes> bytes) {
    namespace at = hudsonHeaderAt;
    HudsonMsgHeader h;
    h.msgNum = getLe16(bytes, at::msgNum);
    h.replyTo = getLe16(bytes, at::replyTo);
    h.seeAlso = getLe16(bytes, at::seeAlso);
    h.reserved = getLe16(bytes, at::reserved);
    h.startBlock = getLe16(bytes, at::startBlock);
    h.blockCount = getLe16(bytes, at::blockCount);
    h.destNet = getLe16(bytes, at::destNet);
    h.destNode = getLe16(bytes, at::destNode);
    h.origNet = getLe16(bytes, at::origNet);
    h.origNode = getLe16(bytes, at::origNode);
    h.destZone = bytes[at::destZone];
    h.origZone = bytes[at::origZone];
    h.cost = getLe16(bytes, at::cost);
    h.msgAttr = bytes[at::msgAttr];
    h.netAttr = bytes[at::netAttr];
    h.board = bytes[at::board];
    // The text fields adjoin: 27 + 6 = 33, 33 + 9 = 42, 42 + 36 = 78, 78 + 36 = 114, and 114 + 73
    // = 187, the record size. Changing one width shifts every later offset.
    h.postTime = getHudsonText(bytes.subspan(at::postTime, postTimeBytes));
    h.postDate = getHudsonText(bytes.subspan(at::postDate, postDateBytes));
    h.whoTo = getHudsonText(bytes.subspan(at::whoTo, nameBytes));
    h.whoFrom = getHudsonText(bytes.subspan(at::whoFrom, nameBytes));
    h.subject = getHudsonText(bytes.subspan(at::subject, subjectBytes));
    return h;
}

// Decoding and encoding again need not give identical bytes: whatever stood behind a text's count
// becomes zero, and an oversized count is lowered to the field's capacity.
HudsonHeaderBytes encodeHudsonHeader(const HudsonMsgHeader& h) {
    namespace at = hudsonHeaderAt;
    HudsonHeaderBytes bytes{};
    const std::span<std::uint8_t> b(bytes);
    putLe16(b, at::msgNum, h.msgNum);
    putLe16(b, at::replyTo, h.replyTo);
    putLe16(b, at::seeAlso, h.seeAlso);
    putLe16(b, at::reserved, h.reserved);
    putLe16(b, at::startBlock, h.startBlock);
    putLe16(b, at::blockCount, h.blockCount);
    putLe16(b, at::destNet, h.destNet);
    putLe16(b, at::destNode, h.destNode);
    putLe16(b, at::origNet, h.origNet);
    putLe16(b, at::origNode, h.origNode);
    b[at::destZone] = h.destZone;
    b[at::origZone] = h.origZone;
    putLe16(b, at::cost, h.cost);
    // Attribute bytes are copied whole, so bits without a named constant, such as 0x80 here,
    // survive a rewrite.
    b[at::msgAttr] = h.msgAttr;
    b[at::netAttr] = h.netAttr;
    b[at::board] = h.board;
    putHudsonText(b.subspan(at::postTime, postTimeBytes), h.postTime);
    putHudsonText(b.subspan(at::postDate, postDateBytes), h.postDate);
    putHudsonText(b.subspan(at::whoTo, nameBytes), h.whoTo);
    putHudsonText(b.subspan(at::whoFrom, nameBytes), h.whoFrom);
    putHudsonText(b.subspan(at::subject, subjectBytes), h.subject);
    return bytes;
}

HudsonIndexEntry decodeHudsonIndex(std::span<const std::uint8_t, indexRecordBytes> bytes) {
    return {.msgNum = getLe16(bytes, hudsonIndexAt::msgNum), .board = bytes[hudsonIndexAt::board]};
}

HudsonIndexBytes encodeHudsonIndex(const HudsonIndexEntry& entry) {
    HudsonIndexBytes bytes{};
    // Number 0x0102 on board 5 becomes the bytes 02 01 05.
    putLe16(bytes, hudsonIndexAt::msgNum, entry.msgNum);
    bytes[hudsonIndexAt::board] = entry.board;
    return bytes;
}

}  // namespace quillon
