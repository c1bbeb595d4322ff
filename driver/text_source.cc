// The text of a post read in blocks: the source, the UTF-8 check and conversion, the lines.
#include "driver/text_source.h"

#include <algorithm>
#include <vector>

#include "driver/post_settings.h"
#include "platform/file_system.h"
#include "platform/standard_input.h"

namespace quillon {

namespace {

constexpr char cr = 13;
constexpr char lf = 10;
constexpr char ctrlZ = 26;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t spillBlockBytes = 64 * 1024;

}  // namespace

TextSource::~TextSource() {
    if (fileOpen) closeQuietly(file);  // read-only: nothing to lose
}

ErrorCode TextSource::open(std::string_view textFile) {
    held.clear();
    holding = true;
    heldWhole = false;
    atEnd = false;
    serving = false;
    servedAt = 0;
    if (textFile == standardInputName) return spillStandardInput();
    file.fileBind(textFile);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return lastFileError;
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

std::uint64_t TextSource::size() const {
    if (fileOpen) return static_cast<std::uint64_t>(std::max<std::int64_t>(file.fileSize(), 0));
    if (spill.isOpen()) {
        const Result<std::uint64_t> bytes = platform::sizeOf(spill);
        return bytes ? *bytes : 0;
    }
    return 0;
}

ErrorCode TextSource::rewind() {
    atEnd = false;
    if (heldWhole) {
        serving = true;
        servedAt = 0;
        return ErrorCode::none;
    }
    // A text too long to keep is read from the file again, and not kept on this pass.
    holding = false;
    held.clear();
    if (spill.isOpen()) {
        const Result<std::uint64_t> at = platform::seekTo(spill, 0);
        return at ? ErrorCode::none : at.error();
    }
    return seekFile(file, 0) ? ErrorCode::none : lastFileError;
}

Result<std::size_t> TextSource::readStored(std::span<std::uint8_t> buffer) {
    if (spill.isOpen()) return platform::readSome(spill, buffer);
    std::uint32_t got = 0;
    // A read error refuses the text: a message cut short would be saved, and its file
    // erased, as if it were whole.
    if (!readBlock(file, buffer, got)) return lastFileError;
    return std::size_t{got};
}

Result<std::size_t> TextSource::read(std::span<std::uint8_t> buffer) {
    if (serving) {
        const std::size_t count = std::min(buffer.size(), held.size() - servedAt);
        std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(servedAt), count, buffer.begin());
        servedAt += count;
        return count;
    }
    // A read comes back short only at the end of the file (the reads finish short
    // transfers), so the end is known without one more read that returns nothing.
    if (atEnd || buffer.empty()) return std::size_t{0};
    const Result<std::size_t> got = readStored(buffer);
    if (!got) {
        holding = false;
        held.clear();
        return got;
    }
    if (holding) {
        if (held.size() + *got <= heldTextBytes) {
            held.insert(held.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(*got));
        } else {
            holding = false;
            held.clear();
        }
    }
    if (*got < buffer.size()) {
        atEnd = true;
        heldWhole = holding;
    }
    return got;
}

ErrorCode TextLines::restart() {
    carry.clear();
    pending.clear();
    pendingAt = 0;
    offset = 0;
    started = false;
    ended = false;
    failure = ErrorCode::none;
    badOffset.reset();
    current.clear();
    afterCr = false;
    full = false;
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

bool TextLines::take(char c, std::string& line) {
    const auto complete = [&] {
        line = std::move(current);
        current.clear();
        return true;
    };
    if (full) {
        // A line of exactly the maximum length keeps its own line end, so that it does not
        // come back followed by an empty line it never had; any other byte continues it.
        full = false;
        if (c == cr) {
            afterCr = true;
        } else if (c != lf) {
            --pendingAt;
        }
        return complete();
    }
    if (c == ctrlZ) return false;  // not an end-of-file mark: the text goes on after it
    if (c == lf) {
        if (afterCr) {  // the second half of a CR LF that ended the previous line
            afterCr = false;
            return false;
        }
        return complete();
    }
    afterCr = false;
    if (c == cr) {
        afterCr = true;
        return complete();
    }
    current.push_back(c);  // any other byte, a 0 byte included, is text
    full = current.size() == maxLineLength;
    return false;
}

bool TextLines::next(std::string& line) {
    for (;;) {
        if (pendingAt == pending.size()) {
            if (fill()) continue;
            if (failure != ErrorCode::none || badOffset) return false;
            if (!full && current.empty()) return false;
            full = false;
            line = std::move(current);
            current.clear();
            return true;
        }
        if (take(pending[pendingAt++], line)) return true;
    }
}

}  // namespace quillon
