// A writeMessage that fails anywhere on its way (full disk injected at the nth write) leaves
// the base exactly as it was, reports the error and releases the lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/syscalls.h"
#include "tests/formats/jam/jam_fixture.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::openJam;
using testing::post;
using testing::TempDir;
using testing::TestMessage;

// Makes the nth write from now on (1-based) fail with ENOSPC; the others go through.
class FailingWrite final {
  public:
    explicit FailingWrite(int nth) {
        const auto realWrite = platform::syscalls().write;
        quillon::testing::routePositionedThroughPlain();
        platform::syscalls().write = [=, this](int fd, const void* bytes, size_t count) {
            if (++calls == nth) {
                errno = ENOSPC;
                return ssize_t{-1};
            }
            return realWrite(fd, bytes, count);
        };
    }
    FailingWrite(const FailingWrite&) = delete;
    FailingWrite& operator=(const FailingWrite&) = delete;
    ~FailingWrite() { platform::restoreSyscalls(); }

    int calls = 0;  // writes seen so far
};

TEST(JamFailingWriteTest, FullDiskAtAnyWriteLeavesTheBaseAsItWas) {
    struct Case {
        const char* what;
        std::size_t textLines;
    };
    const Case cases[] = {
        {"text in memory", 3}, {"text through the spill file", 5000},  // about 400 KiB
    };
    for (const Case& c : cases) {
        TempDir dir;
        {
            auto base = openJam(dir.file("b"), true);
            ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        }
        const auto before = testing::snapshot(dir);
        TestMessage m;
        m.lines.assign(c.textLines, std::string(79, 'w'));

        bool stored = false;
        for (int nth = 1; nth < 100 && !stored; ++nth) {
            SCOPED_TRACE(std::string(c.what) + ", write " + std::to_string(nth) + " fails");
            auto base = openJam(dir.file("b"));
            ErrorCode result;
            int calls = 0;
            {
                FailingWrite failing(nth);
                result = post(*base, m);
                calls = failing.calls;
            }
            if (calls < nth) {
                // Every write of the message came before the failing one.
                ASSERT_EQ(result, ErrorCode::none);
                stored = true;
                EXPECT_EQ(base->getHighMsgNum(), 2);
                break;
            }
            EXPECT_EQ(result, ErrorCode::diskFull);
            EXPECT_EQ(testing::snapshot(dir), before);
            // The lock was given back and the base takes the message now.
            ASSERT_EQ(post(*base, m), ErrorCode::none);
            EXPECT_EQ(base->getHighMsgNum(), 2);
            base->setPosition(2);
            base->readHeader();
            EXPECT_EQ(base->getLastError(), ErrorCode::none);
            EXPECT_EQ(base->getActiveCount(), 2);
            ASSERT_EQ(base->closeBase(), ErrorCode::none);
            // The base as it was, for the next round.
            for (const auto& [name, bytes] : before) dir.writeFile(name, bytes);
        }
        EXPECT_TRUE(stored) << c.what;
    }
}

// deleteMessage changes the header, the index entry and the base header in place: a full disk
// at any of those writes puts back the ones already made.
TEST(JamFailingWriteTest, FullDiskWhileDeletingLeavesTheBaseAsItWas) {
    TempDir dir;
    {
        auto base = openJam(dir.file("b"), true);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    }
    const auto before = testing::snapshot(dir);
    bool deleted = false;
    for (int nth = 1; nth < 20 && !deleted; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth) + " fails");
        auto base = openJam(dir.file("b"));
        base->setPosition(1);
        base->readHeader();
        int calls = 0;
        {
            FailingWrite failing(nth);
            base->deleteMessage();
            calls = failing.calls;
        }
        if (calls < nth) {
            EXPECT_EQ(base->getLastError(), ErrorCode::none);
            EXPECT_EQ(base->getActiveCount(), 1);
            deleted = true;
            break;
        }
        EXPECT_EQ(base->getLastError(), ErrorCode::diskFull);
        EXPECT_FALSE(base->isDeleted());
        EXPECT_EQ(testing::snapshot(dir), before);
    }
    EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace quillon
