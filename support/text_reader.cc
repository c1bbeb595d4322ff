// TextReader: message text and configuration files, read 1024 bytes at a time and split
// into lines. DOS files end lines with CR LF, FidoNet texts with CR and Linux files with LF;
// all three read as the same lines.
#include "support/text_reader.h"

namespace quillon {

namespace {

constexpr int cr = 13;
constexpr int lf = 10;
constexpr int ctrlZ = 26;

}  // namespace

bool TextReader::openText(std::string_view name) {
    assignFile(file, name);
    validCount = 0;
    position = 0;
    afterCr = false;
    lineFound = false;
    lineCut = false;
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

int TextReader::nextChar() {
    if (validCount == 0) return -1;
    const int c = buffer[position];
    if (++position >= validCount) fill();
    return c;
}

int TextReader::peekChar() const { return validCount == 0 ? -1 : buffer[position]; }

std::string TextReader::readLine() {
    std::string line;
    lineFound = false;
    lineCut = false;
    for (;;) {
        const int c = nextChar();
        if (c < 0) break;
        if (c == ctrlZ) continue;  // not an end-of-file mark: the text goes on after it
        if (c == lf) {
            if (afterCr) {  // the second half of a CR LF that ended the previous line
                afterCr = false;
                continue;
            }
            lineFound = true;
            break;
        }
        afterCr = false;
        if (c == cr) {
            lineFound = true;
            afterCr = true;
            break;
        }
        // Any other byte, a 0 byte included, is text.
        line.push_back(static_cast<char>(c));
        lineFound = true;
        if (line.size() == maxLineLength) {
            // A line of exactly the maximum length keeps its own line end, so that it does
            // not come back followed by an empty line it never had.
            const int next = peekChar();
            if (next == cr) {
                nextChar();
                afterCr = true;
            } else if (next == lf) {
                nextChar();
            } else {
                lineCut = next >= 0;
            }
            break;
        }
    }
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
