// The RemoteAccess lookup: area identifier R<number>[<directory>] becomes the JAM base or
// Hudson board that MESSAGES.RA gives for the area, with its address, origin line, message
// type and flags. CONFIG.RA and MESSAGES.RA are only read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/area_lookup.h"
#include "driver/lookup_files.h"
#include "platform/environment.h"
#include "support/byte_order.h"
#include "support/files_by_name.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/path_text.h"
#include "support/trim_pad.h"

namespace quillon {

namespace {

// CONFIG.RA: the bytes read from its start and the fields used.
constexpr std::size_t configReadBytes = 6331;
// These offsets count from the start of CONFIG.RA and are used only on the part of the buffer that
// was really read, so a shorter file fails a bounds test instead of yielding zero bytes.
constexpr std::size_t configHudsonDirectory = 995;  // length-prefixed
constexpr std::size_t configAddressTable = 1178;    // 8 bytes per entry
constexpr std::size_t configDefaultOrigin = 1297;   // length-prefixed
constexpr std::size_t addressEntryBytes = 8;

// MESSAGES.RA: one record per area, area n at (n - 1) * 224.
constexpr std::size_t areaRecordBytes = 224;
// Offsets from here on count from the start of one 224-byte area record, not from the start of
// MESSAGES.RA.
constexpr std::size_t areaType = 45;         // 0 local, 1 net, 2 echo
constexpr std::size_t areaMessageKind = 46;  // 1: private messages only
constexpr std::size_t areaAttributes = 47;
constexpr std::uint8_t attributeEchomail = 0x01;
constexpr std::uint8_t attributeJam = 0x80;
constexpr std::size_t areaOrigin = 82;         // length-prefixed
constexpr std::size_t areaAddressIndex = 143;  // into CONFIG.RA's address table
constexpr std::size_t areaJamPath = 145;       // length-prefixed

// Reads four little-endian words in the order of FidoAddress's members. The caller must have shown
// that all eight bytes from offset on lie within bytes.
FidoAddress addressAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return FidoAddress{getLe16(bytes, offset), getLe16(bytes, offset + 2),
                       getLe16(bytes, offset + 4), getLe16(bytes, offset + 6)};
}

std::string cut(std::string text, std::size_t maxLength) {
    if (text.size() > maxLength) text.resize(maxLength);
    return text;
}

}  // namespace

