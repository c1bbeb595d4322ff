// What an interrupted writer leaves behind: every state a kill or a power cut can leave
// between the first and the last write of a message opens, lists the old messages or the old
// ones plus the new one whole, and takes the next message with a new number, after which the
// counts and export lists agree with the records. Also the sync barriers of the write order,
// counted through the system-call table, and the planted links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "tests/formats/hudson/hudson_test_util.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::post;
using testing::Post;
using testing::readBoard;
using testing::Stored;
using testing::restore;
using testing::snapshot;
using testing::Snapshot;
using testing::TempDir;

const Post echoPost{.text = std::string(600, 'e'), .type = MailType::echo, .echoPending = true};

// The files of the directory with their bytes; a file that does not exist is absent.
std::vector<std::string> checkFaults(const std::string& path) {
    HudsonMsgBase base;
    base.setBasePath(path);
    base.setAccess(BaseAccess::readOnly);
    std::vector<std::string> faults;
    if (base.openBase() != ErrorCode::none) return {"does not open"};
    if (base.checkBase(faults) != ErrorCode::none) faults.push_back("check failed");
    (void)base.closeBase();
    return faults;
}

// The export list's entries as header record numbers.
std::vector<int> exportEntries(const TempDir& dir, const std::string& name) {
    const std::string bytes = dir.readFile(name);
    std::vector<int> entries;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        entries.push_back(testing::le16(bytes, at));
    }
    return entries;
}

// The write order of one message touches each of these files once: text, header, name and
// export entry before the first barrier, then index and info record. A power cut keeps any
// subset of the writes since the last completed sync; a kill keeps a prefix. So the states
// are: any subset of the first four files new (the others old), or all four new and any
// subset of the last two.
const char* const dataFiles[] = {"msgtxt.bbs", "msghdr.bbs", "msgtoidx.bbs", "echomail.bbs"};
const char* const commitFiles[] = {"msgidx.bbs", "msginfo.bbs"};

std::vector<Snapshot> interruptedStates(const Snapshot& before, const Snapshot& after) {
    const auto mix = [&](unsigned dataMask, unsigned commitMask) {
        Snapshot state = before;
        for (unsigned i = 0; i < 4; ++i) {
            if ((dataMask & (1u << i)) == 0) continue;
            const auto it = after.find(dataFiles[i]);
            if (it != after.end()) state[dataFiles[i]] = it->second;
        }
        for (unsigned i = 0; i < 2; ++i) {
            if ((commitMask & (1u << i)) != 0) state[commitFiles[i]] = after.at(commitFiles[i]);
        }
        return state;
    };
    std::vector<Snapshot> states;
    for (unsigned data = 0; data < 16; ++data) states.push_back(mix(data, 0));
    for (unsigned commit = 1; commit < 4; ++commit) states.push_back(mix(15, commit));
    return states;
}

TEST(HudsonDurabilityTest, EveryInterruptedWriteLeavesTheOldOrTheNewBase) {
    for (const int earlier : {0, 2}) {
        TempDir dir;
        const std::string path = boardPath(dir, 3);
        for (int i = 0; i < earlier; ++i) ASSERT_EQ(post(path, echoPost), ErrorCode::none);
        if (earlier == 0) {
            // An empty base, as a creation leaves it.
            HudsonMsgBase base;
            base.setBasePath(path);
            ASSERT_EQ(base.openBase(), ErrorCode::none);
            ASSERT_EQ(base.closeBase(), ErrorCode::none);
        }
        const Snapshot before = snapshot(dir);
        const std::vector<Stored> old = readBoard(path);
        Post next = echoPost;
        next.text = std::string(300, 'n');
        ASSERT_EQ(post(path, next), ErrorCode::none);
        const Snapshot after = snapshot(dir);
        const std::vector<Stored> withNew = readBoard(path);
        ASSERT_EQ(withNew.size(), old.size() + 1);

        const std::vector<Snapshot> states = interruptedStates(before, after);
        for (std::size_t s = 0; s < states.size(); ++s) {
            SCOPED_TRACE("earlier " + std::to_string(earlier) + ", state " + std::to_string(s));
            restore(dir, states[s]);
            const std::vector<Stored> seen = readBoard(path);
            EXPECT_TRUE(seen == old || seen == withNew) << seen.size() << " messages";

            Post last = echoPost;
            last.text = "after the crash\r";
            ASSERT_EQ(post(path, last), ErrorCode::none);
            const std::vector<Stored> then = readBoard(path);
            ASSERT_EQ(then.size(), seen.size() + 1);
            EXPECT_EQ(std::vector<Stored>(then.begin(), then.end() - 1), seen);
            EXPECT_EQ(then.back().text, "after the crash\r");
            EXPECT_GT(then.back().msgNum, seen.empty() ? 0 : seen.back().msgNum);
            EXPECT_EQ(checkFaults(path), std::vector<std::string>{});
            // Every listed message is an echo message with its one export entry.
            std::vector<int> records;
            for (std::size_t r = 0; r < then.size(); ++r) records.push_back(static_cast<int>(r));
            EXPECT_EQ(exportEntries(dir, "echomail.bbs"), records);
            const HudsonInfo info = testing::storedInfo(dir);
            EXPECT_EQ(info.totalActive, then.size());
            EXPECT_EQ(info.boardActive[2], then.size());
            EXPECT_EQ(info.highMsg, then.back().msgNum);
        }
    }
}

