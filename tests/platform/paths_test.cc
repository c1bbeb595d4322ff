// Program names: drive letters, DOS separators, case-insensitive lookup, full-path expansion.
#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/directory_cache.h"
#include "platform/file_handle.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Checks how names given in DOS or POSIX form become paths of real files. All but the last test
// build a small tree in a temporary directory, reach it through a drive variable or its absolute
// path, and compare the result with the exact spelling on disk. Several files differ only in case,
// so the file system below must tell cases apart. Each drive variable is declared after its
// TempDir and so is restored before that object is destroyed.
TEST(PathsTest, MapsDriveLettersAndBackslashes) {
    TempDir dir;
    dir.writeFile("ftn/msgbase/news.jhr", "x");
    ScopedEnv drive("QUILLON_DRIVE_D", dir.path());
    // Removes any setting inherited from the environment, so that Q: is unmapped in the error
    // checks below.
    ScopedEnv unmapped("QUILLON_DRIVE_Q", std::nullopt);

    struct Case {
        std::string name;
        std::string host;
    };
    const Case cases[] = {
        {"D:\\FTN\\MSGBASE\\NEWS.JHR", dir.file("ftn/msgbase/news.jhr")},
        {"d:\\ftn\\msgbase\\", dir.file("ftn/msgbase")},  // lower-case drive, trailing separator
        {"D:FTN\\MSGBASE", dir.file("ftn/msgbase")},      // drive-relative: from the drive root
        {"D:\\", dir.path()},
        {dir.path() + "/FTN//MsgBase/NEWS.JHR", dir.file("ftn/msgbase/news.jhr")},  // POSIX form
        {"D:\\FTN\\NEW\\1.MSG", dir.file("ftn/NEW/1.MSG")},  // missing parts kept as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::string> host = hostPath(c.name);
        ASSERT_TRUE(host.ok()) << toNumber(host.error());
        EXPECT_EQ(*host, c.host);
    }
    EXPECT_EQ(hostPath("Q:\\FTN").error(), ErrorCode::pathNotFound);
    EXPECT_EQ(openFile("Q:\\FTN\\NEWS.JHR", Access::readOnly).error(), ErrorCode::pathNotFound);
    // The two errors separate a missing directory from a missing file: NOWHERE is not in the tree,
    // while ftn/msgbase is there and lacks only X.JHR.
    EXPECT_EQ(openFile("D:\\FTN\\NOWHERE\\X.JHR", Access::readOnly).error(),
              ErrorCode::pathNotFound);
    EXPECT_EQ(openFile("D:\\FTN\\MSGBASE\\X.JHR", Access::readOnly).error(),
              ErrorCode::fileNotFound);
}

