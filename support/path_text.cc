/*
 * Ends a directory text with a backslash unless it is empty or has one; a closing "/" does not
 * count, so "a/" becomes "a/\".
 */
#include "support/path_text.h"

namespace quillon {

std::string addBackslash(std::string_view s) {
    std::string result(s);
    addBackslashInPlace(result);
    return result;
}

void addBackslashInPlace(std::string& s) {
    if (!s.empty() && s.back() != '\\') s += '\\';
}

std::string addBackslashKeepDrive(std::string_view s) {
    std::string result(s);
    if (!result.empty() && result.back() != '\\' && result.back() != ':') result += '\\';
    return result;
}

}  // namespace quillon
