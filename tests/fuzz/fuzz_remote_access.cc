// Fuzz target of the RemoteAccess lookup: a container (fuzz_files.h) of CONFIG.RA,
// MESSAGES.RA and the parameter "!area", the area number. A lookup that succeeds must leave
// settings that fit their fields and name a JAM or Hudson area.
#include <cstdint>
#include <string>

#include "driver/area_lookup.h"
#include "driver/post_settings.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/lookup_fixture.h"

namespace quillon::fuzz {

namespace {

// CONFIG.RA and MESSAGES.RA fields the lookup reads.
constexpr std::size_t configBytes = 6331;
constexpr std::size_t configHudsonDirectory = 995;
constexpr std::size_t configAddressTable = 1178;
constexpr std::size_t configDefaultOrigin = 1297;
constexpr std::size_t areaBytes = 224;

// targetSeeds fills the fields by position, so their order must match its area list.
struct RaArea {
    std::uint8_t type = 2;           // 0 local, 1 net, 2 echo
    std::uint8_t kind = 0;           // 1: private only
    std::uint8_t attributes = 0x81;  // echomail, JAM
    std::string origin;
    // configRa fills entries 0 to 3 only; the seed area with index 200 points far past them.
    std::uint8_t addressIndex = 0;
    std::string jamPath;
};

std::string configRa() {
    std::string b(configBytes, '\0');
    putCounted(b, configHudsonDirectory, "C:\\RA\\MSGBASE");
    // Writes 2:250/10.0, 2:250/11.1 and so on up to 2:250/13.3. Node and point both change with i,
    // so each entry can be told from the others.
    for (std::uint16_t i = 0; i < 4; ++i) {
        const std::size_t at = configAddressTable + 8 * i;
        putLe16(b, at, 2);
        putLe16(b, at + 2, 250);
        putLe16(b, at + 4, 10 + i);
        putLe16(b, at + 6, i);
    }
    putCounted(b, configDefaultOrigin, "The default origin of the system");
    return b;
}

// Record n starts at 224 * n and is named from 1, so "Area 1" is at offset 0. An origin has 60
// characters at most: its count byte is at 82 and the address index at 143.
std::string messagesRa(const std::vector<RaArea>& areas) {
    std::string b;
    for (std::size_t n = 0; n < areas.size(); ++n) {
        std::string r(areaBytes, '\0');
        putCounted(r, 0, "Area " + std::to_string(n + 1));
        putByte(r, 45, areas[n].type);
        putByte(r, 46, areas[n].kind);
        putByte(r, 47, areas[n].attributes);
        putCounted(r, 82, areas[n].origin);
        putByte(r, 143, areas[n].addressIndex);
        putCounted(r, 145, areas[n].jamPath);
        b += r;
    }
    return b;
}

}  // namespace

TargetSeeds targetSeeds() {
    const std::string messages = messagesRa({
        {2, 0, 0x81, "Origin of the JAM echo", 1, "/srv/ftn/jam/news"},
        {1, 1, 0x00, "", 0, ""},
        {2, 0, 0x01, "", 3, ""},
        {0, 0, 0x80, "", 200, "D:\\MSGS\\LOCAL"},
    });
    TargetSeeds seeds;
    seeds.mutationsPerSeed = 1500;
    seeds.takesFiles = true;
    // The list has four areas, so "0", "9" and "65535" ask for numbers outside it; 65535 is the
    // largest 16-bit value.
    for (const char* area : {"1", "2", "3", "4", "0", "9", "65535"}) {
        seeds.inputs.push_back(
            encodeFiles({{"CONFIG.RA", configRa()}, {"MESSAGES.RA", messages}, {"!area", area}}));
    }
    // A configuration cut at 1200 ends inside the third address, which starts at 1194, and has
    // lost the default origin at 1297. The seed thus starts from a short file before any mutation.
    seeds.inputs.push_back(encodeFiles(
        {{"CONFIG.RA", configRa().substr(0, 1200)}, {"MESSAGES.RA", messages}, {"!area", "1"}}));
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillon;
    fuzz::isolateLookups();
    const std::vector<fuzz::FuzzFile> files = fuzz::decodeFiles(data, size);
    const std::string dir = fuzz::writeScratchFiles(files);
    // Keeping at most five characters also protects the next line, where 5 - size() would wrap
    // around for a longer text.
    std::string number = fuzz::parameter(files, "area").value_or("1").substr(0, 5);
    // The number has a fixed width because the directory follows it directly: "4" becomes "00004",
    // and the area id "R00004" plus the directory. A damaged parameter may hold other characters
    // than digits; they are passed on as they are.
    number.insert(0, 5 - number.size(), '0');

    PostSettings settings;
    settings.areaId = "R" + number + dir;
    if (lookupRemoteAccessArea(settings)) {  // refused, with its error lines
        fuzz::noteOutcome("lookup refused");
        return 0;
    }
    fuzz::noteOutcome("lookup found an area");
    if (settings.areaId.size() > fieldLength::areaId ||
        settings.originLine.size() > fieldLength::originLine) {
        fuzz::failInput("the lookup left a setting longer than its field");
    }
    // The test for an empty id comes first, so that the first letter is read only when there is
    // one.
    if (settings.areaId.empty() || (settings.areaId[0] != 'J' && settings.areaId[0] != 'H')) {
        fuzz::failInput("the lookup named neither a JAM nor a Hudson area: " + settings.areaId);
    }
    return 0;
}
