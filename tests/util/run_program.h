// Runs a program (the real quillon or quillon-dump binary, or a peer) and captures what it
// writes, for tests that check console lines and exit codes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// runProgram on a pseudo-terminal, standard input, output and error all on it, its window
// 24 lines high and columns wide (0: no size, as a terminal that does not tell). The output
// is what the terminal shows, its line ends "\r\n".
ProgramRun runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                         unsigned short columns, const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 120);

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

// runProgram for a test that needs file permissions to hold: run as root, the program loses
// the capabilities that let root read and write any file (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH), so that a file of mode 000 refuses it as it refuses any user.
// exitCode -2 when the capabilities could not be dropped.
ProgramRun runProgramBoundByPermissions(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& workDir = "",
                                        const std::map<std::string, std::string>& env = {},
                                        int timeoutSeconds = 120);

// A program started in the background, its output (standard output and standard error)
// read as it comes, for tests that act while it runs: release a lock once it says it waits.
// The destructor kills a program still running and reaps it.
class StartedProgram final {
  public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {});
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram();

    // Reads output until it holds text, the program ends or timeout passes; true when the
    // output holds text.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    // Reads the rest of the output and waits for the exit; after timeoutSeconds the program
    // is killed (exitCode -1).
    ProgramRun finish(int timeoutSeconds = 120);
    const std::string& output() const { return run.output; }

  private:
    // Reads what arrives within the time left; false at the end of the output.
    bool readSome(std::chrono::steady_clock::time_point deadline);
    int child = -1;
    int outFd = -1;
    ProgramRun run;
};

// The paths of the binaries under test.
std::string quillonBinary();
std::string quillonDumpBinary();
std::string quillonBaseBinary();
std::string sourceDir();

// Splits output into lines (LF separated, a trailing CR removed).
std::vector<std::string> splitLines(const std::string& output);

}  // namespace quillon::testing
