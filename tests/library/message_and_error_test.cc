// The message value type's helpers and the error channel's words.
#include <gtest/gtest.h>
#include <quillon/quillon.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "driver/failure_reasons.h"
#include "platform/access_check.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

// Checks the message type's helpers and the wording of errors, mostly on values built in place;
// only the time zone test needs a real area. The error tests go from the bare code, through its
// standard error category, to an Error that adds a file, a format letter and an errno. The last
// one asks the driver's own functions for the same failures, so that both layers keep to one
// vocabulary.
TEST(MessageLines, TheTextsLinesWithoutAFalseEmptyLastOne) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    };
    // A carriage return ends a line and does not start another: "one\r" is one line, the second
    // return in "one\r\r" ends an empty line, and an empty text has no lines at all.
    const Case cases[] = {
        {"", {}},
        {"one\r", {"one"}},
        {"one\rtwo", {"one", "two"}},
        {"one\r\r", {"one", ""}},
        {"\r", {""}},
    };
    for (const Case& c : cases) {
        Message m;
        m.text = c.text;
        EXPECT_EQ(m.lines(), c.lines) << c.text;
    }
}

TEST(MessageText, Utf8AndControlLineLookup) {
    Message m;
    // Code page 437 bytes: 0x82 is é (C3 A9) and 0xB0 is the light shade block (E2 96 91). The
    // carriage return stays as it is.
    m.text = "caf\x82 \xb0\r";
    EXPECT_EQ(m.textUtf8(), "caf\xc3\xa9 \xe2\x96\x91\r");
    // MSGIDX stands before MSGID so that a lookup by mere prefix would return "other". INTL has no
    // colon after its name, so a blank must end a name too.
    m.controlLines = {"MSGIDX: other", "MSGID: 2:280/1 abcd", "TZUTC: -0500",
                      "INTL 2:280/2 2:280/1"};
    EXPECT_EQ(m.controlLine("MSGID"), "2:280/1 abcd");
    EXPECT_EQ(m.controlLine("INTL"), "2:280/2 2:280/1");
    EXPECT_EQ(m.controlLine("TZUTC"), "-0500");
    // A line that is absent gives nullopt, which callers can tell from a line with an empty value.
    EXPECT_EQ(m.controlLine("PID"), std::nullopt);
}

TEST(MessageAttributes, SetClearAndCompare) {
    Attributes a{Attribute::privateMail, Attribute::crash};
    EXPECT_TRUE(a.has(Attribute::crash));
    // Both calls can be chained and touch only the attribute they name, so privateMail survives.
    a.clear(Attribute::crash).set(Attribute::sent);
    EXPECT_EQ(a, (Attributes{Attribute::sent, Attribute::privateMail}));
    EXPECT_FALSE(a.has(Attribute::crash));
    EXPECT_TRUE(Attributes{}.empty());
}

TEST(MessageTime, TheWritersZoneComesFromItsTzutcLine) {
    testing::TempDir dir;
    auto area = Area::open(Format::jam, dir.file("echo"), Area::createIfMissing);
    ASSERT_TRUE(area);
    Message m;
    m.text = "x\r";
    for (const char* zone : {"-0500", "0130"}) {
        m.controlLines = {std::string("TZUTC: ") + zone};
        const auto n = area->append(m);
        ASSERT_TRUE(n);
    }
    // The last two digits are minutes: -0500 is -(5 * 60) = -300, and 0130, with no sign, is 60 +
    // 30 = 90. The new JAM area numbers its messages from 1.
    EXPECT_EQ(area->read(1)->utcOffset, std::chrono::minutes(-300));
    EXPECT_EQ(area->read(2)->utcOffset, std::chrono::minutes(90));
    m.controlLines.clear();
    ASSERT_TRUE(area->append(m));
    const auto plain = area->read(3);
    // Without a TZUTC line the offset is unknown, which must not read as an offset of zero.
    EXPECT_EQ(plain->utcOffset, std::nullopt);
    EXPECT_TRUE(plain->written.has_value()) << "append stamps the current time";
}

TEST(ErrorWords, CategoryMessageAndStandardErrorCodes) {
    const std::error_code ec = ErrorCode::lockViolation;
    // Standard error categories are compared by address, so quillonCategory() has to return the
    // same object each time; otherwise equal codes would compare unequal.
    EXPECT_EQ(&ec.category(), &quillonCategory());
    EXPECT_STREQ(ec.category().name(), "quillon");
    EXPECT_EQ(ec.message(), "lock violation (another program holds the lock)");
    EXPECT_EQ(ec.value(), 33);
    EXPECT_EQ(ec, ErrorCode::lockViolation);
    // A number without words of its own still gives a usable text.
    EXPECT_EQ(make_error_code(static_cast<ErrorCode>(4711)).message(), "DOS error 4711");
    EXPECT_EQ(Error(ErrorCode::fileNotFound, "/bases/echo.jhr").message(),
              "No such file or directory: /bases/echo.jhr (DOS error 2)");
    // The words for 1003 depend on the format letter: S explains it, while J falls back to the
    // number. The first 44 characters end at the opening parenthesis, so the details after it are
    // not fixed here.
    EXPECT_EQ(Error(static_cast<ErrorCode>(1003), "", 'S').message().substr(0, 44),
              "the Squish base has no message number left (");
    EXPECT_EQ(Error(static_cast<ErrorCode>(1003), "", 'J').message(), "DOS error 1003");
    EXPECT_EQ(Error(static_cast<ErrorCode>(99), "", 'H').message().substr(0, 27),
              "the Hudson base is full (no");
    EXPECT_EQ(Error(static_cast<ErrorCode>(99), "", 'E').message().substr(0, 27),
              "the Ezycom board is full (n");
    // A default-constructed Error stands for success.
    EXPECT_FALSE(Error{}.isFailure());
}

