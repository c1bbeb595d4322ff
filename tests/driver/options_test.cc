// Both passes over the command line, on the settings they produce.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/post_settings.h"

namespace quillon {
namespace {

// Runs both passes on one RunState in the order prescan, parse. The prescan takes /C and /B; the
// result holds what the two passes leave together.
RunState parsed(const std::vector<std::string>& args) {
    RunState run;
    prescanOptions(args, run);
    parseOptions(args, run);
    return run;
}

// Options may start with "/" or "-" and their letter may have either case. The plain word, the
// lone "/" and the unknown /Zzz are passed over without disturbing the others.
TEST(OptionsTest, ValuesAreTakenCutAndConverted) {
    const RunState run =
        parsed({"/FJohn_Q_Public", "-tA_B", "/SWeekly_news", "/NTAG_X", "/Aj/srv/A_B",
                "/T" + std::string(60, 'n'), "notAnOption", "/", "/Zzz", "/Rnews_*.txt"});
    const PostSettings& s = run.settings;
    EXPECT_EQ(s.fromName, "John Q Public");
    // The sixty characters also show that the cut happens per value: nothing of the earlier "A B"
    // remains.
    EXPECT_EQ(s.toName, std::string(50, 'n'));  // the later /T wins, cut to 50
    EXPECT_EQ(s.subject, "Weekly news");
    EXPECT_EQ(s.areaTag, "TAG_X");  // /N and /A keep their underscores
    EXPECT_EQ(s.areaId, "j/srv/A_B");
    EXPECT_EQ(run.textFileSpec, "news_*.txt");
}

TEST(OptionsTest, LongValuesAreCutToTheirFields) {
    const std::string longValue(300, 'v');
    const RunState run = parsed({"/A" + longValue, "/S" + longValue, "/N" + longValue,
                                 "/R" + longValue, "/C" + longValue, "/B" + longValue});
    EXPECT_EQ(run.settings.areaId.size(), 128u);
    EXPECT_EQ(run.settings.subject.size(), 100u);
    EXPECT_EQ(run.settings.areaTag.size(), 50u);
    EXPECT_EQ(run.textFileSpec.size(), 128u);
    EXPECT_EQ(run.configFileName.size(), 128u);
    EXPECT_EQ(run.blockName, std::string(30, 'V'));  // upper-cased, cut to 30
}

// Type and bits are separate results: /YE then /YL ends as local mail but keeps 0x80. In /MPX the
// X adds nothing to the 0x01 of P, and the six letters of /mpcrake together with /E fill the seven
// bits of 0x7F.
TEST(OptionsTest, MessageTypeAndBits) {
    struct Case {
        std::vector<std::string> args;
        MailType type;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {{"/YN"}, MailType::net, 0},
        {{"/Ye"}, MailType::echo, 0x80},
        {{"/YE", "/YL"}, MailType::local, 0x80},  // bits are never cleared
        {{"/Ytest"}, MailType::local, 0},         // only the third character counts
        {{"/Y"}, MailType::local, 0},
        {{"/MPX"}, MailType::local, 0x01},
        {{"/M"}, MailType::local, 0},
        {{"/mpcrake", "/E"}, MailType::local, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunState run = parsed(c.args);
        EXPECT_EQ(run.settings.mailType, c.type);
        EXPECT_EQ(run.settings.flags.bits, c.flags);
    }
}

TEST(OptionsTest, AddressesTakeMissingPartsFromTheOtherAddress) {
    struct Case {
        std::vector<std::string> args;
        std::string orig;
        std::string dest;
    };
    // Missing parts come from the address given earlier: /O10 after /D1:100/1 becomes 1:100/10,
    // and /D.5 after /O2:250/10.1 takes zone, net and node but has its own point, giving
    // 2:250/10.5.
    const Case cases[] = {
        {{"/D1:100/1", "/O2:250/10"}, "2:250/10", "1:100/1"},
        {{"/D1:100/1", "/O10"}, "1:100/10", "1:100/1"},
        {{"/O2:250/10.1", "/D.5"}, "2:250/10.1", "2:250/10.5"},
        {{"/Ox:1/1"}, "0:1/1", "0:0/0"},  // a malformed address is used as parsed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunState run = parsed(c.args);
        EXPECT_EQ(formatAddress(run.settings.origAddress), c.orig);
        EXPECT_EQ(formatAddress(run.settings.destAddress), c.dest);
    }
}

// Calls the first pass alone, so the empty areaId shows that /A is left for the second pass.
TEST(OptionsTest, PrescanTakesOnlyConfigAndBlockAndTheLastOfEach) {
    RunState run;
    prescanOptions({"/Ca.cfg", "/Bfirst", "/AX", "-cb.cfg", "/bWeekly"}, run);
    EXPECT_EQ(run.configFileName, "b.cfg");
    EXPECT_EQ(run.blockName, "WEEKLY");
    EXPECT_EQ(run.settings.areaId, "");
}

}  // namespace
}  // namespace quillon
