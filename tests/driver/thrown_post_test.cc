// A post that throws (memory run out inside a format, or any other exception) ends as the
// failure lines of a message not saved and exit code 5, the run goes on with the next text,
// and a real base is left exactly as it was: the formats cut their files back as the
// exception passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "platform/syscalls.h"
#include "tests/driver/in_process.h"
#include "tests/driver/recording_base.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::IsSubsetOf;
using testing::Recording;
using testing::runInProcess;
using testing::TempDir;

TEST(ThrownPostTest, ExceptionIsAMessageNotSavedAndTheRunGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string reason;
    };
    const Case cases[] = {
        {"OutOfMemory", [] { throw std::bad_alloc(); }, "■ Reason: out of memory"},
        {"OtherException", [] { throw std::runtime_error("boom"); },
         "■ Reason: unexpected error: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.writeFile("in/a.txt", "first\r\n");
        dir.writeFile("in/b.txt", "second\r\n");
        Recording recording;
        int writes = 0;
        recording.onWrite = [&] {
            if (++writes == 1) c.raise();
        };
        FormatRegistry registry;
        testing::registerRecording(registry, 'X', recording);
        const auto run = runInProcess({"/AXbase", "/R" + dir.file("in/*.txt"), "/E"}, registry);
        EXPECT_EQ(run.exitCode, 5);
        const std::vector<std::string> expected = {"■ Posting: " + dir.file("in/a.txt"),
                                                   "■ Error saving message",
                                                   c.reason,
                                                   "■ Posting: " + dir.file("in/b.txt"),
                                                   "■ Message Saved to ",
                                                   "■ Erasing " + dir.file("in/b.txt")};
        EXPECT_THAT(expected, IsSubsetOf(run.lines));
        EXPECT_EQ(writes, 2);
        // The text of the message not saved is kept.
        EXPECT_TRUE(std::filesystem::exists(dir.file("in/a.txt")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("in/b.txt")));
    }
}

std::map<std::string, std::string> filesOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = testing::readWholeFile(entry.path().string());
    }
    return files;
}

void restoreFiles(const std::string& dir, const std::map<std::string, std::string>& files) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    for (const auto& [name, bytes] : files) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
}

std::int32_t activeCount(const FormatRegistry& registry, const std::string& areaId) {
    AreaHandle area;
    if (!openArea(area, registry, areaId, BaseAccess::readOnly)) return -1;
    const std::int32_t count = area.get().getActiveCount();
    (void)closeArea(area);
    return count;
}

// The identifier of an empty area of the format (by its letter) in the directory base, made
// there; "" after a failure.
std::string emptyAreaIn(const FormatRegistry& registry, const std::string& letter,
                        const std::string& base) {
    std::string areaId = letter + base + "/area";
    if (letter == "F") return "F" + base;  // the directory is the area
    if (letter == "H") areaId = "H001" + base + "/";
    if (letter == "E") areaId = "E0001" + base + "/";
    AreaHandle area;
    if (!createArea(area, registry, areaId)) {
        ADD_FAILURE() << "cannot create " << areaId;
        return "";
    }
    const ErrorCode made = area.get().createBase(0, 0);
    destroyArea(area);
    if (made != ErrorCode::none) {
        ADD_FAILURE() << "cannot make the base of " << areaId;
        return "";
    }
    return areaId;
}

// Makes the throwAt-th write to a file throw std::bad_alloc, as memory running out in the
// middle of a post would; thrown says whether it came. The console's own lines are never the
// failing write.
void throwAtWrite(int throwAt, bool& thrown) {
    auto writes = std::make_shared<int>(0);
    thrown = false;
    quillon::testing::routePositionedThroughPlain();
    platform::syscalls().write = [throwAt, writes, &thrown](int fd, const void* bytes,
                                                          size_t n) -> ssize_t {
        if (fd > 2 && ++*writes == throwAt) {
            thrown = true;
            throw std::bad_alloc();
        }
        return ::write(fd, bytes, n);
    };
}

