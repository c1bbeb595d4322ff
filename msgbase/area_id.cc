// Reading an area identifier into its format and parts.
#include "msgbase/area_id.h"

#include <algorithm>
#include <utility>

namespace quillon {

std::optional<AreaId> AreaId::parse(const FormatRegistry& registry, std::string_view text) {
    if (text.empty()) return std::nullopt;
    const FormatEntry* entry = registry.find(text.front());
    if (entry == nullptr) return std::nullopt;
    return AreaId(*entry, std::string(text));
}

std::size_t AreaId::boardLength() const { return std::min(entry->boardDigits, whole.size() - 1); }

}  // namespace quillon
