// Seeds and inputs of the message-base fuzz targets.
#include "tests/fuzz/format_target.h"

#include <cstdio>
#include <filesystem>

namespace quillon::fuzz {

namespace {

// The width is four for E and three for any other letter. A shorter value is padded with zeros on
// the left, so "7" gives "0007" for E and "007" for H. A longer one keeps its leading characters,
// "12345" becoming "1234" for E. The cut comes first, so the subtraction for the padding cannot
// wrap below zero. The characters are not checked to be digits.
std::string boardDigits(char letter, const std::string& board) {
    const std::size_t width = letter == 'E' ? 4 : 3;
    std::string digits = board.substr(0, width);
    digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::vector<SampleMessage> threeMessages() {
    SampleMessage echo;
    SampleMessage net;
    net.type = MailType::net;
    net.isPrivate = true;
    net.to = "Some Body";
    net.subject = "Private net mail";
    // The last string is split after \x01 because a hex escape takes in every hex digit that
    // follows, and the F of FLAGS is one.
    net.controlLines = {"\x01INTL 2:250/20 2:250/10", "\x01MSGID: 2:250/10 00000002",
                        "\x01REPLY: 2:250/20 11111111",
                        "\x01"
                        "FLAGS CFM"};
    SampleMessage local;
    local.type = MailType::local;
    local.from = "Sender With A Rather Long Name Of Thirty Six";
    local.subject = std::string(80, 'S');
    local.controlLines = {};
    // The control-like and SEEN-BY lines are put in the text rather than in controlLines, and the
    // text opens with an empty line.
    local.lines = {"", "\x01NOTCONTROL in the text", "SEEN-BY: 250/10 20", "last"};
    return {echo, net, local};
}

// The remainders of i mix the cases: of twelve messages, 0, 3, 6 and 9 go to All, 1, 5 and 9 are
// net mail, and the texts ask sampleLines for one to four lines in turn.
std::vector<SampleMessage> manyMessages(int n) {
    std::vector<SampleMessage> messages;
    for (int i = 0; i < n; ++i) {
        SampleMessage m;
        m.to = i % 3 == 0 ? "All" : "Reader " + std::to_string(i);
        m.subject = "Message " + std::to_string(i);
        m.lines = sampleLines(1 + i % 4);
        m.type = i % 4 == 1 ? MailType::net : MailType::echo;
        messages.push_back(m);
    }
    return messages;
}

std::vector<SampleBase> sampleBases(char letter) {
    SampleMessage longText;
    longText.lines = sampleLines(40);
    for (int i = 0; i < 6; ++i) {
        longText.controlLines.push_back("\x01X-CONTROL-" + std::to_string(i) + ": value");
    }
    // Each entry gives the board to open, the messages per board and the ordinals to delete. The
    // last one deletes the first, a middle and the final message of twelve.
    std::vector<SampleBase> bases = {
        {1, {{1, {}}}, {}},
        {1, {{1, threeMessages()}}, {2}},
        {1, {{1, {longText}}}, {}},
        {1, {{1, manyMessages(12)}}, {1, 5, 12}},
    };
    if (letter == 'H' || letter == 'E') {
        const int far = letter == 'H' ? 50 : 200;
        // Board 1 comes twice, so its last two messages are posted after those of the other
        // boards.
        const std::vector<std::pair<int, std::vector<SampleMessage>>> boards = {
            {1, threeMessages()}, {2, manyMessages(4)}, {far, {longText}}, {1, manyMessages(2)}};
        bases.push_back({1, boards, {2}});
        bases.push_back({2, boards, {}});
        bases.push_back({far, boards, {}});
    }
    return bases;
}

// The known findings of docs/fuzzing.md that would stop every run of the format.
WalkOptions walkOptions(char /*letter*/) { return WalkOptions{}; }

}  // namespace

std::string areaIdFor(char letter, const std::string& directory,
                      const std::vector<FuzzFile>& files) {
    // The default applies only when the entry is absent. An entry with empty data still counts and
    // is padded to all zeros by boardDigits.
    const std::string board = parameter(files, "board").value_or("1");
    switch (letter) {
        case 'J':
        case 'S':
            return std::string(1, letter) + directory + "/base";
        case 'H':
        case 'E':
            // With board 2 and directory /tmp/x, H gives "H002/tmp/x" and E gives "E0002/tmp/x".
            return std::string(1, letter) + boardDigits(letter, board) + directory;
        default:
            return std::string(1, letter) + directory;
    }
}

void runFormatInput(char letter, const std::uint8_t* data, std::size_t size) {
    const std::vector<FuzzFile> files = decodeFiles(data, size);
    const std::string directory = writeScratchFiles(files);
    // The bound is the size of the whole container. It also counts names and length fields, so it
    // is never below the bytes written to the files.
    exerciseArea(areaIdFor(letter, directory, files), size, walkOptions(letter));
}

// The counter gives each call its own name, seed0, seed1 and so on. Errors are not reported here,
// so a caller gets the path even when the directory could not be made.
std::string freshSeedDirectory() {
    static int counter = 0;
    const std::filesystem::path dir =
        std::filesystem::path(scratchRoot()) / ("seed" + std::to_string(counter++));
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir, error);
    return dir.string();
}

std::string containerOf(const std::string& directory, std::vector<FuzzFile> parameters) {
    std::vector<FuzzFile> files = snapshotFiles(directory);
    files.insert(files.end(), parameters.begin(), parameters.end());
    return encodeFiles(files);
}

// Each base is written to disk, read back as a container and kept in memory, so its directory is
// not needed after containerOf.
TargetSeeds formatSeeds(char letter) {
    TargetSeeds seeds;
    seeds.takesFiles = true;
    for (const SampleBase& base : sampleBases(letter)) {
        const std::string directory = freshSeedDirectory();
        if (letter == 'E') {
            // Ezycom keeps boards 1-100 in AREA1, 101-200 in AREA2; the format never makes
            // these directories itself.
            std::error_code error;
            for (const char* area : {"AREA1", "AREA2"}) {
                std::filesystem::create_directory(std::filesystem::path(directory) / area, error);
            }
        }
        bool written = true;
        bool create = true;
        for (const auto& [board, messages] : base.boards) {
            // The board goes through the same parameter entry that an input carries, so writing a
            // seed and replaying it build the identifier in one way.
            const std::vector<FuzzFile> at = {{"!board", std::to_string(board)}};
            // The test is on the board number, not the position, so a first board that is listed
            // twice passes its ordinals on both times.
            const std::vector<int> deletions =
                board == base.boards.front().first ? base.deleteOrdinals : std::vector<int>{};
            // After one failed step the && skips the remaining boards of this base.
            written = written && writeSampleArea(areaIdFor(letter, directory, at), create, messages,
                                                 deletions);
            // Only the first board creates the base; the later ones are posted into what is
            // already there.
            create = false;
        }
        if (!written) {
            std::fprintf(stderr, "fuzz: a seed base of %c could not be written; left out\n",
                         letter);
            continue;
        }
        // The board to open may differ from the one posted to last. Letters without boards carry
        // the entry too, and areaIdFor ignores it for them.
        seeds.inputs.push_back(containerOf(directory, {{"!board", std::to_string(base.board)}}));
    }
    return seeds;
}

}  // namespace quillon::fuzz
