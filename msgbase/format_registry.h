// FormatRegistry: the table from an area identifier's first letter to a format class and
// what the program and the tool say and do differently for it. Each format enters itself
// from its own directory (formats/<name>/register.h); this table names no format, and
// nothing above it asks for a letter.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "msgbase/message_base.h"
#include "platform/error_code.h"

namespace quillon {

// The bytes a format keeps of a name and of a subject (npos: as long as the caller gives).
struct FieldWidths {
    std::size_t name = std::string_view::npos;
    std::size_t subject = std::string_view::npos;
};

struct FormatEntry {
    char letter = 0;             // upper case A-Z
    std::string_view name;       // "JAM", "Squish", ...
    bool canRead = false;        // the class implements the reading side
    std::function<std::unique_ptr<MessageBase>()> create;  // nullptr result: creation failed
    // The identifier after the letter: a board number of this many characters, then the
    // base's path (AreaId).
    std::size_t boardDigits = 0;
    // Where the format's fields are narrower than a post's settings.
    FieldWidths fieldWidths{};
    // Writes type 2+ packets: a post fills the packet header and the AREA line, its success
    // line names the area tag, and the tool lists the files with the packet reader.
    bool writesPackets = false;
    // Echomail posts are named (base path and number) in the ECHOMAIL_JAM marker file.
    bool takesJamMarkers = false;
    // A pending batch of the class (MessageBase::setBatchedCommits) locks nothing: each of
    // its messages is a file of its own that no other program can see before the commit.
    // Such a batch can wait longer and grow larger than one that holds the base's lock; what
    // bounds it is the descriptor each message keeps open until the commit.
    bool batchLocksNothing = false;
    // The success line's words for the area: "<label>: <path>", with a board number
    // "<label>: <board> in <path>".
    std::string_view areaLabel{};
    // The format's line of the usage screen, and its place among the format lines there.
    std::string_view usageLine{};
    int usagePlace = 0;
};

class FormatRegistry final {
public:
    // invalidParameter for a letter that is not A-Z or has no constructor; fileExists when
    // the letter is already taken, so no format can shadow another.
    ErrorCode add(FormatEntry entry);
    // The entry for a letter (either case), or nullptr.
    const FormatEntry* find(char letter) const;
    // In letter order, whatever order the formats entered in.
    const std::vector<FormatEntry>& entries() const { return formats; }

private:
    std::vector<FormatEntry> formats;
};

}  // namespace quillon
