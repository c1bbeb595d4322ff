// JamIndexWindow: up to 500 entries of the .JDX file held in memory, so that a scan over
// message numbers reads the index in blocks instead of one entry at a time.
#pragma once

#include <array>
#include <cstdint>

#include "formats/jam/jam_records.h"
#include "platform/error_code.h"

namespace quillon {

class DosFile;

struct JamIndexEntry {
    std::uint32_t recipientCrc = jamNoCrc;
    std::uint32_t headerOffset = 0xFFFFFFFF;

    // The offset can name a header (an empty or deleted slot has its high bit set).
    bool hasHeader() const { return (headerOffset & jamNoHeaderBit) == 0; }
};

class JamIndexWindow final {
  public:
    static constexpr std::int64_t capacity = 500;

    // Forgets what is held (after another program may have changed the file).
    void clear() { length = 0; }
    bool holds(std::int64_t entry) const { return entry >= start && entry < start + length; }

    // Makes entry available when the file has it: when it is not held, reads up to capacity
    // entries of the index file (record size 8) from entry - lookBehind (not below 0). The
    // error of the seek or read, or none; holds(entry) tells whether the file had it.
    ErrorCode load(DosFile& indexFile, std::int64_t entry, std::int64_t lookBehind);

    // Require holds(entry).
    JamIndexEntry get(std::int64_t entry) const;
    void set(std::int64_t entry, const JamIndexEntry& value);

  private:
    std::array<std::uint8_t, capacity * JamIndexLayout::sizeBytes> entries{};
    std::int64_t start = 0;
    std::int64_t length = 0;
};

}  // namespace quillon
