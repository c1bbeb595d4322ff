// The letter table of the area factory.
#include "msgbase/format_registry.h"

#include <algorithm>
#include <utility>

namespace quillon {

namespace {

// Only a-z are folded: an identifier's first letter is compared as DOS upper-cased it.
char foldLetter(char letter) {
    return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
}

}  // namespace

ErrorCode FormatRegistry::add(FormatEntry entry) {
    if (entry.letter < 'A' || entry.letter > 'Z' || !entry.create) {
        return ErrorCode::invalidParameter;
    }
    if (find(entry.letter) != nullptr) return ErrorCode::fileExists;
    const auto place = std::find_if(formats.begin(), formats.end(), [&](const FormatEntry& e) {
        return e.letter > entry.letter;
    });
    formats.insert(place, std::move(entry));
    return ErrorCode::none;
}

const FormatEntry* FormatRegistry::find(char letter) const {
    const char wanted = foldLetter(letter);
    for (const FormatEntry& entry : formats) {
        if (entry.letter == wanted) return &entry;
    }
    return nullptr;
}

}  // namespace quillon
