// Names: DOS wildcards, attribute masks, no-replace rename, unique files.
#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/directory_cache.h"
#include "platform/syscalls.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon::platform {
namespace {

using testing::ScopedEnv;
using testing::SyscallGuard;
using testing::TempDir;

std::vector<std::string> namesOf(const Result<std::vector<FindEntry>>& found) {
    std::vector<std::string> names;
    if (!found) return names;
    for (const FindEntry& entry : *found) names.push_back(entry.name);
    return names;
}

TEST(FileSystemTest, MatchesDosWildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "NEWS.JHR", true},
        {"*.*", "README", true},  // "*.*" also takes names without an extension
        {"*.*", ".hidden", true},
        {"*", "a.b.c", true},
        {"*.MSG", "12.msg", true},  // without regard to case
        {"*.MSG", "12.MSGX", false},
        {"*.MSG", "12", false},
        {"*.msg", "a.b.msg", true},  // the extension is what follows the last dot
        {"NEWS.*", "news", true},
        {"NEWS.*", "news.jdt", true},
        {"NEWS.*", "newsx.jdt", false},
        {"?.MSG", "1.MSG", true},
        {"?.MSG", "12.MSG", false},
        {"??.MSG", "1.MSG", true},  // a trailing ? also matches nothing, as DOS pads names
        {"?1.MSG", "1.MSG", false},
        {"*.", "README", true},
        {"*.", "README.TXT", false},
        {"NEWS.TXT", "news.txt", true},
        {"NEWS.TXT", "news.txt2", false},
        {"N*S.TXT", "NEWS.TXT", true},
        {"N*S.TXT", "NEWT.TXT", false},
        {"*.J??", "news.jhr", true},
        {"*.J??", "news.j", true},
        {"*.J??", "news.jhrx", false},
        {"\xE4*.txt", "\xE4x.TXT", true},  // bytes beyond ASCII compare as they are
        {"\xE4*.txt", "\xC4x.TXT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches);
    }
}

TEST(FileSystemTest, FindFilesAppliesDosAttributeMasks) {
    TempDir dir;
    dir.writeFile("b.txt", "12345");
    dir.writeFile("A.TXT", "1");
    dir.writeFile(".hidden.txt", "");
    dir.writeFile("locked.txt", "");
    ASSERT_EQ(::chmod(dir.file("locked.txt").c_str(), 0444), 0);
    dir.makeDir("sub.txt");

    struct Case {
        std::uint8_t mask;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0x00, {"A.TXT", "b.txt", "locked.txt"}},  // ordinary and read-only files always match
        {attr::readOnly | attr::hidden | attr::archive,
         {".hidden.txt", "A.TXT", "b.txt", "locked.txt"}},
        {attr::directory, {"A.TXT", "b.txt", "locked.txt", "sub.txt"}},
        {0x3F, {".hidden.txt", "A.TXT", "b.txt", "locked.txt", "sub.txt"}},
        {attr::volumeLabel, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mask));
        EXPECT_EQ(namesOf(findFiles(dir.file("*.TXT"), c.mask)), c.names);
    }

    Result<std::vector<FindEntry>> found = findFiles(dir.file("*.*"), 0x3F);
    ASSERT_TRUE(found.ok());
    for (const FindEntry& entry : *found) {
        SCOPED_TRACE(entry.name);
        std::uint8_t expected = attr::archive;
        if (entry.name == ".hidden.txt") expected |= attr::hidden;
        if (entry.name == "locked.txt") expected |= attr::readOnly;
        if (entry.name == "sub.txt") expected = attr::directory;
        EXPECT_EQ(entry.info.attributes, expected);
        if (entry.name == "b.txt") {
            EXPECT_EQ(entry.info.size, 5u);
        }
        EXPECT_NE(entry.info.packedTime, 0u);
    }

    EXPECT_EQ(findFiles(dir.file("nowhere/*.*"), 0).error(), ErrorCode::pathNotFound);
    EXPECT_TRUE(findFiles(dir.file("*.PKT"), 0x3F)->empty());
    EXPECT_EQ(queryFile(dir.file("LOCKED.TXT"))->attributes, attr::archive | attr::readOnly);
    EXPECT_EQ(queryFile(dir.file("gone.txt")).error(), ErrorCode::fileNotFound);
    EXPECT_EQ(queryFile(dir.file("gone/x.txt")).error(), ErrorCode::pathNotFound);
}

