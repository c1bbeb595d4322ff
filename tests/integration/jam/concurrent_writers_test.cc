// Two build/quillon processes and jamnntpd posting into one JAM base at the same moment:
// the lock on byte 0 of the .JHR file keeps every message and leaves a consistent base.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/formats/jam/jam_fixture.h"
#include "tests/integration/jam/jam_peers.h"

namespace quillon {
namespace {

using namespace quillon::testing;

// Together the constants give 2 * 300 + 100 = 700 messages. That must stay below the 10000 steps
// allowed to the reading loop at the end, or the last ids would be reported as lost.
constexpr int postsPerQuillon = 300;
constexpr int postsOverNntp = 100;

TEST(JamConcurrencyTest, TwoQuillonsAndJamNntpdLoseNoMessage) {
    if (const std::string why = jamnntpdMissing(); !why.empty()) GTEST_SKIP() << why;
    // Threads and child processes inherit the namespace when they are started, so this has to come
    // before the server and the writers.
    if (const std::string why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string base = dir.file("news");
    createJamBase(base);
    for (const char writer : {'A', 'B'}) {
        for (int i = 0; i < postsPerQuillon; ++i) {
            // The id is both the file name and the first text line. The loop at the end finds it
            // by the '-' at index 1, where "some text" has an 'o'.
            const std::string id = std::string(1, writer) + "-" + std::to_string(i);
            dir.writeFile(std::string(1, writer) + "/" + id + ".txt", id + "\r\nsome text\r\n");
        }
    }
    JamNntpd server(base);
    {
        // The client retries while the server starts, so the writers begin only once a session has
        // been answered.
        NntpClient probe(server.port());
        ASSERT_TRUE(probe.isConnected()) << probe.greeting << server.log();
    }

    // Each thread fills only its own element or vector, and the results are read after the joins,
    // so no lock is needed.
    ProgramRun runs[2];
    std::vector<std::string> nntpResults;
    std::thread quillonA([&] { runs[0] = postWithQuillon("J" + base, dir.file("A/*.txt"), "A"); });
    std::thread quillonB([&] { runs[1] = postWithQuillon("J" + base, dir.file("B/*.txt"), "B"); });
    std::thread nntpWriter([&] {
        // Being local to the thread, the client says QUIT before the join returns, and jamnntpd
        // then writes what it holds back until a session ends.
        NntpClient nntp(server.port());
        // A failed login leaves the results empty, which the size check after the joins reports.
        if (!nntp.login()) return;
        for (int i = 0; i < postsOverNntp; ++i) {
            nntpResults.push_back(nntp.post({"From: Jane Poster <jane@example.org>",
                                             std::string("Newsgroups: ") + groupTag, "Subject: N",
                                             "", "N-" + std::to_string(i)}));
        }
    });
    quillonA.join();
    quillonB.join();
    nntpWriter.join();

    for (const ProgramRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("Error saving"), std::string::npos) << run.output;
    }
    ASSERT_EQ(nntpResults.size(), static_cast<std::size_t>(postsOverNntp)) << server.log();
    for (const std::string& r : nntpResults) EXPECT_TRUE(r.starts_with("240")) << r << server.log();

    const std::vector<std::string> subjects = expectConsistentBase(base);
    EXPECT_EQ(subjects.size(), 2u * postsPerQuillon + postsOverNntp);
    // How often the writer changes along the base: shows that the posts did interleave.
    int changes = 0;
    // Subjects A A B N A give 3 changes. The number depends on scheduling, so it is recorded and
    // not checked.
    for (std::size_t i = 1; i < subjects.size(); ++i) changes += subjects[i] != subjects[i - 1];
    RecordProperty("writerChanges", changes);
    // Every message is there once, with its own text.
    std::multiset<std::string> ids;
    auto jam = openJam(base);
    jam->seekFirst(0);
    for (int guard = 0; guard < 10000 && jam->seekFound(); ++guard) {
        jam->readHeader();
        for (const std::string& line : readLines(*jam)) {
            if (line.size() > 1 && line[1] == '-') ids.insert(line);
        }
        jam->seekNext();
    }
    for (const char writer : {'A', 'B', 'N'}) {
        const int count = writer == 'N' ? postsOverNntp : postsPerQuillon;
        for (int i = 0; i < count; ++i) {
            const std::string id = std::string(1, writer) + "-" + std::to_string(i);
            // A count of 0 is a lost message and 2 a doubled one; a plain set would hide the
            // second case.
            EXPECT_EQ(ids.count(id), 1u) << id;
        }
    }
}

}  // namespace
}  // namespace quillon
