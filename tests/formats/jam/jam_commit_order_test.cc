// The write order of a JAM message and what the next writer makes of a write that stopped
// half-way: the syncs seen through the system-call table, the active count after a writer
// stopped between the index entry and the base header, offsets past 2 GiB, a huge sparse
// index, read-only access and the check of a sound base.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "tests/formats/jam/jam_fixture.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::le32;
using testing::openJam;
using testing::post;
using testing::putLe32;
using testing::readLines;
using testing::TempDir;
using testing::TestMessage;

// The extension of the file behind a descriptor ("jdt", "jhr", ...), from the kernel.
std::string extensionOf(int fd) {
    std::error_code error;
    const std::string target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    return target.size() > 3 ? target.substr(target.size() - 3) : target;
}

// Records "write jdt", "sync jhr", ... for every write and fsync of the base's files.
class CallLog final {
  public:
    CallLog() {
        const auto realWrite = platform::syscalls().write;
        const auto realSync = platform::syscalls().fsync;
        quillon::testing::routePositionedThroughPlain();
        platform::syscalls().write = [=, this](int fd, const void* bytes, size_t count) {
            note("write", fd);
            return realWrite(fd, bytes, count);
        };
        platform::syscalls().fsync = [=, this](int fd) {
            note("sync", fd);
            return realSync(fd);
        };
    }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    ~CallLog() { platform::restoreSyscalls(); }

    std::vector<std::string> calls;

    // Position of the first (or last) call equal to what; -1 when there is none.
    long first(const std::string& what) const {
        const auto at = std::find(calls.begin(), calls.end(), what);
        return at == calls.end() ? -1 : at - calls.begin();
    }
    long last(const std::string& what) const {
        const auto at = std::find(calls.rbegin(), calls.rend(), what);
        return at == calls.rend() ? -1 : calls.rend() - at - 1;
    }

  private:
    void note(const char* kind, int fd) {
        const std::string ext = extensionOf(fd);
        if (ext == "jdt" || ext == "jhr" || ext == "jdx") calls.push_back(kind + (" " + ext));
    }
};

// Text, message header and base header, then one sync of each file written, then the index
// entry that makes the message visible, then its sync: no entry can survive a power cut
// without the text and header it names, and each file is synced once.
TEST(JamCommitOrderTest, EverythingElseIsSyncedBeforeTheIndexEntryAndTheEntryAtTheEnd) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    CallLog log;
    ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"write jdt", "write jhr", "write jhr", "sync jdt",
                                        "sync jhr", "write jdx", "sync jdx"}));
}

TEST(JamCommitOrderTest, UnsafeNoSyncSkipsEverySync) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    setSyncPolicy(SyncPolicy::unsafeNoSync);
    CallLog log;
    const ErrorCode posted = post(*base, TestMessage{});
    setSyncPolicy(SyncPolicy::durable);
    ASSERT_EQ(posted, ErrorCode::none);
    EXPECT_EQ(log.first("sync jdt"), -1);
    EXPECT_EQ(log.first("sync jhr"), -1);
    EXPECT_EQ(log.first("sync jdx"), -1);
}