// A header without its index record and the reverse (records of another program, or cut
// short at a partial record) open, list the messages that are whole, and take posts.
TEST(HudsonDurabilityTest, DisagreeingRecordCountsOpenAndAreRepairedByTheNextPost) {
    struct Case {
        const char* what;
        const char* file;
        std::string extra;  // appended to the file after two messages
    };
    const Case cases[] = {
        {"a header without its index record", "msghdr.bbs", std::string(187, 'h')},
        {"a name without its header", "msgtoidx.bbs", std::string(36, 'n')},
        {"an index record without its header", "msgidx.bbs", std::string("\x07\x00\x03", 3)},
        {"half a header", "msghdr.bbs", std::string(90, 'h')},
        {"an export entry past the headers", "echomail.bbs", std::string("\x02\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = boardPath(dir, 3);
        ASSERT_EQ(post(path, echoPost), ErrorCode::none);
        ASSERT_EQ(post(path, echoPost), ErrorCode::none);
        const std::vector<Stored> old = readBoard(path);
        dir.writeFile(c.file, dir.readFile(c.file) + c.extra);
        EXPECT_EQ(readBoard(path), old);
        ASSERT_EQ(post(path, echoPost), ErrorCode::none);
        const std::vector<Stored> then = readBoard(path);
        ASSERT_EQ(then.size(), 3u);
        EXPECT_EQ(then[2].msgNum, 3);
        EXPECT_EQ(exportEntries(dir, "echomail.bbs"), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(checkFaults(path), std::vector<std::string>{});
    }
}

// More than an interrupted writer can leave is damage from elsewhere: the headers are kept
// (never cut to match an emptied index), the missing index and name records are made again
// from them, and the base takes the next post.
TEST(HudsonDurabilityTest, RecordsMissingUnderTheHeadersAreMadeAgainFromThem) {
    for (const char* emptied : {"msgidx.bbs", "msgtoidx.bbs"}) {
        SCOPED_TRACE(emptied);
        TempDir dir;
        const std::string path = boardPath(dir, 3);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(post(path, echoPost), ErrorCode::none);
        ASSERT_EQ(post(path, {.to = "Joe"}), ErrorCode::none);
        HudsonMsgBase reader;
        reader.setBasePath(path);
        ASSERT_EQ(reader.openBase(), ErrorCode::none);
        reader.seekFirst(2);
        ASSERT_TRUE(reader.seekFound());
        reader.readHeader();
        reader.deleteMessage();
        ASSERT_EQ(reader.closeBase(), ErrorCode::none);
        const std::string index = dir.readFile("msgidx.bbs");
        const std::string names = dir.readFile("msgtoidx.bbs");
        const std::vector<Stored> old = readBoard(path);
        ASSERT_EQ(old.size(), 3u);

        dir.writeFile(emptied, "");
        ASSERT_EQ(post(path, echoPost), ErrorCode::none);
        EXPECT_EQ(dir.readFile("msgidx.bbs").substr(0, index.size()), index);
        EXPECT_EQ(dir.readFile("msgtoidx.bbs").substr(0, names.size()), names);
        const std::vector<Stored> then = readBoard(path);
        ASSERT_EQ(then.size(), 4u);
        EXPECT_EQ(std::vector<Stored>(then.begin(), then.end() - 1), old);
        EXPECT_EQ(then.back().msgNum, 5);
        EXPECT_EQ(checkFaults(path), std::vector<std::string>{});
    }
}

// Counts that miss several saved messages (a power cut in a run before its final flush, or a
// program that never writes them) are counted again from the headers by the next writer.
TEST(HudsonDurabilityTest, CountsLostForSeveralMessagesAreMadeAgainFromTheHeaders) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
    const std::string stale = dir.readFile("msginfo.bbs");
    ASSERT_EQ(post(boardPath(dir, 2), echoPost), ErrorCode::none);
    ASSERT_EQ(post(boardPath(dir, 1), {}), ErrorCode::none);
    dir.writeFile("msginfo.bbs", stale);
    ASSERT_EQ(post(boardPath(dir, 2), {}), ErrorCode::none);
    const HudsonInfo info = testing::storedInfo(dir);
    EXPECT_EQ(info.highMsg, 4);
    EXPECT_EQ(info.totalActive, 4);
    EXPECT_EQ(info.boardActive[0], 2);
    EXPECT_EQ(info.boardActive[1], 2);
    EXPECT_EQ(readBoard(boardPath(dir, 2)).back().msgNum, 4);
}

// A base kept open takes message after message; another writer's messages in between are
// seen under the lock (numbers, positions, counts), and a failed message leaves the base as
// the one before left it.
TEST(HudsonDurabilityTest, OpenBaseTakesManyMessagesWithAnotherWriterBetween) {
    TempDir dir;
    HudsonMsgBase kept;
    kept.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(kept.openBase(), ErrorCode::none);
    const auto write = [&](const std::string& text, bool failSync) {
        kept.beginNewMessage();
        kept.appendLine(text);
        kept.setMailType(MailType::echo);
        kept.setEchoPending(true);
        if (failSync) {
            platform::syscalls().fsync = [](int) {
                errno = EIO;
                return -1;
            };
        }
        const ErrorCode e = kept.writeMessage();
        platform::restoreSyscalls();
        return e;
    };
    ASSERT_EQ(write("kept 1", false), ErrorCode::none);
    ASSERT_EQ(post(boardPath(dir, 2), echoPost), ErrorCode::none);
    ASSERT_EQ(write("kept 2", false), ErrorCode::none);
    const Snapshot before = snapshot(dir);
    EXPECT_NE(write("kept 3", true), ErrorCode::none);
    EXPECT_EQ(snapshot(dir), before);
    ASSERT_EQ(post(boardPath(dir, 2), echoPost), ErrorCode::none);
    ASSERT_EQ(write("kept 4", false), ErrorCode::none);
    EXPECT_EQ(kept.getPosition(), 4);
    ASSERT_EQ(kept.closeBase(), ErrorCode::none);

    std::vector<std::string> texts;
    std::vector<int> numbers;
    for (const Stored& m : readBoard(boardPath(dir, 1))) {
        texts.push_back(m.text);
        numbers.push_back(m.msgNum);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"kept 1\r", "kept 2\r", "kept 4\r"}));
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(exportEntries(dir, "echomail.bbs"), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(testing::storedInfo(dir).totalActive, 5);
    EXPECT_EQ(checkFaults(boardPath(dir, 1)), std::vector<std::string>{});
}

// Records each write and sync with the file it went to, by watching the opens.
class SyscallLog {
  public:
    SyscallLog() {
        platform::Syscalls& calls = platform::syscalls();
        const auto realOpen = calls.open;
        const auto realWrite = calls.write;
        const auto realSync = calls.fsync;
        calls.open = [this, realOpen](const char* path, int flags, mode_t mode) {
            const int fd = realOpen(path, flags, mode);
            if (fd >= 0) {
                const std::string p(path);
                names[fd] = p.substr(p.find_last_of('/') + 1);
            }
            return fd;
        };
        quillon::testing::routePositionedThroughPlain();
        calls.write = [this, realWrite](int fd, const void* bytes, size_t count) {
            events.push_back("write " + names[fd]);
            return realWrite(fd, bytes, count);
        };
        calls.fsync = [this, realSync](int fd) {
            events.push_back("sync " + names[fd]);
            return realSync(fd);
        };
    }
    ~SyscallLog() { platform::restoreSyscalls(); }
    SyscallLog(const SyscallLog&) = delete;
    SyscallLog& operator=(const SyscallLog&) = delete;

    // Position of the first event at or after from, or npos.
    std::size_t find(const std::string& event, std::size_t from = 0) const {
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i] == event) return i;
        }
        return std::string::npos;
    }
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const std::string& e : events) n += e.starts_with(prefix) ? 1 : 0;
        return n;
    }

    std::vector<std::string> events;

  private:
    std::map<int, std::string> names;
};

