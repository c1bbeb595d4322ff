// The text of one post and the fields around it: the text read whole (a file or standard
// input), checked and converted for the run's character set, split into lines and into
// parts; the names, subject and origin line likewise; the TZUTC value.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/charset.h"
#include "driver/post_settings.h"
#include "platform/result.h"

namespace quillon {

// The names, subject and origin line of a message as they are stored (converted to the
// run's character set).
struct MessageFields {
    std::string toName, fromName, subject, originLine;
};

// The text of one message: its lines, and which part of how many it is (1 of 1 for a text
// that is not split).
struct TextPart {
    std::span<const std::string> lines;
    int number = 1;
    int count = 1;
};

// How the console names a text file: "standard input" for "-", else the name.
std::string shownName(std::string_view textFile);

// The whole text file (opened read-only, deny-none, with the access retries), or all of
// standard input for "-". The error of the open or of the first read that failed: a text is
// never returned cut short.
Result<std::string> loadText(std::string_view textFile);

// The settings' names, subject and origin line in the character set they are stored in.
// nullopt when the set is UTF-8 (either kind) and one of them is not well-formed; the error
// line naming it and the offset of the first bad byte is written. A field cut to its length
// inside a character loses that character instead.
std::optional<MessageFields> prepareFields(const PostSettings& settings);

// The text in the character set it is stored in. For the UTF-8 sets a byte order mark at the
// start is dropped, and ill-formed input gives nullopt after the error line naming shown
// and the offset of the first bad byte in the file.
std::optional<std::string> prepareText(std::string bytes, Charset charset, std::string_view shown);

// The lines of a text by the text reader's rules (CR, CR LF or LF; Ctrl-Z dropped; 255 bytes
// at most, the rest continuing as the next line).
std::vector<std::string> textLines(std::string text);

// The parts of a text as [first, last) line ranges of at most limit bytes of lines and their
// CRs each, cut at line ends and each as full as it can be (a part has at least one line);
// one part when limit is 0 or the whole text fits.
std::vector<std::pair<std::size_t, std::size_t>> splitParts(const std::vector<std::string>& lines,
                                                            std::size_t limit);

// The subject of part n of m: the subject cut so that it and " [n/m]" are 71 characters at
// most (never inside a UTF-8 character when the set is UTF-8).
std::string partSubject(std::string_view subject, const TextPart& part, Charset charset);

// The TZUTC value of an offset east of UTC in minutes: four digits hhmm, "-" before them
// west of UTC, no "+" east of it ("0100", "-0330").
std::string formatUtcOffset(int minutes);

}  // namespace quillon
