// The text of a post as a stream that can be read twice: the text file itself, or standard
// input spilled to a temporary file; and its lines, checked and converted for the run's
// character set on the way, read with a buffer of fixed size whatever the text's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/charset.h"
#include "library/text_lines.h"
#include "platform/file_handle.h"
#include "platform/result.h"
#include "support/dos_file.h"

namespace quillon {

// The bytes of a text file or of standard input. Standard input is copied to a file of the
// temporary directory, created exclusively and removed from the directory at once, so that
// it can be read a second time and is gone whatever happens to the run.
// The first headBytes of the text are read once, by the first read() or size(), and kept:
// every pass hands them from memory. A text that ends within them is never read again (no
// seek, no second read, and size() needs no stat); a longer one is read on from there.
class TextSource final : public TextBlocks {
  public:
    // The size of the text readers' block: most texts end within the first read.
    static constexpr std::size_t headBytes = 64 * 1024;

    TextSource() = default;
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;
    ~TextSource() override;

    // Opens the file (read-only, deny-none, with the access retries), or spills all of
    // standard input for "-". The error of the open, of a read or of the spill.
    ErrorCode open(std::string_view textFile);
    // Back to the first byte.
    ErrorCode rewind() override;
    // Up to buffer.size() bytes; 0 at the end.
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
    // The size of the open text in bytes (0 when unknown): the kept bytes when the text ends
    // within them, else the file's size as it is now.
    std::uint64_t size();
    // Reads the head; when the text ends within it, the file (whose bytes are all kept) is
    // closed, so that texts read ahead of their posts hold no descriptor. True then.
    bool keepWholeInMemory();

  private:
    ErrorCode spillStandardInput();
    // One read of the file or the spill, by the stored position.
    Result<std::size_t> readStored(std::span<std::uint8_t> buffer);
    // Reads the head, once.
    void readHead();

    DosFile file;
    bool fileOpen = false;
    platform::FileHandle spill;
    std::uint64_t spillAt = 0;  // where the next read of the spill starts
    // The first bytes of the text as the first read found them; a text that ends within
    // keptExactlyUpTo bytes keeps a buffer of its own size (headCapacity).
    static constexpr std::size_t keptExactlyUpTo = 16 * 1024;
    std::unique_ptr<std::uint8_t[]> head;
    std::size_t headCapacity = 0;
    std::size_t headSize = 0;
    bool headRead = false;
    bool headWhole = false;  // the text ends within the head
    ErrorCode headError = ErrorCode::none;
    // This pass: the next byte of the head to hand, whether bytes after the head came, and
    // whether they have been read to the end.
    std::size_t servedAt = 0;
    bool readPastHead = false;
    bool passAtEnd = false;
};

}  // namespace quillon
