// Option letters and their values.
#include "driver/options.h"

#include <optional>

#include "driver/address_check.h"
#include "driver/console_lines.h"
#include "platform/file_system.h"
#include "support/letter_case.h"

namespace quillon {

namespace {

struct Option {
    char letter;             // upper-cased
    std::string_view value;  // from the argument's third character on
    std::string_view argument;
};

// An argument is an option when it starts with "-" or "/" and has a letter after it.
std::optional<Option> asOption(std::string_view arg) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return std::nullopt;
    return Option{upperCharNational(arg[1]), arg.substr(2), arg};
}

std::string_view take(std::string_view value, std::size_t maxLength) {
    return value.substr(0, maxLength);
}

void setBlockName(RunState& run, std::string_view value) {
    assignText(run.blockName, upperStrNational(take(value, fieldLength::optionValue)),
               fieldLength::blockName);
}

struct BitLetter {
    char letter;
    std::uint8_t bit;
};
constexpr BitLetter messageBitLetters[] = {
    {'P', postFlag::privateMail}, {'C', postFlag::crash},    {'R', postFlag::fileRequest},
    {'A', postFlag::fileAttach},  {'K', postFlag::killSent}, {'E', postFlag::receiptRequest},
};

void applyMessageBits(PostFlags& flags, std::string_view letters) {
    for (char letter : letters) {
        for (const BitLetter& b : messageBitLetters) {
            if (upperCharNational(letter) == b.letter) flags.add(b.bit);
        }
    }
}

void applyMessageType(PostSettings& settings, std::string_view value) {
    if (value.empty()) return;
    switch (upperCharNational(value[0])) {
        case 'N':
            settings.mailType = MailType::net;
            break;
        case 'E':
            settings.mailType = MailType::echo;
            settings.flags.add(postFlag::echomail);
            break;
        case 'L':
            settings.mailType = MailType::local;
            break;
        default:
            break;
    }
}

// An address option that does not parse completely is kept as the setting's fault, named by
// the argument as written; the post is refused (addressFaults).
void takeAddress(const Option& option, std::optional<std::string>& fault,
                 const FidoAddress& defaults, FidoAddress& result) {
    const std::string_view value = take(option.value, fieldLength::optionValue);
    noteAddress(fault, option.argument, value);
    (void)parseAddress(value, defaults, result);
}

// A path that exists but starts with "/" is read as an option: "/srv/text/weekly.txt" is /S
// with the subject "rv/text/weekly.txt". What was meant is almost always the text file. The
// path is looked up as typed: a shell's path is spelled as it is on disk, and a lookup in
// every case would cost each option dozens of calls.
void warnStrayPath(const Option& option) {
    if (!platform::hostPathExists(option.argument)) return;
    const std::string path(option.argument);
    writeWarning(path + " was read as option /" + std::string(1, option.letter) +
                 "; for a text file write /R" + path);
}

// What an unknown option probably meant: an address without its letter, the private bit
// written as a letter of its own, else the letters there are.
std::string unknownOptionHint(const Option& option) {
    const std::string_view rest = option.argument.substr(1);
    if (rest.front() >= '0' && rest.front() <= '9') {
        return "; did you mean /D" + std::string(rest) + " or /O" + std::string(rest) + "?";
    }
    if (option.letter == 'P') return "; did you mean /MP?";
    if (option.letter == 'H') return "; /? shows the help";
    return "; the option letters are A B C D E F I K L M N O Q R S T W X Y Z";
}

void applyOption(const Option& option, RunState& run) {
    PostSettings& s = run.settings;
    const std::string_view v = option.value;
    switch (option.letter) {
        case 'A':
            assignText(s.areaId, v, fieldLength::areaId);
            break;
        case 'C':
            assignText(run.configFileName, v, fieldLength::optionValue);
            break;
        case 'D':
            takeAddress(option, run.addressFaults.destination, s.origAddress, s.destAddress);
            run.destinationGiven = true;
            break;
        case 'E':
            s.flags.add(postFlag::eraseTextFile);
            break;
        case 'F':
            assignText(s.fromName, underscoresToSpaces(v), fieldLength::name);
            break;
        case 'M':
            applyMessageBits(s.flags, v);
            break;
        case 'N':
            assignText(s.areaTag, v, fieldLength::areaTag);
            break;
        case 'I':
            assignText(s.originLine, underscoresToSpaces(v), fieldLength::originLine);
            break;
        case 'K':
            assignText(run.logFile, v, fieldLength::optionValue);
            break;
        case 'O':
            takeAddress(option, run.addressFaults.origin, s.destAddress, s.origAddress);
            break;
        case 'Q':
            run.quiet = v != "-";  // /Q- turns a file's QUIET YES off
            break;
        case 'R':
            assignText(run.textFileSpec, v, fieldLength::optionValue);
            break;
        case 'S':
            assignText(s.subject, underscoresToSpaces(v), fieldLength::subject);
            break;
        case 'T':
            assignText(s.toName, underscoresToSpaces(v), fieldLength::name);
            break;
        case 'Y':
            applyMessageType(s, v);
            break;
        case 'Z':
            s.tzutc = v != "-";
            break;
        case 'X':
            applyCharset(s, v);
            break;
        case 'L':
            assignText(s.echoTossFile, v, fieldLength::optionValue);
            break;
        case 'W':
            applySplit(s, v);
            break;
        case 'B':
            break;  // /B counts only in the first pass
        default:
            writeWarning("unknown option " + std::string(option.argument) + " ignored" +
                         unknownOptionHint(option));
            break;
    }
}

}  // namespace

void applyCharset(PostSettings& settings, std::string_view name) {
    if (const std::optional<Charset> charset = parseCharset(name)) {
        settings.charset = *charset;
    } else {
        writeWarning("unknown character set \"" + std::string(name) +
                     "\" (CP437, UTF-8 or UTF-8:CP437); the setting is unchanged");
    }
}

void applySplit(PostSettings& settings, std::string_view kilobytes) {
    std::uint32_t value = 0;
    bool valid = !kilobytes.empty() && kilobytes.size() <= 7;
    for (const char c : kilobytes) {
        if (c < '0' || c > '9') valid = false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (valid) {
        settings.splitKilobytes = value;
    } else {
        writeWarning("split size \"" + std::string(kilobytes) +
                     "\" is no number of kilobytes; the setting is unchanged");
    }
}

void prescanOptions(const std::vector<std::string>& args, RunState& run) {
    for (const std::string& arg : args) {
        const std::optional<Option> option = asOption(arg);
        if (!option) continue;
        if (option->letter == 'C') {
            assignText(run.configFileName, option->value, fieldLength::optionValue);
        } else if (option->letter == 'B') {
            setBlockName(run, option->value);
        }
    }
}

void parseOptions(const std::vector<std::string>& args, RunState& run) {
    for (const std::string& arg : args) {
        if (const std::optional<Option> option = asOption(arg)) {
            warnStrayPath(*option);
            applyOption(*option, run);
        }
    }
}

std::string underscoresToSpaces(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c == '_') c = ' ';
    }
    return result;
}

}  // namespace quillon