TEST(HudsonDurabilityTest, DataIsSyncedBeforeTheIndexRecordAndIndexAndCountsBeforeSuccess) {
    TempDir dir;
    const std::string path = boardPath(dir, 1);
    ASSERT_EQ(post(path, echoPost), ErrorCode::none);
    SyscallLog log;
    HudsonMsgBase base;
    base.setBasePath(path);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    base.appendText("synced\r");
    base.setMailType(MailType::echo);
    base.setEchoPending(true);
    log.events.clear();
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    const std::vector<std::string> events = log.events;
    platform::restoreSyscalls();
    SCOPED_TRACE(::testing::PrintToString(events));

    const std::size_t index = log.find("write msgidx.bbs");
    ASSERT_NE(index, std::string::npos);
    for (const char* file : {"msgtxt.bbs", "msghdr.bbs", "msgtoidx.bbs", "echomail.bbs"}) {
        SCOPED_TRACE(file);
        const std::size_t written = log.find(std::string("write ") + file);
        ASSERT_NE(written, std::string::npos);
        const std::size_t synced = log.find(std::string("sync ") + file, written);
        EXPECT_LT(synced, index);
    }
    // The counts written after the index record, and both synced before success: other
    // programs take the next number from MSGINFO.BBS.
    const std::size_t info = log.find("write msginfo.bbs", index);
    ASSERT_NE(info, std::string::npos);
    EXPECT_NE(log.find("sync msgidx.bbs", info), std::string::npos);
    EXPECT_NE(log.find("sync msginfo.bbs", info), std::string::npos);
    EXPECT_EQ(log.find("write ", info + 1), std::string::npos);
    EXPECT_EQ(log.count("sync "), 6u);
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
}

