// Regression: the reading side gave the export mark of the last message composed through the
// same object instead of the stored one, so a fresh reader never saw it and a reader that had
// just written saw it on every message.
#include <gtest/gtest.h>
#include <quillon/area.h>
#include <quillon/message.h>

#include <string>

#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

TEST(HudsonExportMarkTest, ReadGivesTheStoredExportMarkOfEachMessage) {
    testing::TempDir dir;
    const std::string id = "H001" + dir.makeDir("hudson") + "/";
    {
        auto area = Area::open(id, Area::createIfMissing);
        ASSERT_TRUE(area) << area.error().message();
        area->setMailType(MailType::echo);
        for (const bool pending : {false, true}) {
            Message m;
            m.from = "Sysop";
            m.to = "All";
            m.subject = pending ? "pending" : "exported";
            m.attributes.set(Attribute::echoPending, pending);
            m.text = "Text\r";
            ASSERT_TRUE(area->append(m));
        }
        // The object that has just composed a pending message reads the first one as it is.
        const auto first = area->read(1);
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->attributes.has(Attribute::echoPending));
    }
    auto area = Area::open(id, Area::readOnly);
    ASSERT_TRUE(area);
    for (const Message& m : area->messages()) {
        EXPECT_EQ(m.attributes.has(Attribute::echoPending), m.subject == "pending") << m.subject;
    }
}

}  // namespace
}  // namespace quillon
