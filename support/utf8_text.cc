// UTF-8 checks and the conversion to code page 437.
#include "support/utf8_text.h"

#include <algorithm>

#include "support/cp437.h"

namespace quillon {

namespace {

struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;  // 0: ill-formed at this byte, or cut short
    bool cutShort = false;   // length 0 because the bytes end inside a well-formed start
};

// The well-formed sequences, as the Unicode standard's table of them lists them: the second
// byte's range depends on the first, which excludes overlong forms, surrogates and code
// points above U+10FFFF.
Decoded decodeAt(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    const std::size_t available = std::min(length, bytes.size() - at);
    for (std::size_t i = 1; i < available; ++i) {
        const unsigned char b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {};
        value = value << 6 | (b & 0x3F);
    }
    if (available < length) return {.cutShort = true};
    return {value, length};
}

}  // namespace

std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded d = decodeAt(bytes, at);
        if (d.length == 0) return at;
        at += d.length;
    }
    return std::nullopt;
}

std::size_t wholeUtf8Prefix(std::string_view bytes, bool& bad) {
    bad = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Decoded d = decodeAt(bytes, at);
        if (d.length == 0) {
            bad = !d.cutShort;
            break;
        }
        at += d.length;
    }
    return at;
}

std::string utf8ToCp437(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const Decoded d = decodeAt(utf8, at);
        if (d.length == 0) {  // not for well-formed input; one "?" per bad byte
            out.push_back('?');
            ++at;
            continue;
        }
        const std::optional<std::uint8_t> byte = unicodeToCp437(d.codePoint);
        out.push_back(byte ? static_cast<char>(*byte) : '?');
        at += d.length;
    }
    return out;
}

std::string_view withoutCutSequence(std::string_view utf8) {
    // A cut sequence is a lead byte followed by fewer continuation bytes than it needs, at
    // most three bytes from the end.
    for (std::size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
        const auto b = static_cast<unsigned char>(utf8[utf8.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (needed > back) return utf8.substr(0, utf8.size() - back);
        break;
    }
    return utf8;
}

}  // namespace quillon
