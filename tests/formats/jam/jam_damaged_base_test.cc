// Damaged JAM bases: files cut at every length, header fields that point outside the
// files, random damage. Nothing may crash or read past a buffer; an affected message reads
// as empty or is skipped with the error kept, and the base still takes new messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formats/jam/jam_records.h"
#include "tests/formats/jam/jam_fixture.h"

namespace quillon {
namespace {

using testing::le32;
using testing::openJam;
using testing::post;
using testing::putLe32;
using testing::readLines;
using testing::TempDir;
using testing::TestMessage;

// A base of three messages; the second has a longer text, the third no recipient.
std::map<std::string, std::string> sampleBase() {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.to = "Joe";
    EXPECT_EQ(post(*base, m), ErrorCode::none);
    m.lines.assign(12, std::string(70, 't'));
    EXPECT_EQ(post(*base, m), ErrorCode::none);
    m.to = "";
    m.lines = {"last"};
    EXPECT_EQ(post(*base, m), ErrorCode::none);
    base->setLastRead(5, 2);
    EXPECT_EQ(base->closeBase(), ErrorCode::none);
    return testing::snapshot(dir);
}

void writeBase(const TempDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) dir.writeFile(name, bytes);
}

// Reads everything the reading side offers; returns the messages that read without error.
int readEverything(JamMsgBase& base) {
    int clean = 0;
    base.seekFirst(0);
    for (int guard = 0; guard < 100 && base.seekFound(); ++guard) {
        base.readHeader();
        const bool damaged = base.getLastError() != ErrorCode::none;
        const std::vector<std::string> lines = readLines(base, 79);
        if (!damaged && base.getLastError() == ErrorCode::none) ++clean;
        if (damaged && base.getMsgNum() == 0) {  // the header itself was unusable
            EXPECT_TRUE(base.getFromName().empty());
            EXPECT_TRUE(lines.empty());
        }
        base.seekNext();
    }
    base.seekFirstTo("Joe", "");
    for (int guard = 0; guard < 100 && base.seekToFound(); ++guard) base.seekNextTo();
    base.seekFirst(1000);
    for (int guard = 0; guard < 100 && base.seekFound(); ++guard) base.seekPrior();
    (void)base.getLastRead(5);
    return clean;
}

// After the damage a new message is still stored and reads back whole.
void expectPostReadsBack(JamMsgBase& base) {
    TestMessage m;
    m.subject = "After";
    ASSERT_EQ(post(base, m), ErrorCode::none);
    base.setPosition(base.getHighMsgNum());
    base.readHeader();
    EXPECT_EQ(base.getLastError(), ErrorCode::none);
    EXPECT_EQ(base.getSubject(), "After");
    EXPECT_EQ(readLines(base).size(), 5u);
}

TEST(JamDamagedBaseTest, FilesCutAtEveryLengthReadCleanly) {
    const auto original = sampleBase();
    TempDir dir;
    for (const auto& [name, bytes] : original) {
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            SCOPED_TRACE(name + " cut at " + std::to_string(length));
            writeBase(dir, original);
            std::filesystem::resize_file(dir.file(name), length);
            JamMsgBase base;
            base.setBasePath(dir.file("b"));
            const ErrorCode opened = base.openBase();
            if (name == "b.jhr" && length < 1024) {
                EXPECT_EQ(opened, ErrorCode::shortRead);
                continue;
            }
            ASSERT_EQ(opened, ErrorCode::none);
            EXPECT_LE(readEverything(base), 3);
            // The check names every cut of the header, text or index file.
            std::vector<std::string> faults;
            EXPECT_EQ(base.checkBase(faults), ErrorCode::none);
            EXPECT_EQ(faults.empty(), name == "b.jlr");
            // A header file cut so short that it cannot hold a header for every index entry
            // refuses the post (its message would be numbered where no reader looks), and
            // changes nothing.
            if (name == "b.jhr" && (length - 1024) / 76 < 3) {
                const auto before = testing::snapshot(dir);
                TestMessage m;
                m.subject = "After";
                const ErrorCode posted = post(base, m);
                if (posted == jamDamagedBase) {
                    EXPECT_TRUE(testing::snapshot(dir) == before);
                    continue;
                }
                ASSERT_EQ(posted, ErrorCode::none);
                base.setPosition(base.getHighMsgNum());
                base.readHeader();
                EXPECT_EQ(base.getSubject(), "After");
                continue;
            }
            expectPostReadsBack(base);
            // A cut touching no message leaves all three readable.
            if (name == "b.jlr") {
                EXPECT_EQ(readEverything(base), 4);
            }
        }
    }
}

