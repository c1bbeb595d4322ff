// Messages written as group-commit batches into a JAM base: jamnntpd lists a batch only once
// it is committed and then reads every message of it, and crashmail's scan exports them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/formats/jam/jam_fixture.h"
#include "tests/integration/jam/jam_peers.h"

namespace quillon {
namespace {

using namespace quillon::testing;

// Derives subject, MSGID and text from the number n, so that the expected values come from the
// same source as the written ones. writeBatch posts a range of these messages and either commits
// it or leaves it pending in the open base. The first test keeps that base open beside a running
// jamnntpd and compares the group before and after the commit. The second lets go of the base,
// runs crashmail's scan and reads the subjects out of the packets.
TestMessage batchMessage(int n) {
    TestMessage m;
    m.from = "John Doe";
    m.orig = {2, 9999, 9999, 0};
    m.subject = "Batch " + std::to_string(n);
    // Seven zeros and n give an eight digit serial only while n is a single digit: 3 becomes
    // 00000003.
    m.controlLines = {"\x01MSGID: 2:9999/9999 0000000" + std::to_string(n)};
    m.lines = {"Message " + std::to_string(n) + " of a batch.", "", "Its last line."};
    return m;
}

// Writes messages first..last as one batch; commits it when commit is set.
void writeBatch(JamMsgBase& base, int first, int last, bool commit) {
    // Both tests call this twice on one base, so switching batching on when it is already on must
    // succeed too. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(base.setBatchedCommits(true));
    for (int n = first; n <= last; ++n) ASSERT_EQ(post(base, batchMessage(n)), ErrorCode::none);
    if (commit) {
        ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    }
}

TEST(JamBatchPeersTest, JamnntpdListsABatchOnceCommittedAndReadsItWhole) {
    if (const std::string why = jamnntpdMissing(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.makeDir("area");
    const std::string path = dir.file("area/news");
    createJamBase(path);
    auto base = openJam(path);
    writeBatch(*base, 1, 3, true);
    writeBatch(*base, 4, 5, false);  // pending

    JamNntpd server(path);
    NntpClient nntp(server.port());
    ASSERT_TRUE(nntp.isConnected()) << nntp.greeting << server.log();
    ASSERT_TRUE(nntp.login()) << server.log();
    // The reply gives the count, then the first and last article number: 3 articles, 1 to 3,
    // although 4 and 5 are already posted.
    EXPECT_TRUE(nntp.command(std::string("GROUP ") + groupTag).starts_with("211 3 1 3"));
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    // The same connection has to see the commit, without a new login or a restarted server.
    EXPECT_TRUE(nntp.command(std::string("GROUP ") + groupTag).starts_with("211 5 1 5"));
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("article " + std::to_string(n));
        Article a = fetchArticle(nntp, n);
        EXPECT_EQ(a.headers["Subject"], "Batch " + std::to_string(n));
        EXPECT_EQ(a.headers["X-JAM-MSGID"], "2:9999/9999 0000000" + std::to_string(n));
        // The body must match line for line, the empty one included; the control line comes back
        // as a header instead.
        EXPECT_EQ(a.body, batchMessage(n).lines);
    }
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    EXPECT_EQ(expectConsistentBase(path),
              (std::vector<std::string>{"Batch 1", "Batch 2", "Batch 3", "Batch 4", "Batch 5"}));
}

TEST(JamBatchPeersTest, CrashmailScanExportsEveryMessageOfTheBatches) {
    if (const std::string why = crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailJamSite site;
    createJamBase(site.basePath());
    {
        // The base object goes out of scope before the scan starts.
        auto base = openJam(site.basePath());
        writeBatch(*base, 1, 3, true);
        writeBatch(*base, 4, 4, true);
    }
    const ProgramRun scanned = site.scan();
    ASSERT_EQ(scanned.exitCode, 0) << scanned.output;
    // The batches of three and one add up to the 4 messages.
    EXPECT_NE(site.log().find("4 messages exported"), std::string::npos) << site.log();
    std::vector<std::string> subjects;
    for (const std::string& name : site.list("out")) {
        if (!name.ends_with(".pkt")) continue;
        for (const Message& m : readPacket(readWholeFile(site.file("out/" + name)))) {
            subjects.push_back(m.subject);
        }
    }
    // Comparing whole lists also catches a message exported twice or out of order.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Batch 1", "Batch 2", "Batch 3", "Batch 4"}));
}

}  // namespace
}  // namespace quillon
