// PostSettings and PostFlags: what one run posts, filled from the defaults, the
// configuration file and the command line, and the driver's other per-run values.
#pragma once

#include <quillon/version.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driver/charset.h"
#include "driver/run_tally.h"
#include "msgbase/area_id.h"
#include "msgbase/fido_address.h"
#include "msgbase/mail_type.h"

namespace quillon {

// The bits of PostSettings::flags. Bits are only ever added during a run.
namespace postFlag {
constexpr std::uint8_t privateMail = 0x01;
constexpr std::uint8_t crash = 0x02;
constexpr std::uint8_t fileRequest = 0x04;
constexpr std::uint8_t fileAttach = 0x08;
constexpr std::uint8_t killSent = 0x10;
constexpr std::uint8_t receiptRequest = 0x20;
constexpr std::uint8_t eraseTextFile = 0x40;
constexpr std::uint8_t echomail = 0x80;
}  // namespace postFlag

struct PostFlags {
    std::uint8_t bits = 0;

    bool has(std::uint8_t bit) const { return (bits & bit) != 0; }
    void add(std::uint8_t bit) { bits |= bit; }
};

// Longest value of each text field; assignText cuts to it.
namespace fieldLength {
constexpr std::size_t areaTag = 50;
constexpr std::size_t name = 50;  // toName, fromName
constexpr std::size_t originLine = 80;
constexpr std::size_t subject = 100;
constexpr std::size_t areaId = 128;
constexpr std::size_t fileName = 255;     // configFileName, textFileSpec (a found path is whole)
constexpr std::size_t optionValue = 128;  // what an option may give a file name or address
constexpr std::size_t blockName = 30;
constexpr std::size_t packetPassword = 8;
}  // namespace fieldLength

// The text-file name (/R-, IMPORT_FILE -) that reads the message text from standard input.
constexpr std::string_view standardInputName = "-";

struct PostSettings {
    std::string areaTag;
    std::string toName = "All";
    std::string fromName = std::string(programTitle);
    std::string originLine;
    std::string subject = std::string(programTitle) + " Automatic Message Post";
    std::string areaId;
    FidoAddress origAddress;
    FidoAddress destAddress;
    MailType mailType = MailType::local;
    PostFlags flags;
    bool packetMode = false;  // the area identifier names a format that writes packets
    // The packet header of a secured link: its password (up to 8 characters) and, where
    // they must differ from the message's, the header's own addresses.
    std::string packetPassword;
    std::optional<FidoAddress> packetFrom;
    std::optional<FidoAddress> packetTo;
    // Options beyond the DOS design; each is off unless an option or keyword asks for it.
    bool tzutc = false;                // /Z, TZUTC YES: a TZUTC control line after the PID
    Charset charset = Charset::cp437;  // /X, CHARSET: what text, names and subject are in
    std::string echoTossFile;          // /L, ECHOTOSS: the area tag of each echomail post
    std::string echomailJamFile;       // ECHOMAIL_JAM: base path and number of JAM echomail
    std::uint32_t splitKilobytes = 0;  // /W, SPLIT: texts larger than this become parts
    // LOCK_WAIT, QUILLON_LOCK_WAIT: the longest wait in seconds for a lock another program
    // holds on the base or a marker file (driver/lock_wait_setting.h).
    std::uint32_t lockWaitSeconds = 15;
};

// Address settings whose value did not parse completely: where the value came from, the value
// and why ("/O2:99999/1: part 99999 is above 65535").
struct AddressFaults {
    std::optional<std::string> origin;
    std::optional<std::string> destination;
    std::optional<std::string> packetFrom;
    std::optional<std::string> packetTo;
};

// Everything one run of the program keeps: the settings record and the driver's values
// around it. A fresh RunState holds the defaults (resetSettings).
struct RunState {
    PostSettings settings;
    // settings.areaId read once the lookups have resolved it; nullopt when no format has its
    // letter (the post reports the area as not opened).
    std::optional<AreaId> area;
    std::string configFileName;
    std::string blockName;     // upper case
    std::string textFileSpec;  // "-": standard input
    std::string currentTextFile;
    // The MSGID serial of the previous clock-made post of this run, so that no serial repeats.
    std::optional<std::uint32_t> lastSerial;
    // The serial file (QUILLON_SERIAL_FILE, the SERIAL_FILE keyword, else the default place
    // under the user's state directory, which is created when missing).
    std::string serialFile;
    bool serialFileIsDefault = false;
    // The serial file failed once in this run: the rest of the run's serials are random
    // (or come from a test's clock), without waiting for the file again.
    bool serialFileFailed = false;
    // Every serial the run has handed out since the file failed, and the blocks it took from
    // the file before, so that no random serial repeats one of them.
    std::unordered_set<std::uint32_t> randomSerials;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fileSerialBlocks;  // first, count
    // Serials of the file reserved for this run and not used yet: reservedSerials of them,
    // from nextReservedSerial on. A reservation takes as many as the run has text files
    // left (serialsWanted), at most maxSerialBlock, under one lock and one sync.
    std::uint32_t nextReservedSerial = 0;
    std::uint32_t reservedSerials = 0;
    std::uint32_t serialsWanted = 1;
    // Some message was not saved (text file or base not opened, writeMessage failed).
    bool messageNotSaved = false;
    // Each text of the run and whether it was saved, for the run's closing line.
    RunTally tally;
    // QUIET YES or /Q: only failure lines, on standard error.
    bool quiet = false;
    // LOG_FILE or /K: every line of the run is appended there too.
    std::string logFile;
    AddressFaults addressFaults;
    // /D or TO_ADDRESS gave the destination (a netmail without one gets a warning).
    bool destinationGiven = false;
    // Some AREA_BLOCK of the configuration file had the name of /B.
    bool blockFound = false;
    // The names of the file's AREA_BLOCKs, in file order, for the line that says /B named none.
    std::vector<std::string> blockNames;
};

// field := the first maxLength bytes of value.
void assignText(std::string& field, std::string_view value, std::size_t maxLength);

// Puts the defaults back into run (everything of RunState).
void resetSettings(RunState& run);

}  // namespace quillon
