// seekFirst with numbers at the ends of the 32-bit range, in every format that reads.
// Regression: Fido and Hudson computed the number before the first as msgNum - 1 in 32 bits,
// which overflows for the most negative number.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

// Runs seekFirst against a two-message base in each listed format and checks where it lands. The
// area is created through one handle and reopened through another, then postTwo fills it with
// "first" and "second". Seeks below the numbering must find "first", and a seek to the largest
// number must find nothing.
void postTwo(MessageBase& base) {
    for (const char* subject : {"first", "second"}) {
        base.beginNewMessage();
        base.setToName("All");
        base.setFromName("Tester");
        base.setSubject(subject);
        base.setOrigAddress({2, 250, 10, 0});
        base.setDestAddress({2, 250, 20, 0});
        base.appendLine("text");
        base.setDate("12-22-26");
        base.setTime("10:00:00");
        base.setLocal(true);
        base.setMailType(MailType::local);
        ASSERT_EQ(base.writeMessage(), ErrorCode::none) << subject;
    }
}

TEST(SeekFirstTest, NumbersAtTheEndsOfTheRangeNeverOverflow) {
    FormatRegistry registry;
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    for (const char* kind : {"J", "F", "S", "H001", "E0001"}) {
        SCOPED_TRACE(kind);
        testing::TempDir dir;
        const std::string areaId = std::string(kind) + dir.file("base");
        // F needs its base path to be a directory, while H and E get AREA1 inside it. J and S
        // start with nothing at that path.
        if (kind[0] == 'F') dir.makeDir("base");
        if (kind[0] == 'H' || kind[0] == 'E') dir.makeDir("base/AREA1");
        {
            // This handle goes out of scope before the area is opened again, so the posts go
            // through a freshly opened base.
            AreaHandle creator;
            ASSERT_TRUE(createArea(creator, registry, areaId));
            ASSERT_EQ(creator.get().createBase(0, 0), ErrorCode::none);
        }
        AreaHandle handle;
        ASSERT_TRUE(openArea(handle, registry, areaId));
        MessageBase& base = handle.get();
        postTwo(base);
        // Reading the subject back shows that the seek stopped at the first message, not merely at
        // some message.
        for (const std::int32_t number : {std::numeric_limits<std::int32_t>::min(), -1, 0}) {
            base.seekFirst(number);
            ASSERT_TRUE(base.seekFound()) << number;
            base.readHeader();
            EXPECT_EQ(base.getSubject(), "first") << number;
        }
        // No message has a number this high, so falling back to the last one would be wrong.
        base.seekFirst(std::numeric_limits<std::int32_t>::max());
        EXPECT_FALSE(base.seekFound());
        closeArea(handle);
    }
}

}  // namespace
}  // namespace quillon
