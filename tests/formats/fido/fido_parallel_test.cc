// FidoMsgBase with several writers in one directory at once (other processes).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "formats/fido/fido_msg_base.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

// Forks four child processes that each post 40 messages into one shared directory, then reads the
// area back in the parent. A child shares no memory with the parent, so it reports through its
// exit status and its work is judged from the directory. Subjects such as p2-17 are unique, so the
// active count, the set of subjects and the number of files must each come to 160.
TEST(FidoMsgBaseTest, ParallelPostersLoseNoMessage) {
    constexpr int posters = 4;
    constexpr int messagesEach = 40;
    testing::TempDir dir;
    std::vector<pid_t> children;
    for (int p = 0; p < posters; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int m = 0; m < messagesEach; ++m) {
                FidoMsgBase base;
                base.setBasePath(dir.path());
                testing::MessageFields fields;
                fields.subject = "p" + std::to_string(p) + "-" + std::to_string(m);
                // Failures are counted instead of asserted: a gtest failure recorded in the child
                // would stay in the child's copy of the test state.
                if (testing::postMessage(base, fields) != ErrorCode::none) ++failures;
                base.destroy();
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a poster failed";
    }

    std::set<std::string> subjects;
    FidoMsgBase reader;
    reader.setBasePath(dir.path());
    EXPECT_EQ(reader.getActiveCount(), posters * messagesEach);
    for (reader.seekFirst(1); reader.seekFound(); reader.seekNext()) {
        reader.readHeader();
        subjects.insert(reader.getSubject());
    }
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(posters * messagesEach));
    EXPECT_EQ(dir.list().size(),
              static_cast<std::size_t>(posters * messagesEach));  // no work files
}

}  // namespace
}  // namespace quillon
