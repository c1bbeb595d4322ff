// Runs a program (the real quillon or quillon-dump binary, or a peer) and captures what it
// writes, for tests that check console lines and exit codes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error, interleaved as written
};

// Runs program with args in directory workDir ("" = current), with extra environment
// variables added to the inherited ones, standard input from /dev/null. Waits at most
// timeoutSeconds, then kills the program (exitCode -1).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir = "",
                      const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 120);

// The account a program runs as. A test that runs as root (whom no file mode refuses)
// runs the program under an unprivileged account to meet a permission failure.
struct Account {
    unsigned uid = 0;
    unsigned gid = 0;
    std::string name;  // the login name, as the program names its user
};

// The account to meet permission failures with: this process's own when it is not root (its
// file modes then refuse it), else "nobody" (uid 65534 when the name is unknown). nullopt
// when root cannot leave its privileges (the test then skips).
std::optional<Account> unprivilegedAccount();

// Lets the account through the directory (mode 0755) and, when the test is root, gives it
// the directory and everything below, so that only the modes a test sets refuse it. False
// when a step fails.
bool handOver(const std::string& directory, const Account& account);

// runProgram under the account: the child takes its group and user (no supplementary groups)
// before the program starts; a child that cannot exits 125.
ProgramRun runProgramAs(const Account& account, const std::string& program,
                        const std::vector<std::string>& args, const std::string& workDir = "",
                        const std::map<std::string, std::string>& env = {},
                        int timeoutSeconds = 120);

// The paths of the binaries under test.
std::string quillonBinary();
std::string quillonDumpBinary();
std::string quillonBaseBinary();
std::string sourceDir();

// Splits output into lines (LF separated, a trailing CR removed).
std::vector<std::string> splitLines(const std::string& output);

}  // namespace quillon::testing