// The states a kill or a power cut can leave between the base header and the index entries
// that commit its messages: the count raised, the entries (some or all) missing. The next
// writer recounts when it finds the headers of the stopped write after the last indexed one,
// and lowers a count above the number of entries when it does not; any other count stays as
// found (checkBase reports it). The expected counts are the messages listed and not deleted.
TEST(JamCommitOrderTest, NextWriterCorrectsTheActiveCountAfterAStoppedWrite) {
    struct Case {
        const char* what;
        bool deleteFirst;           // message 1 deleted before the damage
        bool batchOfThree;          // the last write a batch of three (else a single message)
        std::size_t entriesKept;    // of the last write's entries, bytes kept (a torn write)
        bool dropLastHeaders;       // the last write's headers lost too (a power cut)
        int countAbove;             // added to the count after the damage (another program)
        std::uint32_t activeAfter;  // after the next post
        bool checkClean;
    };
    const Case cases[] = {
        {"base header written, entry lost", false, false, 0, false, 0, 3, true},
        {"the same beside a deleted message", true, false, 0, false, 0, 2, true},
        {"a batch's entries torn after the first", true, true, 12, false, 0, 3, true},
        {"the base header kept, the headers lost", false, true, 0, true, 0, 3, true},
        {"a count too low, nothing stray", false, false, 8, false, -1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string jhrBefore;
        std::string jdxBefore;
        {
            auto base = openJam(dir.file("b"), true);
            for (int i = 0; i < 2; ++i) ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
            if (c.deleteFirst) {
                base->setPosition(1);
                base->readHeader();
                base->deleteMessage();
                ASSERT_EQ(base->getLastError(), ErrorCode::none);
            }
            jhrBefore = dir.readFile("b.jhr");
            jdxBefore = dir.readFile("b.jdx");
            ASSERT_TRUE(base->setBatchedCommits(c.batchOfThree));
            for (int i = 0; i < (c.batchOfThree ? 3 : 1); ++i) {
                ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
            }
            ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        }
        std::string jhr = dir.readFile("b.jhr");
        if (c.dropLastHeaders) jhr = jhr.substr(0, 1024) + jhrBefore.substr(1024);
        putLe32(jhr, 12, le32(jhr, 12) + c.countAbove);
        dir.writeFile("b.jhr", jhr);
        dir.writeFile("b.jdx", dir.readFile("b.jdx").substr(0, jdxBefore.size() + c.entriesKept));

        auto base = openJam(dir.file("b"));
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(le32(dir.readFile("b.jhr"), 12), c.activeAfter);
        auto reopened = openJam(dir.file("b"));
        std::vector<std::string> faults;
        EXPECT_EQ(reopened->checkBase(faults), ErrorCode::none);
        EXPECT_EQ(faults.empty(), c.checkClean) << (faults.empty() ? "" : faults.front());
    }
}

// A post into a base that the last writer left whole reads what it reads into a base of three
// messages, however many the base holds: the recount is for a stopped write only.
TEST(JamCommitOrderTest, PostReadsAsMuchFromALargeBaseAsFromASmallOne) {
    const auto readsOfAPost = [](int messages) {
        TempDir dir;
        {
            auto base = openJam(dir.file("b"), true);
            for (int i = 0; i < messages; ++i) {
                EXPECT_EQ(post(*base, TestMessage{}), ErrorCode::none);
            }
        }
        auto base = openJam(dir.file("b"));  // another object: no last write of its own
        int reads = 0;
        const auto realRead = platform::syscalls().read;
        quillon::testing::routePositionedThroughPlain();
        platform::syscalls().read = [&reads, realRead](int fd, void* bytes, size_t count) {
            ++reads;
            return realRead(fd, bytes, count);
        };
        const ErrorCode posted = post(*base, TestMessage{});
        platform::restoreSyscalls();
        EXPECT_EQ(posted, ErrorCode::none);
        return reads;
    };
    EXPECT_EQ(readsOfAPost(300), readsOfAPost(3));
}

// A write stopped after the header and before the index entry left a header no index entry
// names; the next writer puts its own header there instead of after it. A header after the
// last indexed one that belongs to an indexed slot is live and stays.
TEST(JamCommitOrderTest, HeaderLeftByAStoppedWriteIsReusedAndALiveOneKept) {
    struct Case {
        const char* what;
        bool liveNumber;  // the stray header carries the number of an indexed message
        bool reused;
    };
    const Case cases[] = {
        {"header of a stopped write", false, true},
        {"torn header", false, true},
        {"header of an indexed message", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            auto base = openJam(dir.file("b"), true);
            ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        }
        const std::string clean = dir.readFile("b.jhr");
        std::string stray = clean.substr(1024);  // message 1's header
        putLe32(stray, 48, c.liveNumber ? 1 : 2);
        if (std::string(c.what) == "torn header") stray.resize(30);
        dir.writeFile("b.jhr", clean + stray);

        auto base = openJam(dir.file("b"));
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        const std::string jhr = dir.readFile("b.jhr");
        const std::string jdx = dir.readFile("b.jdx");
        EXPECT_EQ(le32(jdx, 12), c.reused ? clean.size() : clean.size() + stray.size());
        if (c.reused) {
            EXPECT_EQ(jhr.size(), clean.size() + (clean.size() - 1024));
        }
        EXPECT_EQ(testing::visit(*openJam(dir.file("b"))), (std::vector<std::int32_t>{1, 2}));
    }
}

// The fault: the absolute .JDT offset went through a 32-bit text position, so past 2 GiB the
// line reader's step back landed elsewhere and the text read as a few bytes.
TEST(JamCommitOrderTest, TextBeyondTwoGibibytesOfTextFileReadsWhole) {
    TempDir dir;
    {
        auto base = openJam(dir.file("b"), true);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    }
    std::filesystem::resize_file(dir.file("b.jdt"), 0x90000000);  // sparse, 2.25 GiB
    auto base = openJam(dir.file("b"));
    TestMessage m;
    m.lines = {"one two three four five six seven eight nine ten", "eleven", "twelve"};
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    base->setPosition(2);
    base->readHeader();
    EXPECT_EQ(le32(dir.readFile("b.jhr"), le32(dir.readFile("b.jdx"), 12) + 60), 0x90000000u);
    const std::vector<std::string> expected = {
        "\x01MSGID: 2:280/1 12345678", "\x01PID: Test 1", "one two three four five six ",
        "seven eight nine ten",        "eleven",          "twelve"};
    EXPECT_EQ(readLines(*base, 30), expected);
}

// A sparse 16 GiB index used to make every reader walk 2^31 empty entries.
TEST(JamCommitOrderTest, HugeSparseIndexCostsOnlyWhatTheHeaderFileHolds) {
    TempDir dir;
    {
        auto base = openJam(dir.file("b"), true);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    }
    std::filesystem::resize_file(dir.file("b.jdx"), std::uint64_t{16} << 30);
    auto base = openJam(dir.file("b"));
    EXPECT_LT(base->getHighMsgNum(), 10);
    EXPECT_EQ(testing::visit(*base), (std::vector<std::int32_t>{1, 2}));
    std::vector<std::string> faults;
    EXPECT_EQ(base->checkBase(faults), ErrorCode::none);
    EXPECT_FALSE(faults.empty());
    // A message numbered after 2^31 empty entries would never be listed: refused.
    EXPECT_EQ(post(*base, TestMessage{}), jamDamagedBase);
    EXPECT_EQ(std::filesystem::file_size(dir.file("b.jdx")), std::uint64_t{16} << 30);
}

TEST(JamCommitOrderTest, ReadOnlyAccessReadsAndChangesNothing) {
    TempDir dir;
    {
        auto base = openJam(dir.file("b"), true);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        base->setLastRead(7, 1);
    }
    const auto before = testing::snapshot(dir);
    JamMsgBase base;
    base.setAccess(BaseAccess::readOnly);
    base.setBasePath(dir.file("b"));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    EXPECT_EQ(testing::visit(base), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(base.getLastRead(7), 1);
    EXPECT_EQ(post(base, TestMessage{}), ErrorCode::accessDenied);
    base.setPosition(1);
    base.readHeader();
    base.setReceived(true);
    base.rewriteHeader();
    base.deleteMessage();
    base.setLastRead(7, 9);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(testing::snapshot(dir), before);

    // A missing base: the missing file is named, nothing is created.
    JamMsgBase missing;
    missing.setAccess(BaseAccess::readOnly);
    missing.setBasePath(dir.file("none"));
    EXPECT_EQ(missing.openBase(), ErrorCode::fileNotFound);
    EXPECT_EQ(missing.lastFailure().code, ErrorCode::fileNotFound);
    EXPECT_EQ(missing.lastFailure().file, dir.file("none.jhr"));
    EXPECT_EQ(testing::snapshot(dir), before);
}

// A FIFO in place of a base file is refused at once instead of hanging the open, and a link
// planted at a name createBase makes is never followed.
TEST(JamCommitOrderTest, FifoIsRefusedAndPlantedLinkNotFollowed) {
    TempDir dir;
    { auto base = openJam(dir.file("b"), true); }
    std::filesystem::remove(dir.file("b.jdt"));
    ASSERT_EQ(::mkfifo(dir.file("b.jdt").c_str(), 0600), 0);
    JamMsgBase base;
    base.setBasePath(dir.file("b"));
    EXPECT_NE(base.openBase(), ErrorCode::none);
    EXPECT_EQ(base.lastFailure().file, dir.file("b.jdt"));

    TempDir outside;
    std::filesystem::create_symlink(outside.file("victim"), dir.file("c.jdx"));
    JamMsgBase made;
    made.setBasePath(dir.file("c"));
    EXPECT_NE(made.createBase(0, 0), ErrorCode::none);
    EXPECT_FALSE(std::filesystem::exists(outside.file("victim")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.jhr")));
}

TEST(JamCommitOrderTest, SoundBaseChecksCleanAndListsItsFiles) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    m.to = "";
    m.lines.assign(4000, std::string(70, 'x'));  // through the spill file
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    base->setPosition(2);
    base->readHeader();
    base->deleteMessage();
    EXPECT_EQ(base->getLastError(), ErrorCode::none);
    std::vector<std::string> faults;
    EXPECT_EQ(base->checkBase(faults), ErrorCode::none);
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(base->baseFiles(), (std::vector<std::string>{dir.file("b.jhr"), dir.file("b.jdt"),
                                                           dir.file("b.jdx"), dir.file("b.jlr")}));
    // Two index entries naming one header: the message would be listed twice.
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    std::string jdx = dir.readFile("b.jdx");
    putLe32(jdx, 20, le32(jdx, 12));
    dir.writeFile("b.jdx", jdx);
    auto damaged = openJam(dir.file("b"));
    faults.clear();
    EXPECT_EQ(damaged->checkBase(faults), ErrorCode::none);
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().find("listed twice"), std::string::npos) << faults.front();
}

// Overlapping texts, each pair named: three messages of 24 text bytes each (at 0, 24 and 48
// of P.jdt), one of them made longer. A long text covers every later text it reaches, not only
// the next one.
TEST(JamCommitOrderTest, CheckNamesEveryTextALongTextCovers) {
    struct Case {
        const char* what;
        std::uint32_t message;  // whose text length is changed
        std::uint32_t length;
        std::vector<std::string> overlaps;  // "a and b"
    };
    const Case cases[] = {
        {"the first covers both others", 1, 72, {"1 and 2", "1 and 3"}},
        {"the first reaches into the third", 1, 49, {"1 and 2", "1 and 3"}},
        {"the first covers the second only", 1, 48, {"1 and 2"}},
        {"the second reaches into the third", 2, 25, {"2 and 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            auto base = openJam(dir.file("b"), true);
            for (int i = 0; i < 3; ++i) ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
        }
        const std::string jdx = dir.readFile("b.jdx");
        std::string jhr = dir.readFile("b.jhr");
        const std::uint32_t at = le32(jdx, 8 * (c.message - 1) + 4);
        ASSERT_EQ(le32(jhr, at + 60), 24 * (c.message - 1));
        putLe32(jhr, at + 64, c.length);
        dir.writeFile("b.jhr", jhr);

        auto base = openJam(dir.file("b"));
        std::vector<std::string> faults;
        ASSERT_EQ(base->checkBase(faults), ErrorCode::none);
        std::vector<std::string> expected;
        for (const std::string& pair : c.overlaps) {
            expected.push_back(dir.file("b.jdt") + ": the texts of messages " + pair + " overlap");
        }
        EXPECT_EQ(faults, expected);
    }
}

}  // namespace
}  // namespace quillon
