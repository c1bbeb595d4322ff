// The character set the user's terminal expects, from the locale variables.
#pragma once

namespace quillon::platform {

// True when the locale in force for character types (LC_ALL, else LC_CTYPE, else LANG, the
// first that is set and not empty) names UTF-8 ("UTF-8" or "utf8" in any case). False for
// the C and POSIX locales and when none is set.
bool localeIsUtf8();

}  // namespace quillon::platform
