// The text of a post read in blocks: the source, the UTF-8 check and conversion, the lines.
#include "driver/text_source.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/post_settings.h"
#include "platform/file_system.h"
#include "platform/standard_input.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

constexpr std::size_t spillBlockBytes = 64 * 1024;

}  // namespace

TextSource::~TextSource() {
    if (fileOpen) closeQuietly(file);  // read-only: nothing to lose
}

ErrorCode TextSource::open(std::string_view textFile) {
    headSize = 0;
    headRead = false;
    headWhole = false;
    headError = ErrorCode::none;
    servedAt = 0;
    passAtEnd = false;
    readPastHead = false;
    if (textFile == standardInputName) return spillStandardInput();
    file.fileBind(textFile);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return file.lastError();
    fileOpen = true;
    return ErrorCode::none;
}

ErrorCode TextSource::spillStandardInput() {
    Result<platform::UniqueFile> made = platform::createUniqueFile(platform::temporaryDirectory());
    if (!made) return made.error();
    spill = std::move(made->handle);
    // Gone from the directory at once: the copy of the text lives only through its
    // descriptor and never outlasts the run.
    if (const ErrorCode e = platform::removeFile(made->name); e != ErrorCode::none) return e;
    std::vector<std::uint8_t> buffer(spillBlockBytes);
    for (;;) {
        const Result<std::size_t> got = platform::readStandardInput(buffer);
        if (!got) return got.error();
        if (*got == 0) break;
        if (const ErrorCode e = platform::writeAll(spill, std::span(buffer.data(), *got));
            e != ErrorCode::none) {
            return e;
        }
    }
    spillAt = 0;
    return ErrorCode::none;
}

void TextSource::readHead() {
    if (headRead) return;
    headRead = true;
    if (!head || headCapacity < headBytes) {
        head = std::make_unique_for_overwrite<std::uint8_t[]>(headBytes);
        headCapacity = headBytes;
    }
    const Result<std::size_t> got = readStored(std::span(head.get(), headBytes));
    if (!got) {
        headError = got.error();
        return;
    }
    headSize = *got;
    // A read comes back short only at the end of the file (the reads finish short
    // transfers), so the end is known without one more read that returns nothing.
    headWhole = headSize < headBytes;
    // A run reads a batch of texts ahead (up to 1 024): a short text keeps
    // only its own bytes, so that the 64 KiB buffer goes back for the next text's read
    // instead of growing the heap by one for every text held.
    if (headWhole && headSize <= keptExactlyUpTo) {
        auto exact =
            std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(headSize, 1));
        std::copy_n(head.get(), headSize, exact.get());
        head = std::move(exact);
        headCapacity = headSize;
    }
}

std::uint64_t TextSource::size() {
    readHead();
    if (headError == ErrorCode::none && headWhole) return headSize;
    if (fileOpen) return static_cast<std::uint64_t>(std::max<std::int64_t>(file.fileSize(), 0));
    if (spill.isOpen()) {
        const Result<std::uint64_t> bytes = platform::sizeOf(spill);
        return bytes ? *bytes : 0;
    }
    return 0;
}

bool TextSource::keepWholeInMemory() {
    readHead();
    if (headError != ErrorCode::none || !headWhole) return false;
    if (fileOpen) {
        closeQuietly(file);  // read-only: nothing to lose
        fileOpen = false;
    }
    return true;
}

ErrorCode TextSource::rewind() {
    servedAt = 0;
    passAtEnd = false;
    readPastHead = false;
    // Nothing read yet: the first read starts at the first byte. A text kept whole is not
    // read again. Otherwise the file goes on after the kept bytes.
    if (headWhole) return ErrorCode::none;
    const std::uint64_t resume = headRead ? headSize : 0;
    if (spill.isOpen()) {
        spillAt = resume;
        return ErrorCode::none;
    }
    return file.fileSeek(static_cast<std::int64_t>(resume));
}

Result<std::size_t> TextSource::readStored(std::span<std::uint8_t> buffer) {
    if (spill.isOpen()) {
        const Result<std::size_t> got = platform::readSomeAt(spill, spillAt, buffer);
        if (got) spillAt += *got;
        return got;
    }
    std::uint32_t got = 0;
    // A read error refuses the text: a message cut short would be saved, and its file
    // erased, as if it were whole.
    if (!readBlock(file, buffer, got)) return file.lastError();
    return std::size_t{got};
}

Result<std::size_t> TextSource::read(std::span<std::uint8_t> buffer) {
    readHead();
    if (headError != ErrorCode::none) return headError;
    if (servedAt < headSize) {
        const std::size_t count = std::min(buffer.size(), headSize - servedAt);
        std::copy_n(head.get() + servedAt, count, buffer.data());
        servedAt += count;
        return count;
    }
    if (headWhole || passAtEnd || buffer.empty()) return std::size_t{0};
    const Result<std::size_t> got = readStored(buffer);
    if (!got) return got;
    // A text of exactly the head's size ends with the first read after it.
    if (*got == 0 && !readPastHead) headWhole = true;
    if (*got > 0) readPastHead = true;
    if (*got < buffer.size()) passAtEnd = true;
    return got;
}

}  // namespace quillon
