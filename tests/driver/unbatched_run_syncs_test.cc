// The syncs of a run into a base that commits every message on its own (Squish, Hudson):
// the last barrier of each message is left to the run's flush, which comes before each /E
// erase and at the end. A text is erased only once every file its message wrote is on
// stable storage, and a failed flush keeps the texts and ends the run with code 5.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "platform/syscalls.h"
#include "tests/driver/in_process.h"
#include "tests/util/inode_of.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

const std::string banner =
    "Quillon v1.11 - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT";
const char* const textNames[] = {"a.txt", "b.txt", "c.txt"};

using testing::inodeOf;
using testing::SyscallGuard;

void writeTexts(const TempDir& dir) {
    for (const char* name : textNames) {
        dir.writeFile("texts/" + std::string(name), "Line of " + std::string(name) + "\r\n");
    }
}

// What the system-call table saw: each write and each completed sync by the inode of its
// file (a duplicated descriptor names the same inode), and each removed name.
struct Event {
    enum Kind { write, sync, unlink } kind;
    std::uint64_t inode = 0;
    std::string path;
};

class TraceRecorder final {
  public:
    explicit TraceRecorder(std::vector<Event>& events) {
        platform::Syscalls& calls = platform::syscalls();
        const platform::Syscalls real = calls;
        quillon::testing::routePositionedThroughPlain();
        calls.write = [&events, real](int fd, const void* bytes, size_t count) {
            const ssize_t r = real.write(fd, bytes, count);
            if (r > 0) events.push_back({Event::write, inodeOf(fd), {}});
            return r;
        };
        calls.fsync = [&events, real](int fd) {
            const int r = real.fsync(fd);
            if (r == 0) events.push_back({Event::sync, inodeOf(fd), {}});
            return r;
        };
        calls.unlink = [&events, real](const char* path) {
            const int r = real.unlink(path);
            if (r == 0) events.push_back({Event::unlink, 0, path});
            return r;
        };
    }
    ~TraceRecorder() { platform::restoreSyscalls(); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;
};

std::size_t unlinkOf(const std::vector<Event>& events, const std::string& path) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == Event::unlink && events[i].path == path) return i;
    }
    return events.size();
}

// Whether the inode took a write in events [from, end).
bool writtenBetween(const std::vector<Event>& events, std::uint64_t inode, std::size_t from,
                    std::size_t end) {
    for (std::size_t i = from; i < end && i < events.size(); ++i) {
        if (events[i].kind == Event::write && events[i].inode == inode) return true;
    }
    return false;
}

// Whether the last write to the inode before event end has a sync of it after it and before
// end; false when nothing was written to it before end.
bool syncedAfterItsWrites(const std::vector<Event>& events, std::uint64_t inode,
                          std::size_t end) {
    bool written = false;
    bool synced = true;
    for (std::size_t i = 0; i < end && i < events.size(); ++i) {
        if (events[i].inode != inode) continue;
        if (events[i].kind == Event::write) {
            written = true;
            synced = false;
        } else if (events[i].kind == Event::sync) {
            synced = true;
        }
    }
    return written && synced;
}

// A Hudson run of three echo mail texts with /E, into a base that exists and into a
// directory where the run creates the base. Each message changes every file of the base:
// its text blocks in MSGTXT.BBS, its header in MSGHDR.BBS, its index record in MSGIDX.BBS,
// its recipient in MSGTOIDX.BBS, its export entry in ECHOMAIL.BBS and the counts and
// highest number in MSGINFO.BBS. Each of them must be synced after the message's writes and
// before its text file is erased.
TEST(UnbatchedRunSyncsTest, HudsonErasesATextOnlyAfterEveryFileOfItsMessageWasSynced) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing base" : "base created by the run");
        SyscallGuard guard;
        TempDir dir;
        FormatRegistry registry;
        ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
        const std::string area = "H001" + dir.makeDir("msgbase") + "/";
        if (existing) {
            AreaHandle handle;
            ASSERT_TRUE(createArea(handle, registry, area));
            ASSERT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
        }
        writeTexts(dir);
        std::vector<Event> events;
        int exitCode = -1;
        {
            TraceRecorder trace(events);
            exitCode = testing::runInProcess({"/A" + area, "/O2:250/10", "/YE",
                                              "/R" + dir.file("texts/*.txt"), "/E"},
                                             registry)
                           .exitCode;
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(dir.list("texts"), std::vector<std::string>{});
        const std::vector<std::string> files = dir.list("msgbase");
        for (const char* name : {"echomail.bbs", "msghdr.bbs", "msgidx.bbs", "msginfo.bbs",
                                 "msgtoidx.bbs", "msgtxt.bbs"}) {
            EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
        }
        // The counts of three messages: highest number 3, three active, all on board 1.
        const std::string info = dir.readFile("msgbase/msginfo.bbs");
        ASSERT_EQ(info.size(), 406u);
        EXPECT_EQ(info.substr(2, 6), std::string("\x03\x00\x03\x00\x03\x00", 6));

        for (const char* text : textNames) {
            SCOPED_TRACE(text);
            const std::size_t erased = unlinkOf(events, dir.file("texts/" + std::string(text)));
            ASSERT_LT(erased, events.size());
            for (const std::string& name : files) {
                // Every file of the base took a write for this message (Hudson commits in
                // batches: perhaps together with the messages before it), and is on disk
                // before the text goes.
                const std::uint64_t inode = inodeOf(dir.file("msgbase/" + name));
                EXPECT_TRUE(writtenBetween(events, inode, 0, erased)) << name;
                EXPECT_TRUE(syncedAfterItsWrites(events, inode, erased)) << name;
            }
        }
        // The run ends with everything on disk: no file written after its last sync.
        for (const std::string& name : files) {
            EXPECT_TRUE(syncedAfterItsWrites(events, inodeOf(dir.file("msgbase/" + name)),
                                             events.size()))
                << name;
        }
    }
}