TEST(FileSystemTest, PlainNameFindsTheEntryAnOpenWouldReach) {
    TempDir dir;
    dir.writeFile("MSGINFO.BBS", "12");
    dir.writeFile("msginfo.bbs", "1");
    EXPECT_EQ(namesOf(findFiles(dir.file("msginfo.bbs"), 0x3F)),
              std::vector<std::string>{"msginfo.bbs"});
    EXPECT_EQ(namesOf(findFiles(dir.file("MsgInfo.Bbs"), 0x3F)),
              std::vector<std::string>{"MSGINFO.BBS"});
}

// The names-only search decides from the directory entry what findFiles decides from a
// stat: both must select the same names for every kind of entry and every mask.
TEST(FileSystemTest, FindFileNamesAgreesWithFindFiles) {
    TempDir dir;
    dir.writeFile("b.txt", "12345");
    dir.writeFile("A.TXT", "1");
    dir.writeFile(".hidden.txt", "");
    dir.writeFile("locked.txt", "");
    ASSERT_EQ(::chmod(dir.file("locked.txt").c_str(), 0444), 0);
    dir.makeDir("sub.txt");
    dir.makeDir("target");
    ASSERT_EQ(::symlink("b.txt", dir.file("tofile.txt").c_str()), 0);
    ASSERT_EQ(::symlink("target", dir.file("todir.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling.txt").c_str()), 0);
    ASSERT_EQ(::symlink("b.txt", dir.file(".hiddenlink.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);

    const char* const patterns[] = {
        "*.TXT",     "*.*",          "*",       "?.txt",    "TOFILE.TXT",
        "todir.txt", "dangling.txt", "sub.txt", "pipe.txt", "*.none"};
    const std::uint8_t masks[] = {0x00, 0x01, 0x02, 0x04, 0x10, 0x16, 0x21, 0x23, 0x3F, 0x08};
    for (const char* pattern : patterns) {
        for (const std::uint8_t mask : masks) {
            SCOPED_TRACE(std::string(pattern) + " mask " + std::to_string(mask));
            const Result<std::vector<std::string>> names = findFileNames(dir.file(pattern), mask);
            ASSERT_TRUE(names.ok());
            EXPECT_EQ(*names, namesOf(findFiles(dir.file(pattern), mask)));
        }
    }
    // Spot checks that the table compares something: what each kind of entry needs.
    EXPECT_EQ(*findFileNames(dir.file("*.TXT"), 0x21),
              (std::vector<std::string>{"A.TXT", "b.txt", "locked.txt", "tofile.txt"}));
    EXPECT_EQ(
        *findFileNames(dir.file("*.TXT"), 0x3F),
        (std::vector<std::string>{".hidden.txt", ".hiddenlink.txt", "A.TXT", "b.txt", "locked.txt",
                                  "pipe.txt", "sub.txt", "todir.txt", "tofile.txt"}));
    EXPECT_EQ(findFileNames(dir.file("nowhere/*.*"), 0).error(), ErrorCode::pathNotFound);
}

// A search of a large directory for names costs its read and no stat per entry; only
// symbolic links are followed, also when the listing comes from the cache, so a link whose
// target changed is judged by what it leads to now.
TEST(FileSystemTest, FindFileNamesStatsOnlySymbolicLinks) {
    TempDir dir;
    TempDir elsewhere;
    constexpr int files = 200;
    for (int i = 1; i <= files; ++i) dir.writeFile(std::to_string(i) + ".msg", "x");
    elsewhere.writeFile("target", "");
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("999.msg").c_str()), 0);
    testing::ageDirectory(dir.path());
    {
        // A file system that does not report entry types makes every entry cost a stat.
        DIR* stream = ::opendir(dir.path().c_str());
        ASSERT_NE(stream, nullptr);
        bool typed = true;
        while (const dirent* entry = ::readdir(stream)) {
            if (entry->d_type == DT_UNKNOWN) typed = false;
        }
        ::closedir(stream);
        if (!typed) GTEST_SKIP() << "the file system does not report entry types";
    }

    std::uint64_t stats = searchStatCount();
    const Result<std::vector<std::string>> first = findFileNames(dir.file("*.MSG"), 0x21);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->size(), static_cast<std::size_t>(files + 1));
    EXPECT_EQ(searchStatCount() - stats, 1u);  // the link
    stats = searchStatCount();
    EXPECT_EQ(findFiles(dir.file("*.MSG"), 0x21)->size(), static_cast<std::size_t>(files + 1));
    EXPECT_EQ(searchStatCount() - stats, static_cast<std::uint64_t>(files + 1));

    // The link now leads to a directory; the listing of dir is unchanged and cached.
    ASSERT_EQ(::unlink(elsewhere.file("target").c_str()), 0);
    elsewhere.makeDir("target");
    const std::uint64_t scans = directoryScanCount();
    stats = searchStatCount();
    const Result<std::vector<std::string>> second = findFileNames(dir.file("*.MSG"), 0x21);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(directoryScanCount(), scans);
    EXPECT_EQ(searchStatCount() - stats, 1u);
    EXPECT_EQ(second->size(), static_cast<std::size_t>(files));
    EXPECT_EQ(*findFileNames(dir.file("*.MSG"), 0x31), *first);
}

