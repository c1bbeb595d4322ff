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

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t spillBlockBytes = 64 * 1024;

// The text file rules, and NUL bytes dropped too: a NUL would end the message's text for its
// readers (a packet's text, a *.MSG file, an Ezycom text all end at the first NUL). A line
// in UTF-8 is cut before the character that would not fit whole: the bytes of a character
// cut short start the next line (the input is checked, so they are the start of one).
LineRules postTextRules(Charset charset) {
    LineRules rules = textFileRules;
    rules.dropNul = true;
    if (charset == Charset::utf8) {
        rules.wholeCharacters = [](std::string_view line) {
            return withoutCutSequence(line).size();
        };
    }
    return rules;
}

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
    const Result<std::uint64_t> at = platform::seekTo(spill, 0);
    return at ? ErrorCode::none : at.error();
}

void TextSource::readHead() {
    if (headRead) return;
    headRead = true;
    if (!head) head = std::make_unique_for_overwrite<std::uint8_t[]>(headBytes);
    const Result<std::size_t> got = readStored(std::span(head.get(), headBytes));
    if (!got) {
        headError = got.error();
        return;
    }
    headSize = *got;
    // A read comes back short only at the end of the file (the reads finish short
    // transfers), so the end is known without one more read that returns nothing.
    headWhole = headSize < headBytes;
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
        const Result<std::uint64_t> at = platform::seekTo(spill, resume);
        return at ? ErrorCode::none : at.error();
    }
    return file.fileSeek(static_cast<std::int64_t>(resume));
}

Result<std::size_t> TextSource::readStored(std::span<std::uint8_t> buffer) {
    if (spill.isOpen()) return platform::readSome(spill, buffer);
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

TextLines::TextLines(TextSource& source, Charset charset)
    : source(source), charset(charset), splitter(postTextRules(charset)) {}

ErrorCode TextLines::restart() {
    carry.clear();
    pending.clear();
    pendingAt = 0;
    offset = 0;
    started = false;
    ended = false;
    failure = ErrorCode::none;
    badOffset.reset();
    splitter.reset();
    return source.rewind();
}

bool TextLines::fill() {
    if (ended) return false;
    pending.clear();
    pendingAt = 0;
    const Result<std::size_t> got = source.read(block);
    if (!got) {
        failure = got.error();
        ended = true;
        return false;
    }
    const bool atEnd = *got == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(block.data()), *got);
    if (charset == Charset::cp437) {
        pending.assign(bytes);
        ended = atEnd;
        return !atEnd;
    }
    std::string data = std::move(carry);
    carry.clear();
    data.append(bytes);
    if (!started) {
        // The byte order mark is looked for once three bytes (or the whole text) are in.
        if (data.size() < byteOrderMark.size() && !atEnd) {
            carry = std::move(data);
            return true;
        }
        started = true;
        if (data.starts_with(byteOrderMark)) {
            data.erase(0, byteOrderMark.size());
            offset += byteOrderMark.size();
        }
    }
    bool bad = false;
    const std::size_t whole = wholeUtf8Prefix(data, bad);
    // A sequence cut short by the end of the text is as ill-formed as any other.
    if (bad || (atEnd && whole < data.size())) {
        badOffset = offset + whole;
        ended = true;
        return false;
    }
    const std::string_view checked = std::string_view(data).substr(0, whole);
    pending = charset == Charset::utf8ToCp437 ? utf8ToCp437(checked) : std::string(checked);
    carry = data.substr(whole);
    offset += whole;
    ended = atEnd;
    return !pending.empty() || !atEnd;
}

bool TextLines::next(std::string& line) {
    for (;;) {
        if (pendingAt == pending.size()) {
            if (fill()) continue;
            if (failure != ErrorCode::none || badOffset) return false;
            return splitter.finish(line);
        }
        const LineSplitter::Step step =
            splitter.feed(std::string_view(pending).substr(pendingAt), line);
        pendingAt += step.taken;
        if (step.lineComplete) return true;
    }
}

}  // namespace quillon
