// TextReader: reads a message text file or configuration file line by line, by the text
// file rules of support/line_splitter.h: a line ends at CR, CR LF or a lone LF; Ctrl-Z is
// dropped; a line longer than 255 bytes comes back in pieces of 255.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/dos_file.h"
#include "support/line_splitter.h"

namespace quillon {

class TextReader final {
  public:
    static constexpr std::size_t maxLineLength = textFileRules.maxLength;

    // Opens read-only deny-none (retried) and fills the buffer once; false when the open
    // fails (lastError() holds why). hasLine() then tells whether the file has any byte.
    bool openText(std::string_view name);
    // The next line without its line end; sets hasLine(). A read error ends the file.
    std::string readLine();
    // True when the last readLine produced a line, false when it met the end first.
    bool hasLine() const { return lineFound; }
    // True when the last readLine stopped at maxLineLength with more of the same line to
    // come (the next readLine returns its continuation).
    bool lineWasCut() const { return lineFound && splitter.lineWasCut(); }
    bool close();
    // The file's last error: of the failed open, or of the last read (a read error ends the
    // file like its end does, and this tells the two apart).
    ErrorCode lastError() const { return file.lastError(); }

  private:
    void fill();

    std::array<std::uint8_t, 1024> buffer{};
    std::size_t position = 0;
    std::size_t validCount = 0;
    DosFile file;
    bool lineFound = false;
    LineSplitter splitter{textFileRules};
};

// Reads every line of a file through TextReader (tests and small tools); empty when the
// file cannot be opened.
std::vector<std::string> readAllLines(std::string_view name);

}  // namespace quillon
