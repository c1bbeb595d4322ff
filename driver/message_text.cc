// Reading, checking, converting and splitting the text of a post.
#include "driver/message_text.h"

#include <utility>

#include "driver/console_lines.h"
#include "platform/standard_input.h"
#include "support/dos_file.h"
#include "support/text_reader.h"

namespace quillon {

namespace {

// The longest subject of a split part: FTS-0001's 72-byte field with its NUL, the narrowest
// subject field of the formats (packets, *.MSG, Squish), so that " [n/m]" always survives.
constexpr std::size_t splitSubjectLength = 71;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t readChunkBytes = 64 * 1024;

void reportBadUtf8(std::string_view what, std::size_t offset) {
    writeFailureLine("ERROR: " + std::string(what) +
                         " is not valid UTF-8 (first bad byte at offset " + std::to_string(offset) +
                         "); message not saved",
                     errorColour);
}

}  // namespace

std::string shownName(std::string_view textFile) {
    return textFile == standardInputName ? std::string("standard input") : std::string(textFile);
}

std::optional<MessageFields> prepareFields(const PostSettings& s) {
    MessageFields f{s.toName, s.fromName, s.subject, s.originLine};
    if (s.charset == Charset::cp437) return f;
    struct Field {
        std::string_view what;
        std::string* value;
        std::size_t maxLength;
    };
    const Field fields[] = {
        {"the recipient name", &f.toName, fieldLength::name},
        {"the sender name", &f.fromName, fieldLength::name},
        {"the subject", &f.subject, fieldLength::subject},
        {"the origin line", &f.originLine, fieldLength::originLine},
    };
    for (const Field& field : fields) {
        std::string_view value = *field.value;
        // A field cut to its length may end inside a character: that character is dropped.
        if (value.size() == field.maxLength) value = withoutCutSequence(value);
        if (const std::optional<std::size_t> bad = firstInvalidUtf8(value)) {
            reportBadUtf8(field.what, *bad);
            return std::nullopt;
        }
        *field.value = s.charset == Charset::utf8ToCp437 ? utf8ToCp437(value) : std::string(value);
    }
    return f;
}

std::optional<std::string> prepareText(std::string bytes, Charset charset, std::string_view shown) {
    if (charset == Charset::cp437) return bytes;
    std::string_view text = bytes;
    const std::size_t skipped = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    text.remove_prefix(skipped);
    if (const std::optional<std::size_t> bad = firstInvalidUtf8(text)) {
        reportBadUtf8(shown, skipped + *bad);
        return std::nullopt;
    }
    return charset == Charset::utf8ToCp437 ? utf8ToCp437(text) : std::string(text);
}

Result<std::string> loadText(std::string_view textFile) {
    if (textFile == standardInputName) return platform::readStandardInput();
    DosFile file;
    file.fileBind(textFile);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return lastFileError;
    std::string bytes;
    std::vector<std::uint8_t> chunk(readChunkBytes);
    for (;;) {
        std::uint32_t got = 0;
        // A read error refuses the text: a message cut short would be saved, and its file
        // erased, as if it were whole.
        if (!readBlock(file, chunk, got)) {
            closeQuietly(file);
            return lastFileError;
        }
        if (got == 0) break;
        bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
    }
    (void)file.fileClose();  // read-only: nothing to lose
    return bytes;
}

std::vector<std::string> textLines(std::string text) {
    std::vector<std::string> lines;
    TextReader reader;
    reader.openBytes(std::move(text));
    for (std::string line = reader.readLine(); reader.hasLine(); line = reader.readLine()) {
        lines.push_back(std::move(line));
    }
    (void)reader.close();
    return lines;
}

std::string partSubject(std::string_view subject, const TextPart& part, Charset charset) {
    const std::string suffix =
        " [" + std::to_string(part.number) + "/" + std::to_string(part.count) + "]";
    const std::size_t room =
        suffix.size() < splitSubjectLength ? splitSubjectLength - suffix.size() : 0;
    std::string_view cut = subject.substr(0, room);
    if (charset == Charset::utf8 && cut.size() < subject.size()) cut = withoutCutSequence(cut);
    return std::string(cut) + suffix;
}

std::string formatUtcOffset(int minutes) {
    const bool west = minutes < 0;
    const int magnitude = west ? -minutes : minutes;
    std::string digits = std::to_string(magnitude / 60 * 100 + magnitude % 60);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return (west ? "-" : "") + digits;
}

std::vector<std::pair<std::size_t, std::size_t>> splitParts(const std::vector<std::string>& lines,
                                                            std::size_t limit) {
    std::size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 1;
    if (limit == 0 || total <= limit) return {{0, lines.size()}};
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t first = 0, bytes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t size = lines[i].size() + 1;
        if (i > first && bytes + size > limit) {
            parts.emplace_back(first, i);
            first = i;
            bytes = 0;
        }
        bytes += size;
    }
    parts.emplace_back(first, lines.size());
    return parts;
}

}  // namespace quillon
