// BufferedFile: a file of bytes with one read/write window, positioned by byte offset. The
// Fido *.MSG class and the packet writer write their header and text through it; appends
// reach the file as one write per call (or per bufferSize bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/dos_file.h"

namespace quillon {

class BufferedFile final {
public:
    // The buffer is allocated once and reused for every file the object opens.
    explicit BufferedFile(std::uint32_t bufferSize);
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    // Closes an open file (result ignored).
    ~BufferedFile();

    // Opens an existing file (one attempt) or creates a missing one; resets the window.
    bool openFile(std::string_view name, OpenMode mode);
    // Flushes a dirty window, then closes. A failed flush keeps the file open.
    bool closeFile();
    bool readBytes(std::span<std::uint8_t> destination, std::uint32_t& bytesRead);
    bool writeBytes(std::span<const std::uint8_t> source);
    bool seekTo(std::int32_t offset);
    bool flushBuffer();
    // Size as the system reports it (unflushed bytes not counted); 0 when not open.
    std::int32_t getSize() const;

    bool isOpen() const { return open; }
    std::int32_t getPosition() const { return position; }
    std::int32_t getKnownSize() const { return knownSize; }
    DosFile& dosFile() { return file; }

private:
    DosFile file;
    std::vector<std::uint8_t> buffer;
    std::int32_t windowStart = -10;
    std::uint32_t bufferSize = 0;
    std::uint32_t windowCount = 0;
    std::int32_t knownSize = 0;
    bool dirty = false;
    bool open = false;
    std::int32_t position = 0;
};

}  // namespace quillon
