// A text in memory as the program stores and splits it, by the rules the driver streams by.
#include <quillon/post.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "library/post_parts.h"
#include "library/text_lines.h"
#include "support/control_codes.h"
#include "support/utf8_text.h"

namespace quillon {

namespace {

// The longest subject of a split part: FTS-0001's 72-byte field with its NUL, the narrowest
// subject field of the formats (packets, *.MSG, Squish), so that " [n/m]" always survives.
constexpr std::size_t splitSubjectLength = 71;

// A text held in memory, handed in blocks.
class MemoryBlocks final : public TextBlocks {
  public:
    explicit MemoryBlocks(std::string_view bytes) : bytes(bytes) {}
    ErrorCode rewind() override {
        at = 0;
        return ErrorCode::none;
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t count = std::min(buffer.size(), bytes.size() - at);
        if (count > 0) std::memcpy(buffer.data(), bytes.data() + at, count);
        at += count;
        return count;
    }

  private:
    std::string_view bytes;
    std::size_t at = 0;
};

}  // namespace

std::string partSubject(std::string_view subject, int number, int count, Charset charset) {
    const std::string suffix = " [" + std::to_string(number) + "/" + std::to_string(count) + "]";
    const std::size_t room =
        suffix.size() < splitSubjectLength ? splitSubjectLength - suffix.size() : 0;
    std::string_view cut = subject.substr(0, room);
    if (charset == Charset::utf8 && cut.size() < subject.size()) cut = withoutCutSequence(cut);
    return std::string(cut) + suffix;
}

StoredText storedLines(std::string_view fileText, Charset charset) {
    MemoryBlocks blocks(fileText);
    // Large: the block buffer of the driver's reading.
    auto lines = std::make_unique<TextLines>(blocks, charset);
    StoredText stored;
    std::string line;
    while (lines->next(line)) stored.lines.push_back(std::move(line));
    stored.droppedNuls = lines->droppedNuls();
    stored.badByte = lines->badByte();
    return stored;
}

std::vector<PostPart> splitForPost(const std::vector<std::string>& lines, std::string_view subject,
                                   std::size_t limitBytes, Charset charset) {
    std::vector<PostPart> parts(1);
    std::uint64_t total = 0;
    PartFill fill{.limit = limitBytes};
    for (const std::string& line : lines) {
        const std::uint64_t size = line.size() + 1;
        total += size;
        if (limitBytes != 0 && fill.full(size)) {
            parts.emplace_back();
            fill = PartFill{.limit = limitBytes};
        }
        fill.add(size);
        parts.back().text += line;
        parts.back().text += carriageReturn;
    }
    const int count = partCountOf(total, limitBytes, static_cast<int>(parts.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].number = static_cast<int>(i) + 1;
        parts[i].count = count;
        parts[i].subject = count > 1 ? partSubject(subject, parts[i].number, count, charset)
                                     : std::string(subject);
    }
    return parts;
}

}  // namespace quillon
