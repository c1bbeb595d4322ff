// The driver's console lines.
#include "driver/console_lines.h"

#include "driver/post_settings.h"
#include "platform/console.h"

namespace quillon {

void writeLine(std::string_view text, std::uint8_t colour) {
    platform::writeConsoleLine(text, colour);
}

void writeStatusLine(std::string_view text, std::uint8_t colour) {
    std::string line(statusMark);
    line += text;
    platform::writeConsoleLine(line, colour);
}

void writeRunDown(std::string_view error) {
    writeStatusLine(error, errorColour);
    writeStatusLine(std::string(programTitle) + " down");
}

}  // namespace quillon
