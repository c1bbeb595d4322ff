// Case-insensitive lookup of short names by probing their spellings: a busy directory is not
// read for them, and a spelling another writer created a moment ago is seen at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/directory_cache.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "tests/util/temp_dir.h"

namespace quillon::platform {
namespace {

using testing::TempDir;

// Creates a file the way another program would: straight through the kernel.
void createBehindOurBack(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// A packet post used to read a directory of 1 000 files several times: every name it
// generates is new, and the listing of a directory changed within two seconds is not trusted.
TEST(NameProbeTest, NewShortNamesInABusyDirectoryDoNotReadIt) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) dir.writeFile("out/" + std::to_string(i) + ".out", "x");
    const std::string out = dir.file("out");
    const std::uint64_t scans = directoryScanCount();

    for (int i = 0; i < 20; ++i) {
        Result<UniqueFile> temp = createUniqueFile(out);
        ASSERT_TRUE(temp.ok()) << toNumber(temp.error());
        ASSERT_EQ(temp->handle.close(), ErrorCode::none);
        const std::string packet = out + "/221557" + std::to_string(10 + i) + ".PKT";
        ASSERT_FALSE(queryFile(packet).ok());
        ASSERT_EQ(renameNoReplace(temp->name, packet), ErrorCode::none);
        Result<std::vector<FindEntry>> found = findFiles(packet, 0);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found->size(), 1u);
        Result<FileHandle> message = createNewFile(out + "/" + std::to_string(400 + i) + ".msg");
        ASSERT_TRUE(message.ok());
    }
    EXPECT_EQ(directoryScanCount(), scans);
    EXPECT_EQ(dir.list("out").size(), 340u);
}

TEST(NameProbeTest, SpellingsAnotherWriterJustCreatedAreTaken) {
    TempDir dir;
    dir.makeDir("in");
    const std::string in = dir.file("in");
    ASSERT_EQ(*hostPath(in + "/22155796.PKT"), in + "/22155796.PKT");  // nothing there yet

    // A peer writes lower-case packets and mixed spellings, all within the same clock tick.
    createBehindOurBack(in + "/22155796.pkt");
    createBehindOurBack(in + "/ab1");
    createBehindOurBack(in + "/aB1");
    createBehindOurBack(in + "/Ab1");
    createBehindOurBack(in + "/x.y");

    struct Case {
        std::string asked;
        std::string onDisk;
    };
    const Case cases[] = {
        {"22155796.PKT", "22155796.pkt"},
        {"AB1", "Ab1"},  // first in byte order: "Ab1" < "aB1" < "ab1"
        {"ab1", "ab1"},  // an exact spelling always wins
        {"X.Y", "x.y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(*hostPath(in + "/" + c.asked), in + "/" + c.onDisk);
        Result<std::vector<FindEntry>> found = findFiles(in + "/" + c.asked, 0);
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().name, c.onDisk);
        EXPECT_EQ(createNewFile(in + "/" + c.asked).error(), ErrorCode::fileExists);
    }

    Result<UniqueFile> temp = createUniqueFile(in);
    ASSERT_TRUE(temp.ok());
    ASSERT_EQ(temp->handle.close(), ErrorCode::none);
    EXPECT_EQ(renameNoReplace(temp->name, in + "/22155796.PKT"), ErrorCode::accessDenied);
    EXPECT_EQ(dir.list("in").size(), 6u);  // nothing replaced, nothing added
}

}  // namespace
}  // namespace quillon::platform
