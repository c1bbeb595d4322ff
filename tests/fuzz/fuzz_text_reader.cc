// Fuzz target of TextReader: the input is a text file. The lines must hold every byte of
// the file except the line ends and Ctrl-Z, in order, none longer than 255 bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "support/text_reader.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

namespace quillon::fuzz {

TargetSeeds targetSeeds() {
    TargetSeeds seeds;
    seeds.mutationsPerSeed = 3000;
    // The seeds mix CR, LF and CR LF, and put line lengths around the limit: 255 fits exactly, 256
    // is one over, 510 is twice the limit.
    seeds.inputs = {
        "one\rtwo\r",
        "one\r\ntwo\r\n\x1a",
        "one\ntwo",
        "one\r\r\ntwo\n\n\r",
        std::string(255, 'x') + "\r\n" + std::string(256, 'y') + "\n" + std::string(510, 'z'),
        std::string(1023, 'a') + "\r\n" + std::string(1030, 'b') + "\r",
        std::string("\x01MSGID: 2:250/10 1\r\x01PID: X\rtext \x8e\x99 \0 zero\r", 37),
        "",
    };
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillon;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string dir = fuzz::writeScratchFiles({{"text.txt", bytes}});
    const std::string name = dir + "/text.txt";

    // The file "one\r\ntwo\r\n\x1a" must give "onetwo". Only the joined text is compared, so a
    // 256-byte line may come back in pieces.
    std::string expected;
    for (char c : bytes) {
        if (c != '\r' && c != '\n' && c != '\x1a') expected += c;
    }
    TextReader reader;
    if (!reader.openText(name)) fuzz::failInput("TextReader cannot open the file");
    std::string joined;
    std::vector<std::string> lines;
    for (;;) {
        std::string line = reader.readLine();
        // hasLine tells the end of the file from an empty line, which also returns an empty
        // string; stopping on the string alone would end at the first blank line.
        if (!reader.hasLine()) {
            if (!line.empty()) fuzz::failInput("a line came back without hasLine");
            break;
        }
        if (line.size() > TextReader::maxLineLength) fuzz::failInput("a line over 255 bytes");
        // Stops a reader that returns empty lines forever, before the list grows without bound.
        if (lines.size() > size) fuzz::failInput("more lines than bytes");
        joined += line;
        lines.push_back(std::move(line));
    }
    (void)reader.close();
    if (joined != expected) fuzz::failInput("the lines lost or added text bytes");
    if (readAllLines(name) != lines) fuzz::failInput("readAllLines differs from readLine");
    return 0;
}
