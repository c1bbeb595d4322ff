// TextSpool: the text of a message while it is built, held until the format's writeMessage
// copies it into its text file. Up to memoryBytes stay in memory; the rest goes to a spill
// file in the temporary directory, created exclusively and unlinked at once, so that a post's
// memory does not grow with its text and nothing is left behind by a killed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_handle.h"

namespace quillon {

class DosFile;

class TextSpool final {
  public:
    // Bytes kept in memory, and the block size of the copy from the spill file.
    static constexpr std::size_t memoryBytes = 256 * 1024;

    // limitBytes: the most the format can store; bytes past it are counted, not kept.
    explicit TextSpool(std::uint64_t limitBytes = std::numeric_limits<std::uint64_t>::max())
        : limit(limitBytes) {}
    TextSpool(const TextSpool&) = delete;
    TextSpool& operator=(const TextSpool&) = delete;

    // Empties the spool, closes the spill file and clears the error.
    void clear();
    void append(char ch);
    void append(std::string_view bytes);
    // Bytes appended since clear(), also those past the limit.
    std::uint64_t size() const { return total; }
    // The first failure of the spill file (creating or writing it); none otherwise. Once set
    // the text is incomplete and copyTo refuses it.
    ErrorCode error() const { return failure; }
    // True while every byte is still in memory; memory() is then the whole text.
    bool inMemory() const { return spilled == 0; }
    std::string_view memory() const { return buffer; }
    // Writes every byte in order, in blocks of memoryBytes: at the file's current position,
    // or at the byte offset (a file of record size 1). error() when the text was not kept
    // whole, invalidParameter past the limit, else the first error of a transfer.
    ErrorCode copyTo(DosFile& file);
    ErrorCode copyTo(DosFile& file, std::uint64_t offset);

  private:
    void spill();
    // Hands every block, in order, to write; the first error it returns ends the copy.
    template <class Write>
    ErrorCode copyBlocks(Write write);

    std::uint64_t limit;
    std::string buffer;
    platform::FileHandle spillFile;
    std::uint64_t spilled = 0;
    std::uint64_t total = 0;
    ErrorCode failure = ErrorCode::none;
};

}  // namespace quillon
