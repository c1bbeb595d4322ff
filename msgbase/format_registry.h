// FormatRegistry: the table from an area identifier's first letter to a format class. Each
// format enters itself from its own directory (formats/<name>/register.h); this table names
// no format.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "msgbase/message_base.h"
#include "platform/error_code.h"

namespace quillon {

struct FormatEntry {
    char letter = 0;             // upper case A-Z
    std::string_view name;       // "JAM", "Squish", ...
    bool canRead = false;        // the class implements the reading side
    std::function<std::unique_ptr<MessageBase>()> create;  // nullptr result: creation failed
};

class FormatRegistry final {
public:
    // invalidParameter for a letter that is not A-Z or has no constructor; fileExists when
    // the letter is already taken, so no format can shadow another.
    ErrorCode add(FormatEntry entry);
    // The entry for a letter (either case), or nullptr.
    const FormatEntry* find(char letter) const;
    const std::vector<FormatEntry>& entries() const { return formats; }

private:
    std::vector<FormatEntry> formats;
};

}  // namespace quillon
