// The text of one post and the fields around it: the text (a file or standard input)
// checked and converted for the run's character set, split into lines and into parts; the
// names, subject and origin line likewise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driver/charset.h"
#include "driver/post_settings.h"
#include "driver/text_source.h"
#include "platform/result.h"

namespace quillon {

// The names, subject and origin line of a message as they are stored (converted to the
// run's character set).
struct MessageFields {
    std::string toName, fromName, subject, originLine;
};

// The lines of a text's parts, handed over part by part in order.
class PartLines {
  public:
    virtual ~PartLines() = default;
    // Hands each line of the next part to append, in order. False when they could not all
    // be read (a read error, or a text that is no longer what it was when it was checked);
    // failureReason() then says why.
    virtual bool appendNextPart(const std::function<void(std::string_view)>& append) = 0;
    virtual std::string failureReason() const = 0;
};

// The text of one message: the source of its lines, and which part of how many it is (1 of
// 1 for a text that is not split).
struct TextPart {
    PartLines* lines = nullptr;
    int number = 1;
    int count = 1;
};

// How the console names a text file: "standard input" for "-", else the name.
std::string shownName(std::string_view textFile);

// The settings' names, subject and origin line in the character set they are stored in,
// without NUL bytes (a warning line names the fields that held one). nullopt when the set is
// UTF-8 (either kind) and one of them is not well-formed; the error line naming it and the
// offset of the first bad byte is written. A field cut to its length inside a character
// loses that character instead; stored as UTF-8, a name or subject longer than the format's
// field is cut to it between two characters.
// widths are the area format's fields (FormatEntry::fieldWidths).
std::optional<MessageFields> prepareFields(const PostSettings& settings, FieldWidths widths);

// The text of a post, read twice with a fixed buffer: check() goes through it once to find
// an ill-formed UTF-8 sequence and the number of parts, then appendNextPart hands the lines
// of each part in turn, converted for the character set. Parts are cut at line ends when the
// text's lines and their CRs come to more than limit bytes (0: never), each as full as it
// can be and with at least one line.
class PostText final : public PartLines {
  public:
    enum class Check : std::uint8_t { ok, readFailed, invalid };

    PostText(TextSource& source, Charset charset, std::size_t limit, std::string textFile);

    // The first pass. readFailed: readError() tells why; invalid: the text is not
    // well-formed UTF-8, reportInvalid() writes the line that says where. A text that
    // holds NUL bytes (which are dropped) gets one warning line that says how many.
    Check check();
    ErrorCode readError() const { return firstPassError; }
    void reportInvalid() const;
    // The number of parts (after check()).
    int partCount() const { return parts; }

    bool appendNextPart(const std::function<void(std::string_view)>& append) override;
    std::string failureReason() const override { return reason; }

  private:
    bool fail(std::string why);

    TextLines lines;
    std::size_t limit;
    std::string textFile;
    ErrorCode firstPassError = ErrorCode::none;
    std::uint64_t badByte = 0;
    std::uint64_t lineCount = 0;  // found by check()
    int parts = 1;
    // The second pass: the next part's number, the lines handed so far, the line read
    // ahead that belongs to the next part.
    int nextPart = 1;
    std::uint64_t linesHanded = 0;
    std::optional<std::string> held;
    std::string reason;
};

}  // namespace quillon
