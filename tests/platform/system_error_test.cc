// The errno noted behind a DOS number: kept for the number it was mapped to, on its thread,
// until another failure or a forget; and the system's words for it.
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/error_map.h"
#include "platform/file_handle.h"

namespace quillon::platform {
namespace {

TEST(SystemErrorTest, TheMappedErrnoIsTheCauseOfItsNumberOnly) {
    forgetSystemCause();
    EXPECT_EQ(errorFromErrno(ENOSPC), ErrorCode::diskFull);
    EXPECT_EQ(systemCauseOf(ErrorCode::diskFull), ENOSPC);
    EXPECT_EQ(systemCauseOf(ErrorCode::accessDenied), 0);
    // EDQUOT maps to the same number: the cause tells them apart.
    EXPECT_EQ(errorFromErrno(EDQUOT, Operation::write), ErrorCode::diskFull);
    EXPECT_EQ(systemCauseOf(ErrorCode::diskFull), EDQUOT);
    // A later failure of another number replaces it.
    EXPECT_EQ(errorFromErrno(EACCES, Operation::lock), ErrorCode::lockViolation);
    EXPECT_EQ(systemCauseOf(ErrorCode::diskFull), 0);
    EXPECT_EQ(systemCauseOf(ErrorCode::lockViolation), EACCES);
    forgetSystemCause();
    EXPECT_EQ(systemCauseOf(ErrorCode::lockViolation), 0);
}

TEST(SystemErrorTest, ACauseStaysOnItsThread) {
    forgetSystemCause();
    (void)errorFromErrno(EROFS);
    std::thread other([] {
        EXPECT_EQ(systemCauseOf(ErrorCode::writeProtected), 0);
        (void)errorFromErrno(EPERM);
    });
    other.join();
    EXPECT_EQ(systemCauseOf(ErrorCode::writeProtected), EROFS);
    EXPECT_EQ(systemCauseOf(ErrorCode::accessDenied), 0);
}

// A refusal the open makes itself has no errno behind it, whatever failed before.
TEST(SystemErrorTest, ANameThatIsNoOrdinaryFileHasNoBorrowedCause) {
    (void)errorFromErrno(EACCES);
    const Result<FileHandle> opened = openFile("/", Access::readOnly);
    EXPECT_EQ(opened.error(), ErrorCode::accessDenied);
    EXPECT_EQ(systemCauseOf(ErrorCode::accessDenied), EISDIR);
}

TEST(SystemErrorTest, WordsAreTheSystemsAndANumberStandsForItsOnlyErrno) {
    EXPECT_EQ(systemErrorText(ENOSPC), "No space left on device");
    EXPECT_EQ(systemErrorText(EACCES), "Permission denied");
    EXPECT_EQ(systemErrorText(0), "");
    EXPECT_EQ(errnoOfCode(ErrorCode::fileNotFound), ENOENT);
    EXPECT_EQ(errnoOfCode(ErrorCode::pathNotFound), ENOENT);
    EXPECT_EQ(errnoOfCode(ErrorCode::writeProtected), EROFS);
    EXPECT_EQ(errnoOfCode(ErrorCode::accessDenied), 0);  // EACCES, EPERM, EISDIR, ...
    EXPECT_EQ(errnoOfCode(ErrorCode::diskFull), 0);      // ENOSPC, EDQUOT, EFBIG
}

}  // namespace
}  // namespace quillon::platform
