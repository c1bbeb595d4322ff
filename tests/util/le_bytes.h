// Little-endian fields in a file's bytes as the tests hold them (a std::string). A read past
// the end gives 0, so a short file fails the comparison instead of reading beyond it; a write
// grows the string with zero bytes, so a record can be built field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::testing {

inline std::uint32_t leField(std::string_view bytes, std::size_t at, std::size_t width) {
    if (at + width > bytes.size()) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}
inline std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(leField(bytes, at, 2));
}
inline std::uint32_t le32(std::string_view bytes, std::size_t at) { return leField(bytes, at, 4); }

inline void putLeField(std::string& bytes, std::size_t at, std::size_t width, std::uint32_t v) {
    if (bytes.size() < at + width) bytes.resize(at + width, '\0');
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
inline void putLe16(std::string& bytes, std::size_t at, std::uint16_t v) {
    putLeField(bytes, at, 2, v);
}
inline void putLe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    putLeField(bytes, at, 4, v);
}

}  // namespace quillon::testing
