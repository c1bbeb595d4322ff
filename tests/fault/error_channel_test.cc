// What a caller holding a MessageBase& learns when openBase, readHeader, rewriteHeader or
// deleteMessage fails: lastFailure() names the code and the file of the base it concerns,
// and getLastError() gives the same code, in every format that can fail there (packets are
// write only). Each base keeps its own error: two bases used on two threads at once never
// see each other's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "msgbase/area_handle.h"
#include "tests/fault/fault_base.h"
#include "tests/util/le_bytes.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::TempDir;

const FormatCase& formatNamed(char letter) {
    for (const FormatCase& c : allFormatCases()) {
        if (c.format == letter) return c;
    }
    return allFormatCases().front();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// The failure names a file of the base: inside its directory, ending with the given name
// (letter case aside: the DOS formats' names are looked up case-folded).
void expectFileOfBase(const BaseFailure& failure, const std::string& baseDir,
                      const std::string& ending) {
    EXPECT_NE(failure.file.find(baseDir), std::string::npos) << failure.file;
    const std::string file = lower(failure.file);
    const std::string wanted = lower(ending);
    EXPECT_TRUE(file.size() >= wanted.size() &&
                file.compare(file.size() - wanted.size(), wanted.size(), wanted) == 0)
        << failure.file << " does not end with " << ending;
}

// Every file below the directory with its bytes.
std::map<std::string, std::string> snapshotOf(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

// The base of the area, opened with the access, or an empty handle (the test fails).
AreaHandle openWith(const std::string& id, BaseAccess access) {
    AreaHandle handle;
    BaseFailure failure;
    EXPECT_TRUE(openArea(handle, allFormats(), id, access, &failure))
        << id << ": " << toNumber(failure.code) << " " << failure.file;
    return handle;
}

// Reads the current message whole, as a reader would.
void readWhole(MessageBase& base) {
    base.readHeader();
    for (int lines = 0; lines < 1000 && !base.atTextEnd(); ++lines) (void)base.readLine(79);
}

class MissingBaseTest : public ::testing::TestWithParam<FormatCase> {};

// A read-only open of a base that is not there fails, and says which file it missed; the
// factory hands the same reason on.
TEST_P(MissingBaseTest, ReadOnlyOpenNamesTheMissingFile) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.file("base");
    const std::string id = areaIn(c, baseDir);

    AreaHandle handle;
    ASSERT_TRUE(createArea(handle, allFormats(), id));
    MessageBase& base = handle.get();
    base.setAccess(BaseAccess::readOnly);
    EXPECT_NE(base.openBase(), ErrorCode::none);
    const BaseFailure failure = base.lastFailure();
    EXPECT_TRUE(failure.isFailure());
    EXPECT_EQ(base.getLastError(), failure.code);
    expectFileOfBase(failure, baseDir, "");
    destroyArea(handle);

    BaseFailure reported;
    EXPECT_FALSE(openArea(handle, allFormats(), id, BaseAccess::readOnly, &reported));
    EXPECT_EQ(reported.code, failure.code);
    EXPECT_EQ(reported.file, failure.file);
    EXPECT_FALSE(std::filesystem::exists(baseDir)) << "a read-only open made the base";
}

INSTANTIATE_TEST_SUITE_P(Formats, MissingBaseTest,
                         ::testing::Values(formatNamed('J'), formatNamed('S'), formatNamed('H'),
                                           formatNamed('E'), formatNamed('F')),
                         caseName);

struct DamageCase {
    const char* name;
    FormatCase format;
    std::string file;           // relative to the base directory
    std::uintmax_t truncateTo;  // removeFile: delete it
    std::string named;          // what the failure names (its ending)
};

constexpr std::uintmax_t removeFile = ~std::uintmax_t{0};
// JAM: cut inside the subfields of the last message's header. A header cut before its fixed
// part makes an empty slot, which no reader is asked to read.
constexpr std::uintmax_t insideLastJamSubfields = removeFile - 1;

// The header offset of the third message, from its .jdx entry (8 bytes: CRC, offset).
std::uintmax_t thirdJamHeaderOffset(const std::string& baseDir) {
    std::ifstream in(baseDir + "/news.jdx", std::ios::binary);
    const std::string index{std::istreambuf_iterator<char>(in), {}};
    EXPECT_GE(index.size(), 24u) << "fewer than three index entries";
    return testing::le32(index, 20);
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Damage made after the open, under the last of three messages: its header, or its text.
const DamageCase damageCases[] = {
    {"JamSubfieldsCut", formatNamed('J'), "news.jhr", insideLastJamSubfields, "news.jhr"},
    {"JamTextEmptied", formatNamed('J'), "news.jdt", 0, "news.jdt"},
    {"SquishFrameCut", formatNamed('S'), "area.sqd", 300, "area.sqd"},
    {"HudsonHeadersCut", formatNamed('H'), "msghdr.bbs", 200, "msghdr.bbs"},
    {"HudsonTextEmptied", formatNamed('H'), "msgtxt.bbs", 0, "msgtxt.bbs"},
    {"EzycomTextEmptied", formatNamed('E'), "AREA1/msgt001.bbs", 0, "msgt001.bbs"},
    {"FidoMessageRemoved", formatNamed('F'), "4.msg", removeFile, "4.msg"},
};

class DamagedMessageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMessageTest, ReadingItNamesTheDamagedFile) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.file("base");
    const std::string id = prepareBase(c.format, baseDir, 3);
    AreaHandle handle = openWith(id, BaseAccess::readOnly);
    ASSERT_FALSE(handle.isEmpty());
    MessageBase& base = handle.get();
    base.seekFirst(base.getHighMsgNum());
    ASSERT_TRUE(base.seekFound());
    readWhole(base);
    ASSERT_FALSE(base.lastFailure().isFailure()) << "the sound message";

    const std::string victim = baseDir + "/" + c.file;
    ASSERT_TRUE(std::filesystem::exists(victim)) << victim;
    if (c.truncateTo == removeFile) {
        std::filesystem::remove(victim);
    } else if (c.truncateTo == insideLastJamSubfields) {
        std::filesystem::resize_file(victim, thirdJamHeaderOffset(baseDir) + 76 + 4);
    } else {
        std::filesystem::resize_file(victim, c.truncateTo);
    }
    readWhole(base);
    const BaseFailure failure = base.lastFailure();
    EXPECT_TRUE(failure.isFailure());
    EXPECT_EQ(base.getLastError(), failure.code);
    expectFileOfBase(failure, baseDir, c.named);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMessageTest, ::testing::ValuesIn(damageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

enum class Change { rewriteHeader, deleteMessage };

struct ChangeCase {
    FormatCase format;
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.format.name << (c.change == Change::rewriteHeader ? "Rewrite" : "Delete");
}

class ReadOnlyChangeTest : public ::testing::TestWithParam<ChangeCase> {};

// A change to a base opened read-only is refused (access denied), names the file it would
// have changed, and leaves every byte as it was.
TEST_P(ReadOnlyChangeTest, IsRefusedAndSaysWhy) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.file("base");
    const std::string id = prepareBase(c.format, baseDir, 3);
    const auto before = snapshotOf(baseDir);

    AreaHandle handle = openWith(id, BaseAccess::readOnly);
    ASSERT_FALSE(handle.isEmpty());
    MessageBase& base = handle.get();
    base.seekFirst(base.getHighMsgNum());
    ASSERT_TRUE(base.seekFound());
    base.readHeader();
    ASSERT_FALSE(base.lastFailure().isFailure());
    if (c.change == Change::rewriteHeader) {
        base.setReceived(true);
        base.rewriteHeader();
    } else {
        base.deleteMessage();
    }
    const BaseFailure failure = base.lastFailure();
    EXPECT_EQ(failure.code, ErrorCode::accessDenied);
    EXPECT_EQ(base.getLastError(), ErrorCode::accessDenied);
    expectFileOfBase(failure, baseDir, "");
    (void)closeArea(handle);
    EXPECT_EQ(snapshotOf(baseDir), before);
}

// Fido *.MSG has no header rewrite (the call does nothing); packets are write only.
INSTANTIATE_TEST_SUITE_P(Formats, ReadOnlyChangeTest,
                         ::testing::Values(ChangeCase{formatNamed('J'), Change::rewriteHeader},
                                           ChangeCase{formatNamed('J'), Change::deleteMessage},
                                           ChangeCase{formatNamed('S'), Change::rewriteHeader},
                                           ChangeCase{formatNamed('S'), Change::deleteMessage},
                                           ChangeCase{formatNamed('H'), Change::rewriteHeader},
                                           ChangeCase{formatNamed('H'), Change::deleteMessage},
                                           ChangeCase{formatNamed('E'), Change::rewriteHeader},
                                           ChangeCase{formatNamed('E'), Change::deleteMessage},
                                           ChangeCase{formatNamed('F'), Change::deleteMessage}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.format.name) +
                                    (info.param.change == Change::rewriteHeader ? "Rewrite"
                                                                                : "Delete");
                         });

