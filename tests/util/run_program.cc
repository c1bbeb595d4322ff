#include "tests/util/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon::testing {

namespace {

// What a forked child needs for its exec, made before the fork: the tests run programs from
// several threads at once, and a child of a threaded process may not allocate (another
// thread may have held the allocator's lock at the fork, and the child would wait on it for
// ever), so between fork and exec the child only makes system calls.
class ChildImage {
  public:
    ChildImage(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env)
        : path(resolve(program)) {
        strings.push_back(program);
        strings.insert(strings.end(), args.begin(), args.end());
        const std::size_t argc = strings.size();
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            if (!env.contains(std::string(name))) strings.emplace_back(entry);
        }
        for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
        for (std::size_t i = 0; i < argc; ++i) argv.push_back(strings[i].data());
        argv.push_back(nullptr);
        for (std::size_t i = argc; i < strings.size(); ++i) argv.push_back(strings[i].data());
        argv.push_back(nullptr);
        envp = argv.data() + argc + 1;  // argv is complete: its storage stays where it is
    }

    // Replaces the child with the program; returns only when the exec failed.
    void exec() const { ::execve(path.c_str(), argv.data(), envp); }

  private:
    // The program as execvp would find it on PATH (a name with a slash as it is).
    static std::string resolve(const std::string& program) {
        if (program.find('/') != std::string::npos) return program;
        const char* pathVariable = std::getenv("PATH");
        std::string_view dirs = pathVariable != nullptr ? pathVariable : "/usr/bin:/bin";
        while (true) {
            const std::size_t colon = dirs.find(':');
            const std::string_view dir = dirs.substr(0, colon);
            const std::string candidate = (dir.empty() ? "." : std::string(dir)) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            if (colon == std::string_view::npos) return program;
            dirs.remove_prefix(colon + 1);
        }
    }

    std::string path;
    std::vector<std::string> strings;  // the arguments, then the environment's entries
    std::vector<char*> argv;           // argv, a null, envp, a null
    char** envp = nullptr;
};

// Forks a child that runs program with its output into the returned descriptor, standard
// input from /dev/null, in its own process group; -1 on failure. boundByPermissions drops the
// capabilities that override file permissions first, an account makes the child take its
// group and user (the child exits 125 when it cannot do either).
int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& workDir, const std::map<std::string, std::string>& env,
          bool boundByPermissions, const Account* account, pid_t& child) {
    const ChildImage image(program, args, env);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        ::setpgid(0, 0);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
        // Dropped from the bounding set, they are not granted again by the exec, root's
        // included.
        if (boundByPermissions && ::geteuid() == 0 &&
            (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
            ::_exit(125);
        }
        // The groups first: once the user is given up, nothing else may be.
        if (account != nullptr && ::getuid() != account->uid &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
             ::setuid(account->uid) != 0)) {
            ::_exit(125);
        }
        image.exec();
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return pipeFds[0];
}

// Reads the child's output until it ends or timeoutSeconds pass (then kills the child), and
// reaps it. boundByPermissions: the child's 125 means its capabilities were not dropped.
ProgramRun collect(int outFd, pid_t child, int timeoutSeconds, bool boundByPermissions) {
    ProgramRun run;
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
        pollfd p{outFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) continue;
        if (ready == 0) continue;
        const ssize_t n = ::read(outFd, buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(outFd);
    if (timedOut) ::kill(-child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (boundByPermissions && run.exitCode == 125) run.exitCode = -2;
    return run;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir, const std::map<std::string, std::string>& env,
                      int timeoutSeconds) {
    pid_t child = -1;
    const int outFd = spawn(program, args, workDir, env, false, nullptr, child);
    if (outFd < 0) return {};
    return collect(outFd, child, timeoutSeconds, false);
}

ProgramRun runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                         unsigned short columns, const std::map<std::string, std::string>& env,
                         int timeoutSeconds) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return {};
    const char* slaveName =
        ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    const int slave = slaveName != nullptr ? ::open(slaveName, O_RDWR | O_NOCTTY) : -1;
    const winsize size{24, columns, 0, 0};
    if (slave < 0 || ::ioctl(master, TIOCSWINSZ, &size) != 0) {
        if (slave >= 0) ::close(slave);
        ::close(master);
        return {};
    }
    const ChildImage image(program, args, env);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(slave);
        ::close(master);
        return {};
    }
    if (child == 0) {
        // Its own session, the terminal its controlling one, as a login shell has it.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        image.exec();
        ::_exit(127);
    }
    // The master reads what the program shows until its last descriptor of the terminal is
    // closed.
    ::close(slave);
    return collect(master, child, timeoutSeconds, false);
}

ProgramRun runProgramBoundByPermissions(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& workDir,
                                        const std::map<std::string, std::string>& env,
                                        int timeoutSeconds) {
    pid_t child = -1;
    const int outFd = spawn(program, args, workDir, env, true, nullptr, child);
    if (outFd < 0) return {};
    return collect(outFd, child, timeoutSeconds, true);
}

ProgramRun runProgramAs(const Account& account, const std::string& program,
                        const std::vector<std::string>& args, const std::string& workDir,
                        const std::map<std::string, std::string>& env, int timeoutSeconds) {
    pid_t child = -1;
    const int outFd = spawn(program, args, workDir, env, false, &account, child);
    if (outFd < 0) return {};
    return collect(outFd, child, timeoutSeconds, false);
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

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
    pid_t pid = -1;
    outFd = spawn(program, args, "", env, false, nullptr, pid);
    child = outFd < 0 ? -1 : pid;
}

StartedProgram::~StartedProgram() {
    if (child < 0) return;
    ::kill(-child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (outFd >= 0) ::close(outFd);
}

bool StartedProgram::readSome(std::chrono::steady_clock::time_point deadline) {
    if (outFd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{outFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(outFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    run.output.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool StartedProgram::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (run.output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || !readSome(deadline)) break;
    }
    return run.output.find(text) != std::string::npos;
}

ProgramRun StartedProgram::finish(int timeoutSeconds) {
    if (child < 0) return run;
    ProgramRun rest = collect(outFd, child, timeoutSeconds, false);
    outFd = -1;
    child = -1;
    run.exitCode = rest.exitCode;
    run.output += rest.output;
    return run;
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
    // Text after the last LF still counts as a line: "a\nb" and "a\nb\n" both give two.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace quillon::testing
