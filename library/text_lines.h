// The lines of a text as the program stores them, read block by block from any source of
// bytes: the driver's text file or standard input, or a text a library caller holds.
#pragma once

#include <quillon/charset.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/result.h"
#include "support/line_splitter.h"

namespace quillon {

// The bytes of a text, read in blocks from the first one again after rewind().
class TextBlocks {
  public:
    virtual ~TextBlocks() = default;
    // Back to the first byte.
    virtual ErrorCode rewind() = 0;
    // Up to buffer.size() bytes; 0 at the end.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// The lines of a text by the text file rules of support/line_splitter.h (CR, CR LF or LF;
// Ctrl-Z and NUL bytes dropped; 255 bytes at most, the rest continuing as the next line, in
// UTF-8 never inside a character), in the character set they are stored in. For the UTF-8 sets a
// byte order mark at the start is dropped and the input is checked: the first ill-formed sequence
// ends the lines with its offset in the file.
class TextLines final {
  public:
    static constexpr std::size_t maxLineLength = textFileRules.maxLength;

    TextLines(TextBlocks& source, Charset charset);

    // From the first line again.
    ErrorCode restart();
    // The next line; false at the end of the text, and after an error (see below).
    bool next(std::string& line);
    // The read error that ended the lines, none otherwise.
    ErrorCode readError() const { return failure; }
    // The offset in the file of the first byte of the ill-formed sequence that ended them.
    std::optional<std::uint64_t> badByte() const { return badOffset; }
    // The NUL bytes dropped since the first line (restart counts again).
    std::uint64_t droppedNuls() const { return splitter.droppedNuls(); }

  private:
    // Takes the next block of stored bytes into pending; false at the end or an error.
    bool fill();

    TextBlocks& source;
    Charset charset;
    // On the heap and left uninitialised: only the bytes a read put there are used. Held in
    // the object it would be cleared whole with the std::optional a post keeps the lines in,
    // 64 KiB for every text, which costs more than a short text's whole read.
    static constexpr std::size_t blockBytes = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> block =
        std::make_unique_for_overwrite<std::uint8_t[]>(blockBytes);
    std::string carry;    // the start of a UTF-8 sequence that the next block completes
    std::string pending;  // stored bytes not yet split into lines
    std::size_t pendingAt = 0;
    std::uint64_t offset = 0;  // of the first byte of carry in the file
    bool started = false;      // past the place of a byte order mark
    bool ended = false;
    ErrorCode failure = ErrorCode::none;
    std::optional<std::uint64_t> badOffset;
    LineSplitter splitter;
};

}  // namespace quillon