TEST(FileSystemTest, RenameNeverReplacesAnExistingFile) {
    SyscallGuard guard;
    TempDir dir;
    const char* const modes[] = {"renameat2", "link and unlink", "test and rename"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        if (mode != modes[0]) {
            // A file system without RENAME_NOREPLACE.
            syscalls().renameNoReplace = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
        }
        if (mode == modes[2]) {
            // Nor hard links (FAT).
            syscalls().link = [](const char*, const char*) {
                errno = EPERM;
                return -1;
            };
        }
        dir.writeFile("work.tmp", "new message");
        dir.writeFile("1.msg", "old message");
        EXPECT_EQ(renameNoReplace(dir.file("work.tmp"), dir.file("1.msg")),
                  ErrorCode::accessDenied);
        EXPECT_EQ(renameNoReplace(dir.file("work.tmp"), dir.file("1.MSG")),
                  ErrorCode::accessDenied);  // a case-folded name is taken as well
        EXPECT_EQ(dir.readFile("1.msg"), "old message");
        EXPECT_EQ(dir.readFile("work.tmp"), "new message");

        EXPECT_EQ(renameNoReplace(dir.file("work.tmp"), dir.file("2.msg")), ErrorCode::none);
        EXPECT_EQ(dir.readFile("2.msg"), "new message");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"1.msg", "2.msg"}));
        EXPECT_EQ(renameNoReplace(dir.file("gone.tmp"), dir.file("3.msg")),
                  ErrorCode::fileNotFound);
        EXPECT_EQ(renameNoReplace(dir.file("2.msg"), dir.file("nowhere/3.msg")),
                  ErrorCode::pathNotFound);
        EXPECT_EQ(removeFile(dir.file("1.MSG")), ErrorCode::none);
        EXPECT_EQ(removeFile(dir.file("2.msg")), ErrorCode::none);
        EXPECT_EQ(removeFile(dir.file("2.msg")), ErrorCode::fileNotFound);
    }
}

// The in-directory calls of a writer try the directory as written and look it up without
// regard to case only when it is not there so: the same directory either way, and no
// lookup (lstat) for a directory named as it is spelled.
TEST(FileSystemTest, InDirectoryCallsFindTheDirectoryAsTheLookupWould) {
    SyscallGuard guard;
    TempDir dir;
    dir.makeDir("Msgs");
    int lookups = 0;
    const auto realLstat = syscalls().lstat;
    syscalls().lstat = [&](const char* path, struct stat* info) {
        ++lookups;
        return realLstat(path, info);
    };
    for (const char* spelling : {"Msgs", "MSGS"}) {
        SCOPED_TRACE(spelling);
        lookups = 0;
        const std::string directory = dir.file(spelling);
        Result<FileHandle> made = createNewFileIn(directory, "w.work");
        ASSERT_TRUE(made.ok()) << toNumber(made.error());
        EXPECT_EQ(createNewFileIn(directory, "w.work").error(), ErrorCode::fileExists);
        EXPECT_EQ(renameNoReplaceIn(directory, "w.work", "1.msg"), ErrorCode::none);
        EXPECT_EQ(dir.list("Msgs"), std::vector<std::string>{"1.msg"});
        ASSERT_TRUE(createNewFileIn(directory, "w.work").ok());
        EXPECT_EQ(renameNoReplaceIn(directory, "w.work", "1.msg"), ErrorCode::fileExists);
        if (std::string_view(spelling) == "Msgs") {
            EXPECT_EQ(lookups, 0);
        }
        EXPECT_EQ(removeFileIn(directory, "w.work"), ErrorCode::none);
        EXPECT_EQ(removeFileIn(directory, "1.msg"), ErrorCode::none);
    }
    EXPECT_EQ(createNewFileIn(dir.file("nowhere"), "w.work").error(), ErrorCode::pathNotFound);
    EXPECT_EQ(renameNoReplaceIn(dir.file("nowhere"), "w.work", "1.msg"), ErrorCode::pathNotFound);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"Msgs"});
}

