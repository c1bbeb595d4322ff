// JamTextSpool: the text of the message being built, kept whole until writeMessage copies it
// into the .JDT file. Up to spoolMemoryBytes stay in memory; beyond that the text goes to a
// spill file in the system's temporary directory, created exclusively and removed from the
// directory at once, so it lives only through its open descriptor and never outlasts the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_handle.h"

namespace quillon {

class DosFile;

class JamTextSpool final {
  public:
    // Memory held before the text moves to the spill file, and the block size of the copy.
    static constexpr std::size_t spoolMemoryBytes = 256 * 1024;

    JamTextSpool() = default;
    JamTextSpool(const JamTextSpool&) = delete;
    JamTextSpool& operator=(const JamTextSpool&) = delete;

    // Empties the spool and closes the spill file; the error is cleared.
    void clear();
    void append(char ch);
    void append(std::string_view bytes);
    // Bytes appended since clear().
    std::uint64_t size() const { return spilled + buffer.size(); }
    // The first failure of the spill file (creating or writing it); none otherwise. Once set,
    // the text is incomplete: further bytes are counted but not kept, and copyTo refuses.
    ErrorCode error() const { return failure; }
    // Writes every byte, in order and in large writes, at the byte offset of the file (record
    // size 1). The first error of a write, or error() when the text was not kept whole. Memory
    // stays at one block whatever the text's size.
    ErrorCode copyTo(DosFile& file, std::uint64_t offset);

  private:
    void spill();

    std::string buffer;
    platform::FileHandle spillFile;
    std::uint64_t spilled = 0;
    ErrorCode failure = ErrorCode::none;
};

}  // namespace quillon