// A failure with the errno behind it reads in the system's words, with the file, what keeps
// it from being used and the DOS number; the code stays what callers compare.
TEST(ErrorWords, TheSystemsWordsTellTheCauseAndWhatToDo) {
    struct Case {
        ErrorCode code;
        int err;
        std::string expected;  // "@" stands for the file
    };
    // The quota message names the user running the process, which differs between machines, so the
    // expected text is put together at run time.
    const std::string user = platform::processUserName();
    // The errno chooses the sentence and the code chooses the number: the three diskFull rows with
    // an errno all end in 101 but name different causes.
    const Case cases[] = {
        {ErrorCode::diskFull, ENOSPC,
         "No space left on device: @: the file system that holds it is full (DOS error 101)"},
        {ErrorCode::diskFull, EDQUOT,
         "Disk quota exceeded: @: user " + user +
             " has used up the disk quota there (DOS error "
             "101)"},
        {ErrorCode::diskFull, EFBIG,
         "File too large: @ has reached the largest size allowed (by the file system, or the "
         "file size limit of the process) (DOS error 101)"},
        {ErrorCode::writeProtected, EROFS,
         "Read-only file system: @: the file system that holds it is mounted read-only (DOS "
         "error 19)"},
        {ErrorCode::tooManyOpenFiles, EMFILE,
         "Too many open files: @: the process has reached its limit of open files (ulimit -n) "
         "(DOS error 4)"},
        {ErrorCode::lockViolation, EAGAIN,
         "Resource temporarily unavailable: @: another program holds a lock on it (DOS error "
         "33)"},
        {ErrorCode::writeFault, EIO,
         "Input/output error: @: the device reported an error; see the system log (DOS error "
         "29)"},
        // Without its errno a code that stands for one errno only still has the system's words.
        {ErrorCode::writeProtected, 0,
         "Read-only file system: @: the file system that holds it is mounted read-only (DOS "
         "error 19)"},
        // A refusal without its errno that no permission explains keeps the code's words.
        {ErrorCode::accessDenied, 0, "access denied: @ (DOS error 5)"},
        {ErrorCode::diskFull, 0, "disk full: @ (DOS error 101)"},
    };
    testing::TempDir dir;
    // The file really exists, because the accessDenied row needs a file whose permissions do not
    // explain the refusal.
    const std::string file = dir.writeFile("echo.jdt", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string expected = c.expected;
        // Replaces the first @ only, so each row must have exactly one placeholder; without any,
        // replace would throw. In the quota row it comes before the user name, so an @ in that
        // name does no harm.
        expected.replace(expected.find('@'), 1, file);
        const Error e(c.code, file, 'J', c.err);
        EXPECT_EQ(e.message(), expected);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.systemCause().value(), c.err);
        if (c.err != 0) {
            // Asks more than the equal number above: the cause's category must also map errno
            // values to the generic conditions that portable callers compare with.
            EXPECT_EQ(e.systemCause(), std::errc(c.err));
        }
        // The cause is no part of which failure it is.
        EXPECT_EQ(e, Error(c.code, file, 'J'));
    }
}

// The driver's failure lines take their words from the library.
TEST(ErrorWords, TheDriversReasonsUseTheSameWords) {
    EXPECT_EQ(dosErrorText(ErrorCode::fileNotFound, 0), "No such file or directory (DOS error 2)");
    EXPECT_EQ(dosErrorText(ErrorCode::invalidHandle, 0), "invalid handle (DOS error 6)");
    // This function gets no file, so the sentence names none, unlike the library's message for the
    // same errno.
    EXPECT_EQ(dosErrorText(ErrorCode::diskFull, ENOSPC),
              "No space left on device: the file system is full (DOS error 101)");
    EXPECT_EQ(dosErrorText(static_cast<ErrorCode>(77), 0), "DOS error 77");
    // The format is taken from the area name's first letter, and a small s must count as S. JAM
    // has no words for 1003, so the result is nullopt.
    EXPECT_EQ(formatErrorText("s/base", static_cast<ErrorCode>(1003)),
              std::string(formatErrorWords('S', static_cast<ErrorCode>(1003))));
    EXPECT_EQ(formatErrorText("J/base", static_cast<ErrorCode>(1003)), std::nullopt);
}

}  // namespace
}  // namespace quillon