TEST(HudsonDurabilityTest, NoSyncPolicySyncsNothing) {
    TempDir dir;
    setSyncPolicy(SyncPolicy::unsafeNoSync);
    std::size_t syncs = 0;
    {
        SyscallLog log;
        EXPECT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
        EXPECT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
        syncs = log.count("sync ");
    }
    setSyncPolicy(SyncPolicy::durable);
    EXPECT_EQ(syncs, 0u);
    EXPECT_EQ(readBoard(boardPath(dir, 1)).size(), 2u);
}

// Links planted at the names of base files that Quillon creates: nothing is created through
// them, nothing outside the directory changes, and the post fails.
TEST(HudsonDurabilityTest, PlantedLinksAreNeverFollowedToCreateAFile) {
    for (const char* planted : {"echomail.bbs", "msginfo.bbs", "msgtxt.bbs"}) {
        SCOPED_TRACE(planted);
        TempDir dir;
        TempDir outside;
        const bool intoExistingBase = std::string(planted) == "echomail.bbs";
        if (intoExistingBase) {
            ASSERT_EQ(post(boardPath(dir, 1), {}), ErrorCode::none);
        }
        const std::string target = outside.file("target");
        ASSERT_EQ(::symlink(target.c_str(), dir.file(planted).c_str()), 0);
        const Snapshot before = snapshot(dir);
        EXPECT_NE(post(boardPath(dir, 1), echoPost), ErrorCode::none);
        struct stat st {};
        EXPECT_NE(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(outside.list(), std::vector<std::string>{});
        if (intoExistingBase) {
            EXPECT_EQ(snapshot(dir), before);
            EXPECT_EQ(readBoard(boardPath(dir, 1)).size(), 1u);
        }
    }
}

// Opening for reading creates nothing and changes nothing, and every write is refused.
TEST(HudsonDurabilityTest, ReadOnlyAccessNeverWrites) {
    TempDir empty;
    HudsonMsgBase none;
    none.setBasePath(boardPath(empty, 1));
    none.setAccess(BaseAccess::readOnly);
    EXPECT_EQ(none.openBase(), ErrorCode::fileNotFound);
    EXPECT_EQ(none.lastFailure().code, ErrorCode::fileNotFound);
    EXPECT_EQ(none.lastFailure().file, empty.file("msginfo.bbs"));
    EXPECT_EQ(none.createBase(0, 0), ErrorCode::accessDenied);
    EXPECT_EQ(empty.list(), std::vector<std::string>{});

    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
    // A header left by a killed writer, which a writer would cut off.
    dir.writeFile("msghdr.bbs", dir.readFile("msghdr.bbs") + std::string(187, 'h'));
    ::chmod(dir.file("msgtxt.bbs").c_str(), 0444);
    const Snapshot before = snapshot(dir);
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.seekFirst(1);
    ASSERT_TRUE(base.seekFound());
    base.readHeader();
    EXPECT_EQ(testing::readText(base), echoPost.text + "\r");
    EXPECT_FALSE(base.lockBase());
    base.deleteMessage();
    base.rewriteHeader();
    base.beginNewMessage();
    base.appendLine("refused");
    EXPECT_EQ(base.writeMessage(), ErrorCode::accessDenied);
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(snapshot(dir), before);
}

// A failed post leaves no file it created behind: the export list it made is removed.
TEST(HudsonDurabilityTest, FailedPostRemovesTheExportListItCreated) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), {}), ErrorCode::none);
    const Snapshot before = snapshot(dir);
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    base.appendLine("never stored");
    base.setMailType(MailType::echo);
    base.setEchoPending(true);
    platform::Syscalls& calls = platform::syscalls();
    const auto realSync = calls.fsync;
    calls.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(base.writeMessage(), ErrorCode::writeFault);
    calls.fsync = realSync;
    platform::restoreSyscalls();
    EXPECT_EQ(base.lastFailure().code, ErrorCode::writeFault);
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(snapshot(dir), before);
}

}  // namespace
}  // namespace quillon