// An unnamed file has no directory entry until it is linked; the link never replaces (a
// dangling symbolic link counts as taken either), and the directory is found as the other
// in-directory calls find it. A file never linked leaves nothing.
TEST(FileSystemTest, UnnamedFileAppearsOnlyWhenLinkedAndNeverReplaces) {
    TempDir dir;
    dir.makeDir("Msgs");
    dir.writeFile("Msgs/1.msg", "old");
    ASSERT_EQ(::symlink("nowhere", dir.file("Msgs/2.msg").c_str()), 0);
    const std::string text = "new";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    for (const char* spelling : {"Msgs", "MSGS"}) {
        SCOPED_TRACE(spelling);
        const std::string directory = dir.file(spelling);
        Result<FileHandle> made = createUnnamedFileIn(directory);
        if (!made && made.error() == ErrorCode::invalidFunction) {
            GTEST_SKIP() << "this file system has no unnamed files";
        }
        ASSERT_TRUE(made.ok()) << toNumber(made.error());
        ASSERT_EQ(writeAll(*made, bytes), ErrorCode::none);
        EXPECT_EQ(dir.list("Msgs"), (std::vector<std::string>{"1.msg", "2.msg"}));
        EXPECT_EQ(linkUnnamedFileIn(*made, directory, "1.msg"), ErrorCode::fileExists);
        EXPECT_EQ(linkUnnamedFileIn(*made, directory, "2.msg"), ErrorCode::fileExists);
        EXPECT_EQ(linkUnnamedFileIn(*made, directory, "3.msg"), ErrorCode::none);
        EXPECT_EQ(dir.readFile("Msgs/1.msg"), "old");
        EXPECT_EQ(dir.readFile("Msgs/3.msg"), "new");
        EXPECT_TRUE(isNamedBy(*made, directory, "3.msg"));
        ASSERT_EQ(removeFileIn(directory, "3.msg"), ErrorCode::none);
        ASSERT_TRUE(createUnnamedFileIn(directory).ok());  // closed at once, never linked
    }
    EXPECT_EQ(dir.list("Msgs"), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_EQ(createUnnamedFileIn(dir.file("nowhere")).error(), ErrorCode::pathNotFound);
}

// What the unnamed create answers: invalidFunction (use named files) for the answers of a
// system or file system without O_TMPFILE, the DOS error for a real failure; a missing
// /proc (checked before the first unnamed file of the process) is no unnamed files either.
TEST(FileSystemTest, UnnamedCreateTellsMissingSupportFromRealFailures) {
    SyscallGuard guard;
    TempDir dir;
    bool procAsked = false;
    syscalls().stat = [&](const char* path, struct stat* info) {
        if (std::string_view(path) == "/proc/self/fd") {
            procAsked = true;
            return errno = ENOENT, -1;
        }
        return ::stat(path, info);
    };
    const Result<FileHandle> withoutProc = createUnnamedFileIn(dir.path());
    restoreSyscalls();
    if (procAsked) {
        EXPECT_EQ(withoutProc.error(), ErrorCode::invalidFunction);
    }
    struct Case {
        int err;
        ErrorCode expected;
    };
    for (const Case c :
         {Case{EOPNOTSUPP, ErrorCode::invalidFunction}, Case{EISDIR, ErrorCode::invalidFunction},
          Case{EINVAL, ErrorCode::invalidFunction}, Case{EACCES, ErrorCode::accessDenied},
          Case{ENOSPC, ErrorCode::diskFull}, Case{EMFILE, ErrorCode::tooManyOpenFiles}}) {
        SCOPED_TRACE(c.err);
        syscalls().open = [err = c.err](const char*, int, mode_t) { return errno = err, -1; };
        EXPECT_EQ(createUnnamedFileIn(dir.path()).error(), c.expected);
    }
}

// A process without CAP_DAC_READ_SEARCH gets ENOENT for a link by the descriptor itself: the
// link then goes through /proc/self/fd/N, the file is named all the same, and the later links
// of the process take /proc at once. A missing target directory is still reported as such.
TEST(FileSystemTest, UnnamedLinkFallsBackToProcWithoutTheCapability) {
    SyscallGuard guard;
    TempDir dir;
    std::vector<std::string> forms;
    syscalls().linkat = [&](int fromDir, const char* from, int toDir, const char* to, int flags) {
        const bool byDescriptor = (flags & AT_EMPTY_PATH) != 0;
        forms.push_back(byDescriptor ? "descriptor" : "proc");
        if (byDescriptor) return errno = ENOENT, -1;
        return ::linkat(fromDir, from, toDir, to, flags);
    };
    const std::string text = "whole";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    for (const char* leaf : {"1.msg", "2.msg"}) {
        Result<FileHandle> made = createUnnamedFileIn(dir.path());
        if (!made && made.error() == ErrorCode::invalidFunction) {
            GTEST_SKIP() << "this file system has no unnamed files";
        }
        ASSERT_TRUE(made.ok());
        ASSERT_EQ(writeAll(*made, bytes), ErrorCode::none);
        EXPECT_EQ(linkUnnamedFileIn(*made, dir.path(), leaf), ErrorCode::none);
        EXPECT_EQ(dir.readFile(leaf), "whole");
    }
    EXPECT_EQ(forms, (std::vector<std::string>{"descriptor", "proc", "proc"}));
    Result<FileHandle> lost = createUnnamedFileIn(dir.path());
    ASSERT_TRUE(lost.ok());
    EXPECT_EQ(linkUnnamedFileIn(*lost, dir.file("nowhere"), "3.msg"), ErrorCode::pathNotFound);
}

TEST(FileSystemTest, UniqueFilesAreNewAndNamedInTheCallersForm) {
    TempDir dir;
    ScopedEnv drive("QUILLON_DRIVE_F", dir.path());
    dir.makeDir("Out");

    Result<UniqueFile> dos = createUniqueFile("F:\\OUT");
    Result<UniqueFile> posix = createUniqueFile(dir.file("Out/"));
    ASSERT_TRUE(dos.ok() && posix.ok());
    EXPECT_EQ(dos->name.rfind("F:\\OUT\\", 0), 0u) << dos->name;
    EXPECT_EQ(posix->name.rfind(dir.file("Out/"), 0), 0u) << posix->name;
    EXPECT_NE(dos->name.substr(7), posix->name.substr(posix->name.size() - 8));
    EXPECT_EQ(dir.list("Out").size(), 2u);

    Result<UniqueFile> here = createUniqueFile("");
    ASSERT_TRUE(here.ok());
    EXPECT_EQ(here->name.find_first_of("/\\"), std::string::npos);  // in the current directory
    EXPECT_EQ(removeFile(here->name), ErrorCode::none);
    EXPECT_EQ(createUniqueFile(dir.file("missing")).error(), ErrorCode::pathNotFound);
}

TEST(FileSystemTest, LookupsAndDirectoryReadsGoThroughTheSystemCallTable) {
    SyscallGuard guard;
    TempDir dir;
    for (int i = 0; i < 5; ++i) dir.writeFile(std::to_string(i) + ".msg", "x");
    testing::ageDirectory(dir.path());
    const auto failWith = [](int err) {
        return [err](const char*, struct stat*) {
            errno = err;
            return -1;
        };
    };

    // A stat that fails is an error of the lookup, not a missing name.
    syscalls().stat = failWith(EIO);
    EXPECT_EQ(queryFile(dir.file("1.msg")).error(), ErrorCode::generalFailure);
    restoreSyscalls();

    // A failed lstat leaves a plain name unfound: the lookup went through the table.
    syscalls().lstat = failWith(EACCES);
    syscalls().stat = failWith(EACCES);
    EXPECT_TRUE(namesOf(findFiles(dir.file("1.msg"), 0)).empty());
    restoreSyscalls();

    // A directory that cannot be opened, or whose read fails half-way, gives no listing: a
    // listing cut short would hide names that exist.
    syscalls().opendir = [](const char*) -> DIR* {
        errno = EACCES;
        return nullptr;
    };
    EXPECT_EQ(findFiles(dir.file("*.msg"), 0).error(), ErrorCode::accessDenied);
    restoreSyscalls();
    dir.writeFile("5.msg", "x");  // a change, so that the listing is read again
    int entries = 0;
    syscalls().readdir = [&](DIR * stream) -> struct dirent* {
        if (++entries == 4) {
            errno = EIO;
            return nullptr;
        }
        return ::readdir(stream);
    };
    EXPECT_FALSE(findFiles(dir.file("*.msg"), 0).ok());
    restoreSyscalls();
    EXPECT_EQ(namesOf(findFiles(dir.file("*.msg"), 0)).size(), 6u);
}

TEST(FileSystemTest, MakeDirectoryAndTemporaryDirectory) {
    TempDir dir;
    EXPECT_EQ(makeDirectory(dir.file("new")), ErrorCode::none);
    EXPECT_EQ(makeDirectory(dir.file("NEW")), ErrorCode::accessDenied);
    EXPECT_EQ(makeDirectory(dir.file("a/b")), ErrorCode::pathNotFound);
    {
        ScopedEnv tmp("TMPDIR", dir.path());
        EXPECT_EQ(temporaryDirectory(), dir.path());
    }
    ScopedEnv unset("TMPDIR", std::nullopt);
    EXPECT_EQ(temporaryDirectory(), "/tmp");
}

}  // namespace
}  // namespace quillon::platform
