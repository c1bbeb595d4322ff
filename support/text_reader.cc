// TextReader: message text and configuration files, read 1024 bytes at a time and split
// into lines. DOS files end lines with CR LF, FidoNet texts with CR and Linux files with LF;
// all three read as the same lines.
#include "support/text_reader.h"

#include "support/retried_file_io.h"

namespace quillon {

bool TextReader::openText(std::string_view name) {
    assignFile(file, name);
    validCount = 0;
    position = 0;
    splitter.reset();
    lineFound = false;
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return false;
    fill();
    lineFound = validCount > 0;
    return true;
}

void TextReader::fill() {
    std::uint32_t got = 0;
    // A read error ends the text like the end of the file does.
    validCount = readBlock(file, buffer, got) ? got : 0;
    position = 0;
}

std::string TextReader::readLine() {
    std::string line;
    lineFound = false;
    while (validCount > 0) {
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()) + position,
                                     validCount - position);
        const LineSplitter::Step step = splitter.feed(bytes, line);
        position += step.taken;
        if (position >= validCount) fill();
        if (step.lineComplete) {
            lineFound = true;
            return line;
        }
    }
    lineFound = splitter.finish(line);
    return line;
}

bool TextReader::close() { return file.fileClose() == ErrorCode::none; }

std::vector<std::string> readAllLines(std::string_view name) {
    std::vector<std::string> lines;
    TextReader reader;
    if (!reader.openText(name)) return lines;
    for (;;) {
        std::string line = reader.readLine();
        if (!reader.hasLine()) break;
        lines.push_back(std::move(line));
    }
    (void)reader.close();
    return lines;
}

}  // namespace quillon
