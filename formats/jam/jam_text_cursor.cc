// Reading a message's control lines and text.
#include "formats/jam/jam_text_cursor.h"

#include <algorithm>
#include <span>

#include "support/dos_file.h"
#include "support/retried_file_io.h"

namespace quillon {

// Presents a message as one run of bytes under a signed position: negative values count back from
// the end of the control lines, others are absolute offsets in the text file. setMessage fixes
// both ranges, and readChar steps through them, reloading its window when the position leaves it.
// A new message keeps the window, so forgetWindow must follow outside writes to the file.
void JamTextCursor::clear() { setMessage({}, 0, 0); }

void JamTextCursor::setMessage(std::string controlLines, std::int64_t offset, std::int64_t length) {
    control = std::move(controlLines);
    textOffset = offset;
    textEnd = offset + length - 1;
    rewind();
}

void JamTextCursor::rewind() {
    pos = control.empty() ? textOffset : -static_cast<std::int64_t>(control.size());
}

void JamTextCursor::setPosition(std::int64_t position) {
    // A position before the first control byte would index outside them.
    pos = position < 0 ? std::max(position, -static_cast<std::int64_t>(control.size()))
                       : textOffset + position;
}

bool JamTextCursor::atEnd() const {
    if (pos < 0) return false;
    // With 10 bytes at offset 100, textEnd is 109. Reading the last byte leaves pos at 110, not
    // yet the end; one more read makes it 111.
    return pos < textOffset || pos > textEnd + 1;
}

char JamTextCursor::readChar(DosFile& textFile, ErrorCode& lastError) {
    if (pos < 0) {
        const char ch =
            control[static_cast<std::size_t>(static_cast<std::int64_t>(control.size()) + pos)];
        // The step from -1 goes straight to the text, since 0 would mean the start of the file.
        if (++pos == 0) pos = textOffset;
        return ch;
    }
    if (pos < textOffset || pos > textEnd) {
        ++pos;
        return 0;
    }
    if (pos < windowStart || pos >= windowStart + windowLength) {
        windowStart = std::max<std::int64_t>(0, pos - windowLookBehind);
        windowLength = 0;
        std::uint32_t got = 0;
        const auto bytes = std::as_writable_bytes(std::span(window));
        const ErrorCode e = readBlockAt(
            textFile, windowStart,
            std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), got);
        if (e == ErrorCode::none) windowLength = got;
        if (pos >= windowStart + windowLength) {
            // The text file ends before the text does: the rest reads as the end.
            lastError = e != ErrorCode::none ? e : ErrorCode::shortRead;
            // Two past the last byte, so atEnd() is true at once.
            pos = textEnd + 2;
            return 0;
        }
    }
    return window[static_cast<std::size_t>(pos++ - windowStart)];
}

}  // namespace quillon
