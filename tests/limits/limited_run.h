// Runs the real quillon binary under resource limits (setrlimit in the child before the
// exec), the way a shell's ulimit leaves it: the limit and nothing else of the test's
// process (its descriptors are closed, SIGXFSZ has its default action).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

struct Limits {
    std::optional<rlim_t> fileSizeBytes{};  // RLIMIT_FSIZE (ulimit -f)
    std::optional<rlim_t> openFiles{};      // RLIMIT_NOFILE (ulimit -n)
    std::optional<rlim_t> addressSpace{};   // RLIMIT_AS (ulimit -v), bytes
};

// quillon with args under the limits; standard output and error go to outFile, which is
// read back. The exit code, or 128 + the signal that ended it.
inline ProgramRun runQuillonLimited(const std::vector<std::string>& args, const Limits& limits,
                                    const std::string& outFile) {
    std::vector<std::string> argv = {quillonBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
            ::_exit(127);
        }
        ::close_range(3, ~0U, 0);
        ::signal(SIGXFSZ, SIG_DFL);
        const auto apply = [](int resource, const std::optional<rlim_t>& value) {
            if (!value) return true;
            const rlimit limit{*value, *value};
            return ::setrlimit(resource, &limit) == 0;
        };
        if (!apply(RLIMIT_FSIZE, limits.fileSizeBytes) || !apply(RLIMIT_NOFILE, limits.openFiles) ||
            !apply(RLIMIT_AS, limits.addressSpace)) {
            ::_exit(126);
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = readWholeFile(outFile);
    return run;
}

}  // namespace quillon::testing
