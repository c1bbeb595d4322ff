// JamTextCursor: the read position over a loaded message's text as readers see it: first
// its control lines (rebuilt from subfields, each ended by CR), then its bytes in the .JDT
// file, read through a window of 4001 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/error_code.h"

namespace quillon {

class DosFile;

// Positions below 0 lie in the control lines (-n: n bytes before their end); from 0 up they
// count the text's bytes from its first one. Inside, the text is addressed by its 64-bit
// offset in the .JDT file; only the position within one message (under 2 GiB) leaves the
// class, so a text far into a large .JDT file reads whole through a 32-bit position.
class JamTextCursor final {
  public:
    static constexpr std::size_t windowBytes = 4001;
    // Bytes kept before the position when the window moves, so a reader that steps back a
    // little (the line reader does) finds them still held.
    static constexpr std::int64_t windowLookBehind = 80;

    // A message without text.
    void clear();
    // A new message: control lines and the text range; rewinds to the first byte.
    void setMessage(std::string controlLines, std::int64_t textOffset, std::int64_t textLength);
    void rewind();
    // The next byte; beyond the end 0, and atEnd() turns true. A read error, or a text file
    // shorter than the text, ends the text and leaves the error in lastError.
    char readChar(DosFile& textFile, ErrorCode& lastError);
    // True once a byte beyond the last one was asked for.
    bool atEnd() const;
    std::int64_t position() const { return pos < 0 ? pos : pos - textOffset; }
    void setPosition(std::int64_t position);
    // After another program may have written the text file.
    void forgetWindow() { windowLength = 0; }

  private:
    std::string control;
    std::int64_t textOffset = 0;
    std::int64_t textEnd = -1;  // offset of the last text byte
    std::int64_t pos = 0;
    std::array<char, windowBytes> window{};
    std::int64_t windowStart = 0;
    std::int64_t windowLength = 0;
};

}  // namespace quillon