// The fault: the file layer's last error was one word of the process, so a base failing on
// one thread could hand its error to a base reading on another (and the word was a data
// race). Now each base keeps its own: the failing one always sees its missing file, the
// sound one never sees an error, however the two threads interleave.
TEST(ErrorChannelTest, TwoBasesOnTwoThreadsEachSeeTheirOwnError) {
    TempDir dir;
    const FormatCase& jam = formatNamed('J');
    const std::string soundDir = dir.file("sound");
    const std::string soundId = prepareBase(jam, soundDir, 3);
    const std::string missingDir = dir.file("missing");
    const std::string missingId = areaIn(jam, missingDir);
    constexpr int rounds = 200;

    // What the failing open reports when it runs alone: the missing directory, at the header
    // file.
    const auto openMissing = [&](ErrorCode& opened, BaseFailure& failure, ErrorCode& word) {
        AreaHandle handle;
        if (!createArea(handle, allFormats(), missingId)) return false;
        MessageBase& base = handle.get();
        base.setAccess(BaseAccess::readOnly);
        opened = base.openBase();
        failure = base.lastFailure();
        word = base.getLastError();
        return true;
    };
    ErrorCode aloneOpened = ErrorCode::none;
    BaseFailure alone;
    ErrorCode aloneWord = ErrorCode::none;
    ASSERT_TRUE(openMissing(aloneOpened, alone, aloneWord));
    ASSERT_EQ(aloneOpened, ErrorCode::pathNotFound);
    ASSERT_EQ(alone.code, ErrorCode::pathNotFound);
    ASSERT_EQ(aloneWord, ErrorCode::pathNotFound);
    ASSERT_EQ(alone.file, missingDir + "/news.jhr");

    int missingWrong = 0;
    std::thread failing([&] {
        for (int round = 0; round < rounds; ++round) {
            ErrorCode opened = ErrorCode::none;
            BaseFailure failure;
            ErrorCode word = ErrorCode::none;
            if (!openMissing(opened, failure, word) || opened != aloneOpened ||
                failure.code != alone.code || failure.file != alone.file || word != aloneWord) {
                ++missingWrong;
            }
        }
    });
    int soundWrong = 0;
    int soundRead = 0;
    std::thread reading([&] {
        for (int round = 0; round < rounds; ++round) {
            AreaHandle handle;
            if (!openArea(handle, allFormats(), soundId, BaseAccess::readOnly)) {
                ++soundWrong;
                continue;
            }
            MessageBase& base = handle.get();
            for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
                readWhole(base);
                ++soundRead;
                if (base.getLastError() != ErrorCode::none || base.lastFailure().isFailure()) {
                    ++soundWrong;
                }
            }
            (void)closeArea(handle);
        }
    });
    failing.join();
    reading.join();
    EXPECT_EQ(missingWrong, 0);
    EXPECT_EQ(soundWrong, 0);
    EXPECT_EQ(soundRead, 3 * rounds);
}

}  // namespace
}  // namespace quillon::stress
