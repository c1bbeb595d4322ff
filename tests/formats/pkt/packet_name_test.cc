// The names PacketNamer gives, step by step: time names counted on within a minute, serial
// names once the minute's names are used up or one was refused, and every name sorting after
// the one before it (a tosser takes the packets of one second in name order).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/pkt/packet_name.h"

namespace quillon::pkt {
namespace {

// One call of next(): the local time it is given, whether refused() is called just before it, and
// the name it must return. A time name is the four numbers as two digits each, so 3, 15, 3, 73
// gives 03150373.PKT.
struct Step {
    int day, hour, minute, hundredths;
    bool refusedBefore;
    const char* expected;
};

// The steps of a case share one namer, so their order matters: each expected name depends on the
// names and refusals before it.
struct NamerCase {
    const char* what;
    bool serialFile;                        // the source hands out blocks from 0x6B000000
    std::vector<const char*> directory;     // what the directory held at the open
    std::vector<Step> steps;
};

// In the first case hundredths 50 after the name ending in 90 gives 91, since 50 would sort below
// it. Serials here start with 6, above the day digits 01 to 31 of a time name, so changing over to
// them keeps the order.
const NamerCase namerCases[] = {
    {"hundredths count on within the minute, never below the last name",
     true,
     {},
     {{3, 15, 3, 73, false, "03150373.PKT"},
      {3, 15, 3, 73, false, "03150374.PKT"},
      {3, 15, 3, 90, false, "03150390.PKT"},
      {3, 15, 3, 50, false, "03150391.PKT"},  // a later second of the minute
      {3, 15, 4, 10, false, "03150410.PKT"}}},
    {"a refused name gives serial names for good",
     true,
     {},
     {{3, 15, 3, 73, false, "03150373.PKT"},
      {3, 15, 3, 74, true, "6B000000.PKT"},
      {3, 15, 3, 80, false, "6B000001.PKT"},
      {3, 15, 4, 0, false, "6B000002.PKT"}}},
    {"the minute's last hundredth used gives serial names",
     true,
     {},
     {{3, 15, 3, 98, false, "03150398.PKT"},
      {3, 15, 3, 98, false, "03150399.PKT"},
      {3, 15, 3, 99, false, "6B000000.PKT"}}},
    {"a time name below the last one (the month's first day) is not given",
     true,
     {},
     {{31, 23, 59, 99, false, "31235999.PKT"}, {1, 0, 0, 0, false, "6B000000.PKT"}}},
    {"names another program spelled in lower case are not given",
     true,
     {"03150373.pkt", "6b000000.Pkt", "03150374.PKT"},
     {{3, 15, 3, 73, false, "6B000001.PKT"}, {3, 15, 3, 74, false, "6B000002.PKT"}}},
    {"without a serial file: from the time in seconds, above the directory's serial names",
     false,
     {"6A000010.pkt", "NOTHEX00.PKT"},
     {{3, 15, 3, 73, true, "6A000011.PKT"}, {3, 15, 3, 74, true, "6A000012.PKT"}}},
    {"without a serial file and with no serial names: the time in seconds, counted on",
     false,
     {},
     {{3, 15, 3, 99, false, "03150399.PKT"},
      {3, 15, 3, 99, false, "6A000000.PKT"},
      {3, 15, 3, 99, false, "6A000001.PKT"}}},
};

TEST(PacketNamerTest, NamesSortInTheOrderTheyAreGiven) {
    for (const NamerCase& c : namerCases) {
        SCOPED_TRACE(c.what);
        std::uint32_t nextSerial = 0x6B000000;
        PacketNamer::Source source;
        if (c.serialFile) {
            source = [&](std::uint32_t count) -> Result<SerialBlock> {
                // Each block starts where the one before it ended, whatever count the namer asks
                // for, so no serial is handed out twice.
                const SerialBlock block{nextSerial, count};
                nextSerial += count;
                return block;
            };
        }
        // The clock stands still, so in the cases without a serial file the step from 6A000000 to
        // 6A000001 can only come from the namer's own counting.
        PacketNamer namer(source, [] { return std::uint32_t{0x6A000000}; });
        DirectoryNames seen;
        for (const char* leaf : c.directory) seen.note(leaf);
        std::string before;
        for (const Step& s : c.steps) {
            platform::LocalTime now;
            now.day = s.day;
            now.hour = s.hour;
            now.minute = s.minute;
            now.hundredths = s.hundredths;
            if (s.refusedBefore) namer.refused();
            const std::optional<std::string> name = namer.next(now, seen);
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, s.expected);
            // Names are compared as text. That agrees with the order of the serials because they
            // have a fixed width and upper-case hex digits.
            EXPECT_GT(*name, before);
            before = *name;
        }
    }
}

TEST(PacketNamerTest, SerialsRunOutAtTheTopOfTheCounter) {
    // The clock gives the highest 32-bit value, so exactly one serial is left. After it next()
    // must return nothing, as wrapping round to 00000000 would sort below the names already given.
    PacketNamer namer({}, [] { return std::uint32_t{0xFFFFFFFF}; });
    const DirectoryNames seen;
    platform::LocalTime now;
    // Without this the first name would be a time name and the counter's end would not be reached
    // in two calls.
    namer.refused();
    EXPECT_EQ(namer.next(now, seen), "FFFFFFFF.PKT");
    EXPECT_EQ(namer.next(now, seen), std::nullopt);
}

}  // namespace
}  // namespace quillon::pkt