// Squish and Hudson commit each message on its own; when the run's flush before an erase
// fails, the text stays, the failure is reported after the message's saved line, and the run
// ends with code 5 (a message not saved), the messages readable in the base.
TEST(UnbatchedRunSyncsTest, FailedFlushBeforeAnEraseKeepsTheTextAndEndsWithCode5) {
    struct Case {
        const char* format;
        std::string area;   // below the temporary directory
        std::string shown;  // the saved line's area, below the temporary directory
    };
    const Case cases[] = {{"Squish", "S/base/area", "Squish Area: /base/area"},
                          {"Hudson", "H001/base/", "Hudson Board: 001 in /base/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        SyscallGuard guard;
        TempDir dir;
        FormatRegistry registry;
        ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
        dir.makeDir("base");
        const std::string area =
            c.area.substr(0, c.area.find('/')) + dir.path() + c.area.substr(c.area.find('/'));
        {
            AreaHandle handle;
            ASSERT_TRUE(createArea(handle, registry, area));
            ASSERT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
        }
        writeTexts(dir);
        // Only the deferred syncs fail: they go through duplicated descriptors.
        std::set<int> copies;
        platform::Syscalls& calls = platform::syscalls();
        const platform::Syscalls real = calls;
        calls.fcntlFlags = [&](int fd, int command, int flags) {
            const int result = real.fcntlFlags(fd, command, flags);
            if (command == F_DUPFD_CLOEXEC && result >= 0) copies.insert(result);
            return result;
        };
        calls.fsync = [&](int fd) {
            if (copies.erase(fd) == 0) return real.fsync(fd);
            errno = EIO;
            return -1;
        };
        const auto run = testing::runInProcess(
            {"/A" + area, "/O2:250/10", "/R" + dir.file("texts/*.txt"), "/E"}, registry);
        platform::restoreSyscalls();
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(dir.list("texts"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        std::vector<std::string> expected = {"", banner};
        const std::string shown = c.shown.substr(0, c.shown.find('/')) + dir.path() +
                                  c.shown.substr(c.shown.find('/'));
        for (const char* name : textNames) {
            expected.push_back("■ Posting: " + dir.file("texts/" + std::string(name)));
            expected.push_back("■ Message Saved to " + shown);
            expected.push_back("■ Error writing saved messages to disk");
            expected.push_back("reason");
        }
        expected.push_back("■ 0 of 3 messages saved");
        for (const char* name : textNames) {
            expected.push_back("■ Not saved: " + dir.file("texts/" + std::string(name)));
        }
        ASSERT_EQ(run.lines.size(), expected.size()) << ::testing::PrintToString(run.lines);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == "reason") {
                EXPECT_EQ(run.lines[i].rfind("■ Reason: the sync of the message base failed", 0),
                          0u)
                    << run.lines[i];
            } else {
                EXPECT_EQ(run.lines[i], expected[i]);
            }
        }
        // Saved: a reader finds all three.
        AreaHandle reader;
        ASSERT_TRUE(openArea(reader, registry, area, BaseAccess::readOnly, nullptr));
        int found = 0;
        for (reader.get().seekFirst(1); reader.get().seekFound(); reader.get().seekNext()) ++found;
        EXPECT_EQ(found, 3);
    }
}

}  // namespace
}  // namespace quillon