TEST(JamDamagedBaseTest, FieldsPointingOutsideTheFilesAffectOnlyTheirMessage) {
    enum class Effect { skipped, readsEmpty, textCut };
    struct Case {
        const char* what;
        const char* file;
        std::size_t at;  // offset of the field; message 1's header starts at 1024
        std::uint32_t value;
        Effect effect;
    };
    const Case cases[] = {
        {"index offset with the high bit", "b.jdx", 4, 0xFFFFFF00, Effect::skipped},
        {"index offset past the end", "b.jdx", 4, 0x7FFFFFF0, Effect::readsEmpty},
        {"index offset into the base header", "b.jdx", 4, 0, Effect::readsEmpty},
        {"index offset inside a header", "b.jdx", 4, 1030, Effect::readsEmpty},
        {"header signature", "b.jhr", 1024, 0x12345678, Effect::readsEmpty},
        {"subfield length 4 GiB", "b.jhr", 1024 + 8, 0xFFFFFFF0, Effect::readsEmpty},
        {"subfield length into the next header", "b.jhr", 1024 + 8, 0, Effect::readsEmpty},
        {"subfield data length past the area", "b.jhr", 1024 + 76 + 4, 0x0000FFFF,
         Effect::readsEmpty},
        {"text offset past the end", "b.jhr", 1024 + 60, 0x7FFFFFFF, Effect::textCut},
        {"text length past the end", "b.jhr", 1024 + 64, 0xFFFFFFFF, Effect::textCut},
    };
    const auto original = sampleBase();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto files = original;
        std::string& bytes = files[c.file];
        // "into the next header": the length claims 5 bytes more than the subfields hold.
        const std::uint32_t value = c.value == 0 ? le32(bytes, c.at) + 5 : c.value;
        putLe32(bytes, c.at, value);
        writeBase(dir, files);

        auto base = openJam(dir.file("b"));
        std::vector<std::string> faults;
        EXPECT_EQ(base->checkBase(faults), ErrorCode::none);
        EXPECT_FALSE(faults.empty());
        base->setPosition(1);
        base->readHeader();
        switch (c.effect) {
            case Effect::skipped:
                base->seekFirst(1);
                base->readHeader();
                EXPECT_EQ(base->getMsgNum(), 2);
                break;
            case Effect::readsEmpty:
                EXPECT_EQ(base->getLastError(), jamDamagedBase);
                EXPECT_EQ(base->getFromName(), "");
                EXPECT_EQ(base->getMsgNum(), 0);
                EXPECT_TRUE(readLines(*base).empty());
                base->deleteMessage();  // nothing loaded: nothing written
                EXPECT_EQ(base->getLastError(), ErrorCode::invalidFunction);
                break;
            case Effect::textCut:
                EXPECT_EQ(base->getLastError(), jamDamagedBase);
                EXPECT_EQ(base->getFromName(), "Sysop");  // the header itself is sound
                break;
        }
        // The other messages are untouched.
        base->setPosition(2);
        base->readHeader();
        EXPECT_EQ(base->getLastError(), ErrorCode::none);
        EXPECT_EQ(readLines(*base).size(), 14u);
        expectPostReadsBack(*base);
    }
}

TEST(JamDamagedBaseTest, RandomDamageNeverCrashes) {
    const auto original = sampleBase();
    std::mt19937 random(20240315);
    TempDir dir;
    for (int round = 0; round < 300; ++round) {
        auto files = original;
        for (int hit = 0; hit < 4; ++hit) {
            std::string& bytes = files[round % 2 == 0 ? "b.jhr" : "b.jdx"];
            if (bytes.size() <= 1024) continue;
            // Past the base header, where the damage reaches messages.
            const std::size_t at = 1024 + random() % (bytes.size() - 1024);
            bytes[at] = static_cast<char>(random());
        }
        writeBase(dir, files);
        JamMsgBase base;
        base.setBasePath(dir.file("b"));
        ASSERT_EQ(base.openBase(), ErrorCode::none);
        (void)readEverything(base);
        std::vector<std::string> faults;
        (void)base.checkBase(faults);
        TestMessage m;
        (void)post(base, m);
    }
}

TEST(JamDamagedBaseTest, BaseHeaderWithoutSignatureIsRefused) {
    auto files = sampleBase();
    files["b.jhr"][1] = 'X';
    TempDir dir;
    writeBase(dir, files);
    JamMsgBase base;
    base.setBasePath(dir.file("b"));
    EXPECT_EQ(base.openBase(), jamDamagedBase);
}

}  // namespace
}  // namespace quillon
