// SquishTextSpool: the text of the message being built, held until writeMessage copies it into
// the data file behind the message header. Up to memoryBytes stay in memory; the rest goes to
// a spill file in the temporary directory, created exclusively and unlinked at once, so that a
// post's memory does not grow with its text and nothing is left behind by a killed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_handle.h"

namespace quillon {

class DosFile;

class SquishTextSpool final {
  public:
    // Bytes kept in memory, and the block size of the copy from the spill file.
    static constexpr std::size_t memoryBytes = 256 * 1024;

    // limitBytes: the most the format can store; bytes past it are counted, not kept.
    explicit SquishTextSpool(std::uint64_t limitBytes) : limit(limitBytes) {}
    SquishTextSpool(const SquishTextSpool&) = delete;
    SquishTextSpool& operator=(const SquishTextSpool&) = delete;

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
    // Writes every byte in order at the file's current position, in blocks of memoryBytes.
    // error() when the text was not kept whole, invalidParameter past the limit, else the
    // first error of a transfer.
    ErrorCode copyTo(DosFile& file);

  private:
    void spill();

    std::uint64_t limit;
    std::string buffer;
    platform::FileHandle spillFile;
    std::uint64_t spilled = 0;
    std::uint64_t total = 0;
    ErrorCode failure = ErrorCode::none;
};

}  // namespace quillon
