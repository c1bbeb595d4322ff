// The names of the character sets.
#include "driver/charset.h"

#include "support/letter_case.h"

namespace quillon {

std::optional<Charset> parseCharset(std::string_view name) {
    const std::string upper = upperStr(name);
    if (upper == "CP437") return Charset::cp437;
    if (upper == "UTF-8") return Charset::utf8;
    if (upper == "UTF-8:CP437") return Charset::utf8ToCp437;
    return std::nullopt;
}

}  // namespace quillon
