// Trimming and filling texts to a width. The widths and fill characters end up in
// message-base fields and on the console; width is at most 255.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

std::string trimLeftChar(std::string_view s, char ch);
std::string trimRightChar(std::string_view s, char ch);
std::string trimChar(std::string_view s, char ch);
std::string padLeft(std::string_view s, char ch, std::size_t width);
std::string padLeftNoCut(std::string_view s, char ch, std::size_t width);
std::string padRight(std::string_view s, char ch, std::size_t width);

}  // namespace quillon
