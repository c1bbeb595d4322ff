// Keyword lines of the configuration file.
#include "driver/config_file.h"

#include <algorithm>
#include <optional>
#include <string>

#include "driver/address_check.h"
#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "driver/lock_wait_setting.h"
#include "driver/options.h"
#include "driver/suggestion.h"
#include "support/letter_case.h"
#include "support/text_reader.h"
#include "support/words.h"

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

// The DOS error of a file that would not open or read, in words, with the host name
// the program name reached.
std::string fileProblem(std::string_view fileName, ErrorCode code) {
    return describeFileError(fileName, code);
}

// Stores an address keyword's value; one that does not parse completely is kept as the
// setting's fault, named by the file's line, and the post is refused (addressFaults).
void takeAddress(std::string_view keyword, std::string_view text, std::string_view where,
                 std::optional<std::string>& fault, const FidoAddress& defaults,
                 FidoAddress& result) {
    noteAddress(fault, std::string(where) + ": " + std::string(keyword) + " " + std::string(text),
                text);
    (void)parseAddress(text, defaults, result);
}

// A packet header holds 8 characters of password, and the value is one word: what the line
// gives beyond that is not sent, and the link would refuse the packets. The warning never
// shows the password (a log is no place for a secret), only its problem.
void warnPacketPassword(const SplitLine& split, std::string_view where) {
    const bool blank = split.wordCount > 2;
    const bool tooLong = split.word2.size() > fieldLength::packetPassword;
    if (!blank && !tooLong) return;
    std::string problem = blank ? "holds a blank (a packet password is one word)" : "";
    if (tooLong) {
        problem += std::string(blank ? " and its first word has " : "has ") +
                   std::to_string(split.word2.size()) + " characters (a packet holds 8 at most)";
    }
    const std::size_t sent = std::min(split.word2.size(), fieldLength::packetPassword);
    writeWarning(std::string(where) + ": PACKET_PASSWORD " + problem + ": only its first " +
                 std::to_string(sent) + " characters are sent");
}

// Every keyword of the file, for the guess at what an unknown one meant.
constexpr std::string_view knownKeywords[] = {
    "IMPORT_FILE",  "ORIGIN_LINE", "FROM_ADDRESS", "TO_ADDRESS", "TO",
    "FROM",         "SUBJECT",     "AREA_ID",      "AREATAG",    "MSG_TYPE",
    "MSG_BITS",     "SERIAL_FILE", "QUIET",        "LOG_FILE",   "PACKET_PASSWORD",
    "PACKET_FROM",  "PACKET_TO",   "TZUTC",        "CHARSET",    "ECHOTOSS",
    "ECHOMAIL_JAM", "SPLIT",       "AREA_BLOCK",   "END_AREA",   "LOCK_WAIT",
};

// A line that is empty or begins with anything but a letter is a comment; only a line that
// looks like a keyword line is worth a warning when no keyword matches.
bool looksLikeKeyword(std::string_view keyword) {
    return !keyword.empty() &&
           ((keyword.front() >= 'A' && keyword.front() <= 'Z') || keyword.front() == '_');
}

}  // namespace