TEST(PathsTest, ExactSpellingWinsThenFirstFoldedMatchInByteOrder) {
    TempDir dir;
    dir.writeFile("Base/NEWS.JHR", "upper");
    dir.writeFile("Base/news.jhr", "lower");
    dir.writeFile("Base/News.Jhr", "mixed");

    // Byte order: "NEWS.JHR" < "News.Jhr" < "news.jhr"; an exact spelling always wins.
    EXPECT_EQ(*hostPath(dir.file("base/news.jhr")), dir.file("Base/news.jhr"));
    EXPECT_EQ(*hostPath(dir.file("BASE/News.Jhr")), dir.file("Base/News.Jhr"));
    // No entry has this spelling, so byte order decides: 'E' (0x45) sorts before 'e' (0x65), which
    // puts NEWS.JHR first.
    EXPECT_EQ(*hostPath(dir.file("base/NeWs.JhR")), dir.file("Base/NEWS.JHR"));

    // openFile tries the name as written before it looks it up: the same choice.
    const std::pair<const char*, const char*> opens[] = {
        {"BASE/nEWS.jhr", "upper"}, {"Base/news.jhr", "lower"}, {"Base/News.Jhr", "mixed"}};
    for (const auto& [name, expected] : opens) {
        SCOPED_TRACE(name);
        Result<FileHandle> file = openFile(dir.file(name), Access::readOnly);
        ASSERT_TRUE(file.ok());
        // All three contents are five bytes long, so one read shows which file was opened; a short
        // read would leave zero bytes and fail the comparison.
        std::string bytes(5, '\0');
        Result<std::size_t> got =
            readSome(*file, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(bytes, expected);
    }
}

TEST(PathsTest, NewFileGoesIntoTheCaseFoldedDirectoryUnderItsOwnSpelling) {
    TempDir dir;
    dir.makeDir("MsgBase");
    ScopedEnv drive("QUILLON_DRIVE_C", dir.path());

    Result<FileHandle> created = createNewFile("C:\\MSGBASE\\msginfo.bbs");
    ASSERT_TRUE(created.ok()) << toNumber(created.error());
    EXPECT_EQ(dir.list("MsgBase"), std::vector<std::string>{"msginfo.bbs"});
    // A second directory MSGBASE beside MsgBase would show here.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"MsgBase"});
}

TEST(PathsTest, RepeatedLookupsReuseTheListingUntilTheDirectoryChanges) {
    TempDir dir;
    dir.writeFile("area/Hello.Txt", "x");
    // Has to follow writeFile, which moves the directory's time to now.
    testing::ageDirectory(dir.file("area"));

    ASSERT_EQ(*hostPath(dir.file("area/HELLO.TXT")), dir.file("area/Hello.Txt"));
    // Taken after the first lookup has read the listing, so the loop's 40 lookups, hits and misses
    // alike, must add no scan.
    const std::uint64_t scans = directoryScanCount();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(*hostPath(dir.file("area/hello.txt")), dir.file("area/Hello.Txt"));
        EXPECT_EQ(*hostPath(dir.file("area/MISSING.TXT")), dir.file("area/MISSING.TXT"));
    }
    EXPECT_EQ(directoryScanCount(), scans);

    // Another program adds a file: the directory's timestamp moves and the lookup sees it.
    dir.writeFile("area/Other.Txt", "y");
    // A stale listing would give OTHER.TXT back as written.
    EXPECT_EQ(*hostPath(dir.file("area/OTHER.TXT")), dir.file("area/Other.Txt"));
}

TEST(PathsTest, ExpandFullPathResolvesDotsAndKeepsTheOnDiskSpelling) {
    TempDir dir;
    dir.writeFile("Mail/Squish/Netmail.sqd", "x");
    ScopedEnv drive("QUILLON_DRIVE_E", dir.path());
    const std::string longName(120, 'n');

    // The working directory belongs to the whole process, so the results are only collected before
    // it is put back and are checked afterwards; a failed ASSERT in between would leave later
    // tests in the wrong directory.
    const std::string cwd = currentDirectory();
    ASSERT_EQ(::chdir(dir.file("Mail").c_str()), 0);
    // Worked from Mail: "." drops out, ".." cancels X although no X exists, and squish takes the
    // on-disk spelling Squish.
    Result<std::string> relative = expandFullPath("squish/./X/../NETMAIL");
    Result<std::string> dos = expandFullPath("E:\\MAIL\\..\\MAIL\\SQUISH\\NETMAIL.SQD");
    Result<std::string> pattern = expandFullPath("..\\mail\\*.TXT");
    Result<std::string> cut = expandFullPath(longName + ".txt");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);

    ASSERT_TRUE(relative.ok());
    // "NETMAIL" names no existing entry (the file is Netmail.sqd), so it stays as written.
    EXPECT_EQ(*relative, dir.file("Mail/Squish/NETMAIL"));
    EXPECT_EQ(*dos, dir.file("Mail/Squish/Netmail.sqd"));
    EXPECT_EQ(*pattern, dir.file("Mail/*.TXT"));
    EXPECT_EQ(*cut, dir.file("Mail/" + longName + ".txt"));  // never cut to 8.3
    EXPECT_EQ(*expandFullPath("/../.."), "/");
}

TEST(PathsTest, KeepDosNameCaseOnlyWhenAsked) {
    {
        ScopedEnv unset("QUILLON_NAME_CASE", std::nullopt);
        EXPECT_FALSE(keepDosNameCase());
    }
    {
        ScopedEnv dos("QUILLON_NAME_CASE", "dos");
        EXPECT_TRUE(keepDosNameCase());
    }
    {
        // A value that is set but is not "dos" counts the same as none.
        ScopedEnv other("QUILLON_NAME_CASE", "lower");
        EXPECT_FALSE(keepDosNameCase());
    }
}

}  // namespace
}  // namespace quillon::platform
