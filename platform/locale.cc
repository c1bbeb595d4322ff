// The locale query reads the variables, as setlocale(LC_CTYPE, "") would, without changing
// the process's own locale (every other part of the program works on bytes).
#include "platform/locale.h"

#include <optional>
#include <string>

#include "platform/environment.h"

namespace quillon::platform {

bool localeIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const std::optional<std::string> value = environmentVariable(name);
        if (!value || value->empty()) continue;
        std::string folded;
        for (char c : *value) {
            if (c == '-') continue;
            folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return folded.find("utf8") != std::string::npos;
    }
    return false;
}

}  // namespace quillon::platform
