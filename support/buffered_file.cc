// BufferedFile: one window over a file of bytes. Reads and overwrites inside the window cost
// no system call; an append is written out as soon as the window is left, so each append
// reaches the file as one write (or one per bufferSize bytes).
#include "support/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "support/files_by_name.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// A position no real offset falls into, so that the first positioning loads the window.
constexpr std::int32_t noWindow = -10;

}  // namespace

// A zero-byte buffer could never hold a byte of a write; one byte is the least that works.
BufferedFile::BufferedFile(std::uint32_t bufferSize)
    : buffer(std::max<std::uint32_t>(bufferSize, 1)),
      bufferSize(std::max<std::uint32_t>(bufferSize, 1)) {}

BufferedFile::~BufferedFile() {
    if (open) (void)closeFile();
}

bool BufferedFile::openFile(std::string_view name, OpenMode mode) {
    if (open && !closeFile()) return false;
    file.fileBind(name);
    // One attempt only: the callers create their own work files, nobody else has them open.
    const ErrorCode e = fileExists(name) ? file.fileOpen(mode, 1) : file.fileCreate(1);
    open = e == ErrorCode::none;
    position = 0;
    windowStart = noWindow;
    windowCount = 0;
    dirty = false;
    knownSize = getSize();
    return open;
}

bool BufferedFile::closeFile() {
    if (dirty && !flushBuffer()) return false;
    if (file.fileClose() != ErrorCode::none) return false;
    open = false;
    return true;
}

std::int32_t BufferedFile::getSize() const {
    if (!open) return 0;
    return static_cast<std::int32_t>(file.fileSize());
}

bool BufferedFile::seekTo(std::int32_t offset) {
    if (!open) return false;
    const std::int64_t start = windowStart;
    if (windowCount > 0 && start <= offset && offset <= start + windowCount - 1) {
        position = offset;
        return true;
    }
    if (dirty && !flushBuffer()) return false;
    if (file.fileSeek(offset) != ErrorCode::none) return false;
    windowStart = offset;
    windowCount = 0;
    if (getSize() != offset) {
        std::uint32_t got = 0;
        if (!readBlock(file, std::span(buffer).first(bufferSize), got)) return false;
        windowCount = got;
    }
    position = offset;
    return true;
}

bool BufferedFile::readBytes(std::span<std::uint8_t> destination, std::uint32_t& bytesRead) {
    bytesRead = 0;
    if (!seekTo(position)) return false;
    while (bytesRead < destination.size()) {
        if (windowCount == 0) break;  // end of file
        const std::uint32_t inWindow =
            windowCount - static_cast<std::uint32_t>(position - windowStart);
        const std::uint32_t n = std::min<std::uint32_t>(
            static_cast<std::uint32_t>(destination.size()) - bytesRead, inWindow);
        std::memcpy(destination.data() + bytesRead, buffer.data() + (position - windowStart), n);
        bytesRead += n;
        if (!seekTo(position + static_cast<std::int32_t>(n))) return false;
    }
    return true;
}

bool BufferedFile::writeBytes(std::span<const std::uint8_t> source) {
    if (!open) return false;
    // Overwriting existing bytes: the window must hold the file's bytes around the position.
    if (position < knownSize && !seekTo(position)) return false;
    std::size_t written = 0;
    while (written < source.size()) {
        std::size_t n = source.size() - written;
        if (windowCount == 0 || position >= knownSize) {
            // Appending: the window is laid over the bytes about to be written. It has to
            // start at the position; when it does not (a write straight after openFile, or
            // a window over bytes another program appended), it is restarted there.
            if (windowStart != position) {
                if (dirty && !flushBuffer()) return false;
                windowStart = position;
            }
            windowCount = static_cast<std::uint32_t>(std::min<std::size_t>(n, bufferSize));
        }
        n = std::min<std::size_t>(n,
                                  windowCount - static_cast<std::uint32_t>(position - windowStart));
        std::memcpy(buffer.data() + (position - windowStart), source.data() + written, n);
        dirty = true;
        written += n;
        if (!seekTo(position + static_cast<std::int32_t>(n))) return false;
    }
    return true;
}

bool BufferedFile::flushBuffer() {
    if (!open) return false;
    // A clean window already equals the file; writing it again could only undo another
    // program's newer bytes in that range.
    if (!dirty || windowCount == 0) {
        dirty = false;
        return true;
    }
    bool ok = file.fileSeek(windowStart) == ErrorCode::none &&
              writeBlock(file, std::span(buffer).first(windowCount));
    const std::int64_t end = static_cast<std::int64_t>(windowStart) + windowCount;
    if (end > knownSize) knownSize = static_cast<std::int32_t>(end);
    dirty = !ok;
    return ok;
}

}  // namespace quillon
