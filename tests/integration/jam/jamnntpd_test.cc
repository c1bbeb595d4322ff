// jamnntpd, the NNTP gateway, reads what build/quillon posted into a JAM base, and Quillon
// reads and appends to what jamnntpd posted.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/formats/jam/jam_fixture.h"
#include "tests/integration/jam/jam_peers.h"

namespace quillon {
namespace {

using namespace quillon::testing;

// Ends each line with CR LF, the last one too: {"a", ""} becomes "a\r\n\r\n", and an empty list
// gives an empty text.
std::string dosText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Minutes since the epoch of a local time, and of jamnntpd's Date header (the JAM date is
// local time, which the gateway shows as GMT).
long localMinute(std::time_t t) {
    // The local clock fields are read back as if they were UTC. At 10:34 UTC in a zone two hours
    // ahead this gives the minute of 12:34, which is what the gateway's header shows.
    std::tm local{};
    ::localtime_r(&t, &local);
    return static_cast<long>(::timegm(&local) / 60);
}
long headerMinute(const std::string& date) {
    // Parsing stops after the seconds, so a zone behind them is ignored. A date that does not
    // parse gives -1, which lies outside every posting window and so fails the test.
    std::tm tm{};
    if (::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S", &tm) == nullptr) return -1;
    return static_cast<long>(::timegm(&tm) / 60);
}

// The MSGID value that our own reader finds for a message.
std::string msgIdOf(const std::string& basePath, int number) {
    auto base = openJam(basePath);
    base->setPosition(number);
    base->readHeader();
    for (const std::string& line : readLines(*base)) {
        // The prefix is 8 characters long, counting the control byte and the space, so what is
        // left is the address and the serial number.
        if (line.starts_with("\x01MSGID: ")) return line.substr(8);
    }
    // An empty result cannot pass unnoticed, because the caller also matches the gateway's value
    // against a pattern that needs an address.
    return {};
}

TEST(JamNntpdTest, ReadsEveryMessageQuillonPosted) {
    if (const std::string why = jamnntpdMissing(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.makeDir("area");
    const std::string base = dir.file("area/news");
    createJamBase(base);

    struct Post {
        std::string areaId;
        std::map<std::string, std::string> env;
        std::string subject;
        std::vector<std::string> lines;
    };
    // The bytes above 0x7f must come back unchanged, since the body is compared with these same
    // strings. Each hex escape ends at the next character that is no hex digit, here the space and
    // the v.
    const std::vector<Post> posts = {
        {"J" + base,
         {},
         "First post",
         {"Hello from Quillon.", "", "Bytes of code page 437: caf\x82 na\x8bve.", "Last line"}},
        // The same base named the DOS way, through a drive variable.
        {"JX:\\AREA\\NEWS",
         {{"QUILLON_DRIVE_X", dir.path()}},
         "Second post",
         {"A second message,", "  indented", "and a third line."}},
    };
    // The first and last minute in which each post may have been stamped. A run that starts at
    // 12:34 and ends at 12:35 may carry either.
    std::vector<std::pair<long, long>> windows;
    for (std::size_t i = 0; i < posts.size(); ++i) {
        const Post& p = posts[i];
        const std::string text =
            dir.writeFile("post" + std::to_string(i) + ".txt", dosText(p.lines));
        std::string subject = p.subject;
        // The subject goes onto the command line as First_post and is expected back as "First
        // post", so the underscores must become spaces again on the way.
        std::replace(subject.begin(), subject.end(), ' ', '_');
        const long before = localMinute(std::time(nullptr));
        const ProgramRun run = postWithQuillon(p.areaId, text, subject, p.env);
        windows.emplace_back(before, localMinute(std::time(nullptr)));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_NE(run.output.find("Message Saved to JAM Area"), std::string::npos) << run.output;
    }

    JamNntpd server(base);
    NntpClient nntp(server.port());
    ASSERT_TRUE(nntp.isConnected()) << nntp.greeting << server.log();
    ASSERT_TRUE(nntp.login()) << server.log();
    // The reply gives the count, the first and the last number: two articles, 1 to 2.
    EXPECT_TRUE(nntp.command(std::string("GROUP ") + groupTag).starts_with("211 2 1 2"));
    for (std::size_t i = 0; i < posts.size(); ++i) {
        SCOPED_TRACE("article " + std::to_string(i + 1));
        // Articles count from 1 and posts from 0. The article is not const because looking up a
        // header with [] inserts an empty value when it is absent, which then fails the
        // comparison.
        Article a = fetchArticle(nntp, static_cast<int>(i + 1));
        EXPECT_EQ(a.headers["X-JAM-From"], "John Doe <2:9999/9999>");
        EXPECT_EQ(a.headers["X-JAM-To"], "All");
        EXPECT_EQ(a.headers["Subject"], posts[i].subject);
        const long minute = headerMinute(a.headers["Date"]);
        EXPECT_TRUE(minute >= windows[i].first && minute <= windows[i].second) << a.headers["Date"];
        EXPECT_TRUE(
            std::regex_match(a.headers["X-JAM-MSGID"], std::regex("2:9999/9999 [0-9a-f]{8}")))
            << a.headers["X-JAM-MSGID"];
        // The gateway and our own reader must find the same id in the same message.
        EXPECT_EQ(a.headers["X-JAM-MSGID"], msgIdOf(base, static_cast<int>(i + 1)));
        EXPECT_EQ(a.headers["X-JAM-PID"], "Quillon v1.11");
        // Whole vectors are compared, so a control line showing up in the body or a lost blank
        // line fails too.
        EXPECT_EQ(a.body, posts[i].lines);
    }
}

TEST(JamNntpdTest, QuillonReadsAndAppendsToWhatWasPostedOverNntp) {
    if (const std::string why = jamnntpdMissing(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string base = dir.file("news");
    createJamBase(base);
    {
        // The order of these two matters: the client is destroyed first and says QUIT while the
        // server still runs, which makes jamnntpd write the index entry. Only then is the server
        // stopped and the base read below.
        JamNntpd server(base);
        NntpClient nntp(server.port());
        ASSERT_TRUE(nntp.isConnected()) << nntp.greeting << server.log();
        ASSERT_TRUE(nntp.login()) << server.log();
        EXPECT_TRUE(nntp.post({"From: Jane Poster <jane@example.org>",
                               std::string("Newsgroups: ") + groupTag, "Subject: Posted over NNTP",
                               "", "Body line one.", "Body line two."})
                        .starts_with("240"))
            << server.log();
    }

    {
        auto jam = openJam(base);
        jam->seekFirst(1);
        ASSERT_TRUE(jam->seekFound());
        jam->readHeader();
        EXPECT_EQ(jam->getLastError(), ErrorCode::none);
        EXPECT_EQ(jam->getFromName(), "Jane Poster");
        EXPECT_EQ(jam->getSubject(), "Posted over NNTP");
        FidoAddress orig;
        jam->getOrigAddress(orig);
        // The article names no such address; the expected one is what the server's groups file
        // gives for this area.
        EXPECT_EQ(formatAddress(orig), groupAka);
        const std::vector<std::string> lines = readLines(*jam);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().starts_with("\x01MSGID: 2:9999/9999 ")) << lines.front();
        // The body lines are searched for and not compared by position, as control lines share the
        // list with them.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Body line one."), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Body line two."), lines.end());
    }

    const std::string text = dir.writeFile("reply.txt", "Appended by Quillon.\r\n");
    const ProgramRun run = postWithQuillon("J" + base, text, "Appended");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The subjects come in number order, so this shows that the new message went behind the old
    // one and left it in place.
    EXPECT_EQ(expectConsistentBase(base),
              (std::vector<std::string>{"Posted over NNTP", "Appended"}));

    // A new server on the next port reads the base from disk, with nothing remembered from the
    // session that posted.
    JamNntpd server(base);
    NntpClient nntp(server.port());
    ASSERT_TRUE(nntp.isConnected()) << nntp.greeting << server.log();
    ASSERT_TRUE(nntp.login()) << server.log();
    EXPECT_TRUE(nntp.command(std::string("GROUP ") + groupTag).starts_with("211 2 1 2"));
    EXPECT_EQ(fetchArticle(nntp, 1).headers["Subject"], "Posted over NNTP");
    Article appended = fetchArticle(nntp, 2);
    EXPECT_EQ(appended.headers["Subject"], "Appended");
    // The CR LF that ends the text file must not come back as an extra empty line.
    EXPECT_EQ(appended.body, (std::vector<std::string>{"Appended by Quillon."}));
}

}  // namespace
}  // namespace quillon