// Memory runs out at every write of a post in turn (the nth write to a file throws
// std::bad_alloc, as an allocation inside the format would): each time the run ends with
// code 5, and the base is what it was before (byte for byte), or, when the throw came after
// the message's commit point, holds the new message whole and takes the next post. Then
// the post goes through.
TEST(ThrownPostTest, BaseIsLeftAsItWasWhereverMemoryRunsOut) {
    for (const std::string letter : {"J", "F", "S", "H", "E"}) {
        SCOPED_TRACE(letter);
        TempDir dir;
        FormatRegistry registry;
        ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
        const std::string base = dir.makeDir("base");
        const std::string areaId = emptyAreaIn(registry, letter, base);
        ASSERT_FALSE(areaId.empty());
        const std::string text = dir.writeFile("t.txt", std::string(3000, 'x') + "\r\nend\r\n");
        const std::vector<std::string> args = {"/A" + areaId, "/R" + text, "/O2:250/10"};
        ASSERT_EQ(runInProcess(args, registry).exitCode, 0);  // a message already there
        const std::map<std::string, std::string> before = filesOf(base);
        ASSERT_EQ(activeCount(registry, areaId), 1);

        int throwAt = 0;
        int committed = 0;
        for (bool thrown = true; thrown;) {
            ++throwAt;
            SCOPED_TRACE("write " + std::to_string(throwAt));
            throwAtWrite(throwAt, thrown);
            const auto run = runInProcess(args, registry);
            platform::restoreSyscalls();
            if (!thrown) {
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_EQ(activeCount(registry, areaId), 2);
                break;
            }
            EXPECT_EQ(run.exitCode, 5);
            EXPECT_THAT(run.lines, Contains("■ Reason: out of memory"));
            if (filesOf(base) == before) continue;
            // Past the commit point: the message is stored, and the next writer puts the
            // derived records (counts, info) in order.
            ++committed;
            EXPECT_EQ(runInProcess(args, registry).exitCode, 0);
            EXPECT_EQ(activeCount(registry, areaId), 3);
            restoreFiles(base, before);
        }
        EXPECT_GT(throwAt, 1);
        std::printf("%s: %d writes, %d of them after the commit point\n", letter.c_str(),
                    throwAt - 1, committed);
    }
}

// A run of three texts, whose messages the formats that batch commit together: memory runs
// out at every write in turn. The message being written when it happens is not saved, the
// batch's others are saved whole (the run commits them) or, when it happens in the commit,
// reported not saved with the whole batch undone; so the base holds exactly the messages
// reported saved, passes its own check, and takes the next run.
TEST(ThrownPostTest, ExceptionInABatchSavesOrUndoesItsOtherMessagesWhole) {
    for (const std::string letter : {"J", "F", "S", "H", "E"}) {
        SCOPED_TRACE(letter);
        FormatRegistry registry;
        ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
        int throwAt = 0;
        for (bool thrown = true; thrown;) {
            ++throwAt;
            SCOPED_TRACE("write " + std::to_string(throwAt));
            TempDir dir;
            const std::string base = dir.makeDir("base");
            const std::string areaId = emptyAreaIn(registry, letter, base);
            ASSERT_FALSE(areaId.empty());
            for (const char* name : {"a", "b", "c"}) {
                dir.writeFile(std::string("in/") + name + ".txt", std::string(name) + "\r\n");
            }
            const std::vector<std::string> args = {"/A" + areaId, "/R" + dir.file("in/*.txt"),
                                                   "/O2:250/10"};
            throwAtWrite(throwAt, thrown);
            const auto run = runInProcess(args, registry);
            platform::restoreSyscalls();
            const auto saved = std::count_if(run.lines.begin(), run.lines.end(), [](auto& line) {
                return line.starts_with("■ Message Saved to ");
            });
            EXPECT_EQ(run.exitCode, thrown ? 5 : 0);
            EXPECT_EQ(activeCount(registry, areaId), saved);
            if (letter != "F") {
                AreaHandle area;
                ASSERT_TRUE(openArea(area, registry, areaId, BaseAccess::readOnly));
                std::vector<std::string> faults;
                EXPECT_EQ(area.get().checkBase(faults), ErrorCode::none);
                EXPECT_THAT(faults, ::testing::IsEmpty());
                (void)closeArea(area);
            }
            EXPECT_EQ(runInProcess(args, registry).exitCode, 0);
            EXPECT_EQ(activeCount(registry, areaId), saved + 3);
        }
        EXPECT_GT(throwAt, 3);
    }
}

}  // namespace
}  // namespace quillon
