// Fuzz target of the configuration-file reader: the input is the file; the run's block is
// NEWS. Every field must stay within its length, whatever the lines say.
#include <cstdint>
#include <string>

#include "driver/config_file.h"
#include "driver/post_settings.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

namespace quillon::fuzz {

// Feeds arbitrary bytes to readConfigFile as a file on disk and measures the settings that come
// out. Each run starts from reset settings with NEWS as its block, so lines inside and outside
// AREA_BLOCK sections can be tried. A file that does not read, or a value longer than its limit,
// fails the input.
TargetSeeds targetSeeds() {
    TargetSeeds seeds;
    seeds.mutationsPerSeed = 3000;
    // The seeds end their lines with CR LF, LF or CR alone, and one holds values of 80 to 300
    // characters to press on the limits.
    seeds.inputs = {
        "FROM Sysop\r\nTO All\r\nSUBJECT Daily news\r\nAREA_ID J/srv/ftn/news\r\n"
        "FROM_ADDRESS 2:250/10\r\nTO_ADDRESS 2:250/20.1\r\nMSG_TYPE ECHO\r\n"
        "MSG_BITS CRASH PRIVATE KILL DEL\r\nORIGIN_LINE A fine   origin  \r\n"
        "AREATAG NEWS.ECHO\r\nIMPORT_FILE news*.txt\r\n",
        "AREA_BLOCK NEWS\nTO Everybody\nMSG_TYPE NET\nEND_AREA\nAREA_BLOCK OTHER\nTO Nobody\n"
        "END_AREA\nSUBJECT outside\n",
        "area_block news\rsubject lower case keywords\rend_area\r",
        "AREA_BLOCK NEWS\nAREA_BLOCK NESTED\nTO x\nEND_AREA\nEND_AREA\n",
        "SUBJECT " + std::string(300, 's') + "\nTO " + std::string(80, 't') + "\nAREA_ID " +
            std::string(200, 'a') + "\nORIGIN_LINE " + std::string(120, 'o') + "\n",
        "FROM_ADDRESS :/.\nTO_ADDRESS 99999:1/1\nMSG_BITS\nMSG_TYPE\n\tFROM tab\n  TO  \n",
        "",
    };
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillon;
    const std::string dir = fuzz::writeScratchFiles(
        {{"quillon.cfg", std::string(reinterpret_cast<const char*>(data), size)}});
    RunState run;
    resetSettings(run);
    // Set after resetSettings, so that the reset cannot touch it.
    run.blockName = "NEWS";
    // The file was just written, so false counts as a failure whatever the bytes are, even for an
    // empty input.
    if (!readConfigFile(dir + "/quillon.cfg", run)) fuzz::failInput("the file did not read");
    const PostSettings& s = run.settings;
    // Pairs of actual length and limit; a length equal to its limit passes.
    const std::pair<std::size_t, std::size_t> fields[] = {
        {s.areaTag.size(), fieldLength::areaTag},
        {s.toName.size(), fieldLength::name},
        {s.fromName.size(), fieldLength::name},
        {s.originLine.size(), fieldLength::originLine},
        {s.subject.size(), fieldLength::subject},
        {s.areaId.size(), fieldLength::areaId},
        {run.textFileSpec.size(), fieldLength::fileName},
    };
    for (const auto& [length, limit] : fields) {
        if (length > limit) fuzz::failInput("a setting is longer than its field");
    }
    return 0;
}
