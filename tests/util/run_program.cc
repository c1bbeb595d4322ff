#include "tests/util/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillon::testing {

namespace {

ProgramRun runChild(const Account* account, const std::string& program,
                    const std::vector<std::string>& args, const std::string& workDir,
                    const std::map<std::string, std::string>& env, int timeoutSeconds) {
    ProgramRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return run;
    }
    if (child == 0) {
        ::setpgid(0, 0);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        // The groups first: once the user is given up, nothing else may be.
        if (account != nullptr && ::getuid() != account->uid &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
             ::setuid(account->uid) != 0)) {
            ::_exit(125);
        }
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) continue;
        if (ready == 0) continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (timedOut) ::kill(-child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir, const std::map<std::string, std::string>& env,
                      int timeoutSeconds) {
    return runChild(nullptr, program, args, workDir, env, timeoutSeconds);
}

ProgramRun runProgramAs(const Account& account, const std::string& program,
                        const std::vector<std::string>& args, const std::string& workDir,
                        const std::map<std::string, std::string>& env, int timeoutSeconds) {
    return runChild(&account, program, args, workDir, env, timeoutSeconds);
}

std::optional<Account> unprivilegedAccount() {
    const auto named = [](uid_t uid, gid_t gid) {
        const passwd* entry = ::getpwuid(uid);
        return Account{uid, gid, entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid)};
    };
    if (::geteuid() != 0) return named(::geteuid(), ::getegid());
    const passwd* nobody = ::getpwnam("nobody");
    const Account account =
        nobody != nullptr ? named(nobody->pw_uid, nobody->pw_gid) : named(65534, 65534);
    // Whether root may give up its user here (a container may forbid setuid): try it in a
    // child that does nothing else.
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const bool left = ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 &&
                          ::setuid(account.uid) == 0 && ::geteuid() == account.uid;
        ::_exit(left ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return account;
}

bool handOver(const std::string& directory, const Account& account) {
    if (::chmod(directory.c_str(), 0755) != 0) return false;
    if (::geteuid() != 0) return true;
    if (::chown(directory.c_str(), account.uid, account.gid) != 0) return false;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (::lchown(it->path().c_str(), account.uid, account.gid) != 0) return false;
    }
    return !error;
}

std::string quillonBinary() { return QUILLON_BINARY_PATH; }
std::string quillonDumpBinary() { return QUILLON_DUMP_PATH; }
std::string quillonBaseBinary() { return QUILLON_BASE_PATH; }
std::string sourceDir() { return QUILLON_SOURCE_DIR; }

std::vector<std::string> splitLines(const std::string& output) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : output) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace quillon::testing