// Returning nullopt lets runQuillon go on with the rewritten settings; a value ends the run with
// that exit code. Settings are written only after every read and bounds test has passed, so a
// failed lookup leaves them as they were.
std::optional<int> lookupRemoteAccessArea(PostSettings& settings) {
    const std::string_view id = settings.areaId;
    // The number is taken from the five characters after the letter and the directory from the
    // seventh character on: R00012C:\RA gives area 12 and C:\RA. The view id points into
    // settings.areaId, so it must not be used once that string is assigned below.
    const std::uint16_t number = strToWord(id.substr(1, 5));
    const std::string directory = addBackslashKeepDrive(id.size() > 6 ? id.substr(6) : "");
    std::vector<std::string> directories{directory};
    // The directory in the identifier comes first, then the one in the RA environment variable,
    // then an empty entry. Both files are looked up separately, so they may come from different
    // directories.
    directories.push_back(
        addBackslashKeepDrive(platform::environmentVariable("RA").value_or(std::string())));
    directories.emplace_back();
    const std::string configName = locateLookupFile(directories, "CONFIG.RA");
    const std::string messagesName = locateLookupFile(directories, "MESSAGES.RA");

    std::array<std::uint8_t, configReadBytes> configBytes{};
    std::size_t configRead = 0;
    // The list of searched places is given as the reason only when the file does not exist; one
    // that exists but cannot be opened or read is reported without it.
    if (const LookupRead f = readLookupBlock(configName, 0, configBytes, configRead);
        f.failure != LookupReadFailure::none) {
        return endLookup(f, configName,
                         f.failure == LookupReadFailure::cannotOpen && !pathExists(configName)
                             ? searchedReason(directories, "CONFIG.RA", "RA")
                             : std::string());
    }
    const std::span<const std::uint8_t> config(configBytes.data(), configRead);

    // Area 0 and areas past the end of MESSAGES.RA have no record: reading one would post
    // into an area made of whatever the buffer held.
    std::array<std::uint8_t, areaRecordBytes> record{};
    std::size_t recordRead = 0;
    if (number == 0) {
        return endLookup(
            LookupReadFailure::cannotRead, messagesName,
            "area number " + std::string(id.substr(1, 5)) + " is no area: areas count from 1");
    }
    // Area 3 starts at (3 - 1) * 224 = 448. Area 0 must be refused before this, as the unsigned
    // subtraction would wrap. The highest area, 65535, gives 14679616, which fits 32 bits.
    const std::uint32_t recordOffset = (std::uint32_t{number} - 1) * areaRecordBytes;
    if (const LookupRead f = readLookupBlock(messagesName, recordOffset, record, recordRead);
        f.failure != LookupReadFailure::none) {
        return endLookup(f, messagesName,
                         f.failure == LookupReadFailure::cannotOpen && !pathExists(messagesName)
                             ? searchedReason(directories, "MESSAGES.RA", "RA")
                             : std::string());
    }
    // A record cut off by the end of the file is refused too, so the fixed offsets below read
    // bytes of the file and not the zeros the buffer started with.
    if (recordRead < areaRecordBytes) {
        return endLookup(LookupReadFailure::cannotRead, messagesName,
                         "MESSAGES.RA has no record for area " + std::to_string(number));
    }

    // The record holds an index, not an address: index 2 leads to 1178 + 8 * 2 = 1194, and the
    // entry must end by byte 1202 of what was read.
    const std::size_t addressOffset =
        configAddressTable + addressEntryBytes * record[areaAddressIndex];
    if (addressOffset + addressEntryBytes > config.size()) {
        return endLookup(LookupReadFailure::cannotRead, configName);
    }
    // The attribute byte is a set of bits, so the base format and the echomail flag are tested
    // independently: 0x81 is a JAM area that carries echomail.
    const bool isJam = (record[areaAttributes] & attributeJam) != 0;
    std::string areaId;
    if (isJam) {
        areaId = "J" + upperStrNational(*lengthPrefixedText(record, areaJamPath));
    } else {
        const std::optional<std::string> hudsonDirectory =
            lengthPrefixedText(config, configHudsonDirectory);
        if (!hudsonDirectory) return endLookup(LookupReadFailure::cannotRead, configName);
        // Area 7 becomes H007 followed by the upper-case Hudson directory. The result has the form
        // of an identifier given directly, so AreaId::parse later treats both alike.
        areaId = "H" + padLeftNoCut(longToStr(number), '0', 3) +
                 addBackslashKeepDrive(upperStrNational(*hudsonDirectory));
    }
    std::string originLine = settings.originLine;
    const bool isEchomail = (record[areaAttributes] & attributeEchomail) != 0;
    if (isEchomail) {
        originLine = *lengthPrefixedText(record, areaOrigin);
        // An echomail area without an origin line of its own takes the default of CONFIG.RA. The
        // text stays in a local until then, because a missing default still ends the lookup.
        if (originLine.empty()) {
            const std::optional<std::string> defaultOrigin =
                lengthPrefixedText(config, configDefaultOrigin);
            if (!defaultOrigin) return endLookup(LookupReadFailure::cannotRead, configName);
            originLine = *defaultOrigin;
        }
    }

    // Nothing below can end the lookup any more. As resolveAreaId runs after parseOptions, the
    // area's values replace those from the configuration file and the command line.
    settings.origAddress = addressAt(config, addressOffset);
    settings.areaId = cut(areaId, fieldLength::areaId);
    // Flags are only added: an area of another kind does not clear a private flag set earlier.
    if (record[areaMessageKind] == 1) settings.flags.add(postFlag::privateMail);
    if (isEchomail) {
        settings.flags.add(postFlag::echomail);
        settings.originLine = cut(originLine, fieldLength::originLine);
    }
    // The mail type comes from its own byte and not from the echomail attribute. A value other
    // than 0, 1 or 2 keeps the type the settings already had.
    switch (record[areaType]) {
        case 0:
            settings.mailType = MailType::local;
            break;
        case 1:
            settings.mailType = MailType::net;
            break;
        case 2:
            settings.mailType = MailType::echo;
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace quillon
