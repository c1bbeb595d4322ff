// Keyword lines of the configuration file.
#include "driver/config_file.h"

#include <string>

#include "driver/console_lines.h"
#include "support/dos_file.h"
#include "support/text_helpers.h"
#include "support/text_reader.h"

namespace quillon {

namespace {

// Words are separated by blanks only: a tab is part of a word, so "SUBJECT<tab>x" is no
// keyword.
const CharSet& wordDelimiters() {
    static const CharSet delimiters = makeCharSet(" ");
    return delimiters;
}

struct SplitLine {
    std::string keyword;  // word 1, upper-cased
    std::string word2;    // as written
    std::string rest;     // from word 2 to the end, inner and trailing blanks kept
    int wordCount = 0;
};

SplitLine splitLine(std::string_view line) {
    const CharSet& delims = wordDelimiters();
    SplitLine split;
    split.wordCount = countWords(line, delims);
    split.keyword = upperStrNational(nthWord(1, line, delims));
    if (split.wordCount >= 2) {
        split.word2 = nthWord(2, line, delims);
        // nthWordPos counts from 1.
        split.rest = std::string(line.substr(nthWordPos(2, line, delims) - 1));
    } else {
        split.rest = std::string(line);  // a line without a value is its own value
    }
    return split;
}

struct BitWord {
    std::string_view word;
    std::uint8_t bit;
};
constexpr BitWord messageBitWords[] = {
    {"CRASH", postFlag::crash},
    {"PRIVATE", postFlag::privateMail},
    {"RECEIPT", postFlag::receiptRequest},
    {"FREQ", postFlag::fileRequest},
    {"FILE_ATTACH", postFlag::fileAttach},
    {"KILL", postFlag::killSent},
    {"DEL", postFlag::eraseTextFile},
};

// Words 2 to the last, each upper-cased; other words are ignored.
void applyMessageBits(std::string_view line, int wordCount, PostFlags& flags) {
    for (int n = 2; n <= wordCount; ++n) {
        const std::string word = upperStrNational(nthWord(n, line, wordDelimiters()));
        for (const BitWord& b : messageBitWords) {
            if (word == b.word) flags.add(b.bit);
        }
    }
}

// The configuration file's own closing line (capital D and a full stop, unlike the run's).
void writeConfigDown() { writeStatusLine(std::string(programTitle) + " Down."); }

}  // namespace

void applyConfigLine(std::string_view line, RunState& run) {
    const SplitLine split = splitLine(line);
    PostSettings& s = run.settings;
    const std::string& k = split.keyword;
    if (k == "IMPORT_FILE") {
        assignText(run.textFileSpec, split.word2, fieldLength::fileName);
    } else if (k == "ORIGIN_LINE") {
        assignText(s.originLine, split.rest, fieldLength::originLine);
    } else if (k == "FROM_ADDRESS") {
        (void)parseAddress(split.rest, s.destAddress, s.origAddress);
    } else if (k == "TO_ADDRESS") {
        (void)parseAddress(split.rest, s.origAddress, s.destAddress);
    } else if (k == "TO") {
        assignText(s.toName, split.rest, fieldLength::name);
    } else if (k == "FROM") {
        assignText(s.fromName, split.rest, fieldLength::name);
    } else if (k == "SUBJECT") {
        assignText(s.subject, split.rest, fieldLength::subject);
    } else if (k == "AREA_ID") {
        assignText(s.areaId, split.rest, fieldLength::areaId);
    } else if (k == "AREATAG") {
        assignText(s.areaTag, split.rest, fieldLength::areaTag);
    } else if (k == "MSG_TYPE") {
        const std::string type = upperStrNational(split.word2);
        if (type == "ECHO") {
            s.mailType = MailType::echo;
            s.flags.add(postFlag::echomail);
        } else if (type == "NET") {
            s.mailType = MailType::net;
        }
    } else if (k == "MSG_BITS") {
        applyMessageBits(line, split.wordCount, s.flags);
    } else if (k == "SERIAL_FILE" && split.wordCount >= 2) {
        assignText(run.serialFile, split.rest, fieldLength::fileName);
        run.serialFileIsDefault = false;
    }
}

bool readConfigFile(std::string_view fileName, RunState& run) {
    writeStatusLine("Reading Config File: " + std::string(fileName));

    TextReader reader;
    if (!reader.openText(fileName)) {
        writeStatusLine("ERROR: Could not open: " + std::string(fileName), errorColour);
        writeConfigDown();
        return false;
    }

    bool inBlock = false;
    std::string currentBlock;
    for (;;) {
        const std::string line = reader.readLine();
        if (!reader.hasLine()) break;
        // A configuration line is cut at 255 characters: the rest of it is dropped, never
        // read as a line of its own (it could hold a keyword).
        while (reader.lineWasCut()) {
            (void)reader.readLine();
            if (!reader.hasLine()) break;
        }
        const SplitLine split = splitLine(line);
        if (inBlock) {
            if (run.blockName == currentBlock && split.keyword != "AREA_BLOCK") {
                applyConfigLine(line, run);
            }
            if (split.keyword == "END_AREA") inBlock = false;
        } else if (split.keyword == "AREA_BLOCK") {
            inBlock = true;
            assignText(currentBlock, upperStrNational(split.word2), fieldLength::blockName);
        } else if (split.keyword != "END_AREA") {
            applyConfigLine(line, run);
        }
    }
    // The reader ends the file at a read error; the file layer's last error tells them apart.
    const bool readFailed = lastFileError != ErrorCode::none;
    (void)reader.close();
    if (readFailed) {
        writeStatusLine("ERROR: Could not read from: " + std::string(fileName), errorColour);
        writeConfigDown();
        return false;
    }
    return true;
}

}  // namespace quillon
