// The character set a run's text file, names and subject are written in (/X, CHARSET): the
// check of UTF-8 input, its conversion to code page 437, and the CHRS control line of each.
#pragma once

#include <quillon/charset.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/utf8_text.h"

namespace quillon {

// CP437, UTF-8 or UTF-8:CP437 in any case; nullopt for anything else.
std::optional<Charset> parseCharset(std::string_view name);

}  // namespace quillon
