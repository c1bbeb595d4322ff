// AreaId: an area identifier read once. Its first letter names the format (FormatRegistry);
// after it come, for a format with boards, the board number's characters, then the base's
// path. Everything that needs a part of the identifier asks this value instead of taking
// the string apart again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/format_registry.h"

namespace quillon {

class AreaId final {
  public:
    // nullopt for an empty identifier or a letter no format has. The text is kept whole;
    // the registry must outlive the value.
    static std::optional<AreaId> parse(const FormatRegistry& registry, std::string_view text);

    const FormatEntry& format() const { return *entry; }
    // The identifier as given.
    const std::string& text() const { return whole; }
    // Everything after the letter: what the format's class is given (setBasePath).
    std::string_view afterLetter() const { return std::string_view(whole).substr(1); }
    // The board number's characters (FormatEntry::boardDigits of them, fewer when the
    // identifier is shorter); empty for a format without boards.
    std::string_view board() const { return afterLetter().substr(0, boardLength()); }
    // After the board number: the base's directory, file or base name.
    std::string_view path() const { return afterLetter().substr(boardLength()); }

  private:
    AreaId(const FormatEntry& entry, std::string text) : entry(&entry), whole(std::move(text)) {}
    std::size_t boardLength() const;

    const FormatEntry* entry;
    std::string whole;
};

}  // namespace quillon