bool applyConfigLine(std::string_view line, RunState& run, std::string_view where) {
    const SplitLine split = splitLine(line);
    PostSettings& s = run.settings;
    const std::string& k = split.keyword;
    if (k == "IMPORT_FILE") {
        assignText(run.textFileSpec, split.word2, fieldLength::fileName);
    } else if (k == "ORIGIN_LINE") {
        assignText(s.originLine, split.rest, fieldLength::originLine);
    } else if (k == "FROM_ADDRESS") {
        takeAddress(k, split.rest, where, run.addressFaults.origin, s.destAddress, s.origAddress);
    } else if (k == "TO_ADDRESS") {
        takeAddress(k, split.rest, where, run.addressFaults.destination, s.origAddress,
                    s.destAddress);
        run.destinationGiven = true;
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
    } else if (k == "SERIAL_FILE") {
        if (split.wordCount >= 2) {
            assignText(run.serialFile, split.rest, fieldLength::fileName);
            run.serialFileIsDefault = false;
        }
    } else if (k == "QUIET") {
        run.quiet = upperStrNational(split.word2) == "YES";
    } else if (k == "LOG_FILE") {
        assignText(run.logFile, split.word2, fieldLength::fileName);
    } else if (k == "PACKET_PASSWORD") {
        warnPacketPassword(split, where);
        assignText(s.packetPassword, split.word2, fieldLength::packetPassword);
    } else if (k == "PACKET_FROM") {
        FidoAddress address;
        takeAddress(k, split.rest, where, run.addressFaults.packetFrom, FidoAddress{}, address);
        s.packetFrom = address;
    } else if (k == "PACKET_TO") {
        FidoAddress address;
        takeAddress(k, split.rest, where, run.addressFaults.packetTo, FidoAddress{}, address);
        s.packetTo = address;
    } else if (k == "TZUTC") {
        const std::string value = upperStrNational(split.word2);
        if (value == "YES") s.tzutc = true;
        if (value == "NO") s.tzutc = false;
    } else if (k == "CHARSET") {
        if (split.wordCount >= 2) applyCharset(s, split.word2);
    } else if (k == "ECHOTOSS") {
        if (split.wordCount >= 2) assignText(s.echoTossFile, split.rest, fieldLength::fileName);
    } else if (k == "ECHOMAIL_JAM") {
        if (split.wordCount >= 2) {
            assignText(s.echomailJamFile, split.rest, fieldLength::fileName);
        }
    } else if (k == "SPLIT") {
        if (split.wordCount >= 2) applySplit(s, split.word2);
    } else if (k == "LOCK_WAIT") {
        if (split.wordCount >= 2) applyLockWait(s, split.word2, where);
    } else {
        if (looksLikeKeyword(k)) {
            writeWarning(std::string(where) + ": unknown keyword " + split.keyword + " ignored" +
                         didYouMean(split.keyword, knownKeywords));
        }
        return false;
    }
    return true;
}

bool readConfigFile(std::string_view fileName, RunState& run) {
    writeStatusLine("Reading Config File: " + std::string(fileName));

    TextReader reader;
    if (!reader.openText(fileName)) {
        writeRunDown("ERROR: Could not open: " + std::string(fileName),
                     fileProblem(fileName, reader.lastError()), DownLine::configFile);
        return false;
    }

    bool inBlock = false;
    std::string currentBlock;
    int lineNumber = 0;
    for (;;) {
        const std::string line = reader.readLine();
        if (!reader.hasLine()) break;
        ++lineNumber;
        const std::string where = std::string(fileName) + " line " + std::to_string(lineNumber);
        // A configuration line is cut at 255 characters: the rest of it is dropped, never
        // read as a line of its own (it could hold a keyword).
        while (reader.lineWasCut()) {
            (void)reader.readLine();
            if (!reader.hasLine()) break;
        }
        const SplitLine split = splitLine(line);
        if (inBlock) {
            if (run.blockName == currentBlock && split.keyword != "AREA_BLOCK" &&
                split.keyword != "END_AREA") {
                (void)applyConfigLine(line, run, where);
            }
            if (split.keyword == "END_AREA") inBlock = false;
        } else if (split.keyword == "AREA_BLOCK") {
            inBlock = true;
            assignText(currentBlock, upperStrNational(split.word2), fieldLength::blockName);
            if (!run.blockName.empty() && currentBlock == run.blockName) run.blockFound = true;
            if (std::find(run.blockNames.begin(), run.blockNames.end(), currentBlock) ==
                run.blockNames.end()) {
                run.blockNames.push_back(currentBlock);
            }
        } else if (split.keyword != "END_AREA") {
            (void)applyConfigLine(line, run, where);
        }
    }
    // The reader ends the file at a read error; its file's last error tells them apart.
    const ErrorCode readError = reader.lastError();
    const bool readFailed = readError != ErrorCode::none;
    (void)reader.close();
    if (readFailed) {
        writeRunDown("ERROR: Could not read from: " + std::string(fileName),
                     fileProblem(fileName, readError), DownLine::configFile);
        return false;
    }
    return true;
}

}  // namespace quillon
