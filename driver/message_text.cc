// Checking, converting and splitting the text of a post.
#include "driver/message_text.h"

#include <utility>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "library/post_parts.h"
#include "support/letter_case.h"

namespace quillon {

namespace {

void reportBadUtf8(std::string_view what, std::uint64_t offset) {
    writeFailureLine("ERROR: " + std::string(what) +
                         " is not valid UTF-8 (first bad byte at offset " + std::to_string(offset) +
                         "); message not saved",
                     errorColour);
}

}  // namespace

std::string shownName(std::string_view textFile) {
    return textFile == standardInputName ? std::string("standard input") : std::string(textFile);
}

std::optional<MessageFields> prepareFields(const PostSettings& s, FieldWidths widths) {
    MessageFields f{s.toName, s.fromName, s.subject, s.originLine};
    struct Field {
        std::string_view what;
        std::string* value;
        std::size_t maxLength;    // of the setting
        std::size_t storedWidth;  // of the format's field (npos: as long as the setting)
    };
    const Field fields[] = {
        {"the recipient name", &f.toName, fieldLength::name, widths.name},
        {"the sender name", &f.fromName, fieldLength::name, widths.name},
        {"the subject", &f.subject, fieldLength::subject, widths.subject},
        {"the origin line", &f.originLine, fieldLength::originLine, std::string_view::npos},
    };
    std::string withNuls;
    for (const Field& field : fields) {
        std::string value = *field.value;
        // A field cut to its length may end inside a character: that character is dropped.
        if (s.charset != Charset::cp437 && value.size() == field.maxLength) {
            value.resize(withoutCutSequence(value).size());
        }
        if (std::erase(value, '\0') > 0) {
            withNuls += (withNuls.empty() ? "" : ", ") + std::string(field.what);
        }
        if (s.charset == Charset::cp437) {
            *field.value = std::move(value);
            continue;
        }
        if (const std::optional<std::size_t> bad = firstInvalidUtf8(value)) {
            reportBadUtf8(field.what, *bad);
            return std::nullopt;
        }
        if (s.charset == Charset::utf8ToCp437) {
            *field.value = utf8ToCp437(value);
            continue;
        }
        // Stored as UTF-8, the field is cut where the format would cut it, but between
        // characters: a character cut in two would make the field ill-formed.
        if (value.size() > field.storedWidth) {
            value.resize(
                withoutCutSequence(std::string_view(value).substr(0, field.storedWidth)).size());
        }
        *field.value = std::move(value);
    }
    if (!withNuls.empty()) {
        writeWarning("NUL bytes dropped from " + withNuls + " (readers end a field at a NUL)");
    }
    return f;
}

PostText::PostText(TextSource& source, Charset charset, std::size_t limit, std::string textFile)
    : lines(source, charset), limit(limit), textFile(std::move(textFile)) {}

PostText::Check PostText::check() {
    // The parts are found as the second pass will cut them: by the same rule, line by line,
    // so that nothing but their number has to be kept.
    std::uint64_t total = 0;
    PartFill part{.limit = limit};
    int greedyParts = 1;
    std::string line;
    while (lines.next(line)) {
        const std::uint64_t size = line.size() + 1;
        total += size;
        if (part.full(size)) {
            ++greedyParts;
            part = PartFill{.limit = limit};
        }
        part.add(size);
        ++lineCount;
    }
    if (lines.readError() != ErrorCode::none) {
        firstPassError = lines.readError();
        return Check::readFailed;
    }
    if (lines.badByte()) {
        badByte = *lines.badByte();
        return Check::invalid;
    }
    if (const std::uint64_t nuls = lines.droppedNuls(); nuls > 0) {
        writeWarning(std::to_string(nuls) + " NUL byte" + (nuls == 1 ? "" : "s") +
                     " dropped from the text " + shownName(textFile) +
                     " (readers end a message's text at its first NUL)");
    }
    parts = partCountOf(total, limit, greedyParts);
    if (const ErrorCode e = lines.restart(); e != ErrorCode::none) {
        firstPassError = e;
        return Check::readFailed;
    }
    return Check::ok;
}

void PostText::reportInvalid() const { reportBadUtf8(shownName(textFile), badByte); }

bool PostText::fail(std::string why) {
    reason = std::move(why);
    return false;
}

bool PostText::appendNextPart(const std::function<void(std::string_view)>& append) {
    const int number = nextPart++;
    PartFill part{.limit = limit};
    for (;;) {
        if (!held) {
            std::string line;
            if (!lines.next(line)) break;
            held = std::move(line);
        }
        const std::uint64_t size = held->size() + 1;
        if (parts > 1 && part.full(size)) break;
        append(*held);
        held.reset();
        part.add(size);
        ++linesHanded;
    }
    if (lines.readError() != ErrorCode::none) {
        return fail(textFile == standardInputName ? dosErrorText(lines.readError())
                                                  : describeFileError(textFile, lines.readError()));
    }
    // A text that changed between the two passes would be stored as neither: its parts
    // would not add up to what their subjects say.
    const bool lastPart = number == parts;
    if (lines.badByte() || (lastPart && (held || linesHanded != lineCount)) ||
        (!lastPart && !held)) {
        return fail("the text " + shownName(textFile) + " changed while it was posted");
    }
    return true;
}

}  // namespace quillon
