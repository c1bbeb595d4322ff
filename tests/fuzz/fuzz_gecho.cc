// Fuzz target of the GEcho lookup: a container (fuzz_files.h) of SETUP.GE, AREAFILE.GEX,
// AREAFILE.GE and the parameter "!tag", the area tag. A lookup that succeeds must leave
// settings that fit their fields.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/area_lookup.h"
#include "driver/post_settings.h"
#include "support/crc32.h"
#include "support/letter_case.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/lookup_fixture.h"

namespace quillon::fuzz {

namespace {

// The SETUP.GE, AREAFILE.GEX and AREAFILE.GE fields the lookup reads.
constexpr std::size_t setupBytes = 5067;
constexpr std::size_t setupAddressTable = 32;
constexpr std::size_t setupHudsonDirectory = 612;
constexpr std::size_t setupOriginLines = 1160;
constexpr std::size_t originEntryBytes = 61;
constexpr std::size_t areaBytes = 244;

// targetSeeds fills this by position, so reordering the one-byte fields would still compile and
// silently swap their values.
struct GeArea {
    std::string tag;
    std::uint8_t baseType = 3;  // 1 Hudson, 2 *.MSG, 3 JAM
    std::uint8_t type = 0;      // 0 echomail, 1 netmail, 2 local
    std::string path;
    std::string origin;
    std::uint8_t originNumber = 0;
    std::uint8_t addressNumber = 0;
    std::uint16_t board = 0;
};

std::string setupGe() {
    std::string b(setupBytes, '\0');
    for (std::uint16_t i = 0; i < 8; ++i) {
        // Entries are four 16-bit numbers: i = 7 starts at 32 + 56 = 88 and holds 2, 250, 17, 0.
        const std::size_t at = setupAddressTable + 8 * i;
        putLe16(b, at, 2);
        putLe16(b, at + 2, 250);
        putLe16(b, at + 4, 10 + i);
        putLe16(b, at + 6, 0);
    }
    putNulTerminated(b, setupHudsonDirectory, "C:\\GE\\HUDSON\\");
    // Slot 0 stays zero. ECHO.SETUP.ORIGIN has an empty origin and number 2, whose slot starts at
    // 1160 + 2 * 61 = 1282.
    for (std::size_t k = 1; k <= 3; ++k) {
        putNulTerminated(b, setupOriginLines + originEntryBytes * k,
                         "Setup origin line " + std::to_string(k));
    }
    return b;
}

struct AreaFiles {
    std::string index;
    std::string areas;
};

AreaFiles areaFiles(const std::vector<GeArea>& list) {
    AreaFiles files;
    for (const GeArea& a : list) {
        std::string r(areaBytes, '\0');
        // The puts don't check field widths: a path over 50 characters or an origin over 60 would
        // run into the next field, and later puts would overwrite the overlap.
        putNulTerminated(r, 0, a.tag);
        putNulTerminated(r, 112, a.path);
        putNulTerminated(r, 163, a.origin);
        putLe16(r, 224, a.board);
        putByte(r, 229, a.originNumber);
        putByte(r, 230, a.addressNumber);
        putByte(r, 241, a.type);
        putByte(r, 242, a.baseType);
        std::string entry(10, '\0');
        // The CRC is taken over the upper-cased tag, while the record keeps the tag as given.
        putLe32(entry, 0, crc32Of(upperStrNational(a.tag)));
        // The offset must be taken before the record is appended: the first area gets 0, the
        // second 244, the third 488.
        putLe32(entry, 6, static_cast<std::uint32_t>(files.areas.size()));
        files.index += entry;
        files.areas += r;
    }
    return files;
}

}  // namespace

TargetSeeds targetSeeds() {
    // LOCAL.HUDSON leaves its path empty and gives a board. ODD.TYPES holds type codes outside the
    // listed ones and numbers far beyond the tables that setupGe fills.
    const AreaFiles files = areaFiles({
        {"NEWS.ECHO", 3, 0, "/srv/ftn/jam/news", "Own origin of the area", 0, 1, 0},
        {"LOCAL.HUDSON", 1, 2, "", "", 0, 0, 42},
        {"NETMAIL", 2, 1, "C:\\GE\\NETMAIL", "", 0, 2, 0},
        {"ECHO.SETUP.ORIGIN", 2, 0, "D:\\MSG\\ECHO", "", 2, 7, 0},
        {"ODD.TYPES", 9, 7, "x", "", 250, 250, 0xFFFF},
    });
    TargetSeeds seeds;
    seeds.mutationsPerSeed = 1500;
    seeds.takesFiles = true;
    // The seeds share the same three files and differ in the tag: one is in lower case, and
    // MISSING has no area record.
    for (const char* tag :
         {"NEWS.ECHO", "local.hudson", "NETMAIL", "ECHO.SETUP.ORIGIN", "ODD.TYPES", "MISSING"}) {
        seeds.inputs.push_back(encodeFiles({{"SETUP.GE", setupGe()},
                                            {"AREAFILE.GEX", files.index},
                                            {"AREAFILE.GE", files.areas},
                                            {"!tag", tag}}));
    }
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillon;
    // Must run before the lookup, or a GE variable from the environment could lead it to files
    // outside the input.
    fuzz::isolateLookups();
    const std::vector<fuzz::FuzzFile> files = fuzz::decodeFiles(data, size);
    const std::string dir = fuzz::writeScratchFiles(files);

    PostSettings settings;
    settings.areaId = "G" + dir;
    // The driver may drop a container entry, so without a tag the lookup still asks for an area
    // the seeds contain.
    settings.areaTag = fuzz::parameter(files, "tag").value_or("NEWS.ECHO");
    // True means failure here. A refusal is a valid result for damaged files, so the settings go
    // unchecked.
    if (lookupGEchoArea(settings)) {  // refused, with its error lines
        fuzz::noteOutcome("lookup refused");
        return 0;
    }
    fuzz::noteOutcome("lookup found an area");
    // The lookup writes its results into the same settings object. A length equal to the limit
    // passes; one more character aborts the run.
    if (settings.areaId.size() > fieldLength::areaId ||
        settings.originLine.size() > fieldLength::originLine) {
        fuzz::failInput("the lookup left a setting longer than its field");
    }
    return 0;
}
