// What the kernel alone costs for the two things a *.MSG post cannot leave out, measured with
// bare system calls and none of Quillon's code, on the file system of the scratch directory:
//
//   read    one read of a directory of 10 and of 10 000 entries (getdents64 until it is
//           empty, the names walked but not kept), with buffers of 32 KiB (what readdir
//           uses), 64 KiB, 256 KiB and 1 MiB: the floor of a post's search for the highest
//           number, and what a larger buffer changes
//   create  1 000 files of 301 bytes made in a new directory three ways: create, write and
//           close under the final name (what a tosser does; a reader can meet the file empty
//           or half written); an unnamed file (O_TMPFILE), its write, its link to the final
//           name by descriptor (AT_EMPTY_PATH, or /proc/self/fd/N where the process may not)
//           and its close (what a batch of Quillon's does, no reader ever sees half of one);
//           and the same relative to a directory descriptor
//   text    1 000 text files of 80 bytes read as a wildcard run reads them: open, fstat,
//           read, the read that finds the end, close (a tosser reads one packet instead)
//
// Usage: bench_fs_floor [scratch directory] [rounds]   (defaults: $TMPDIR or /tmp, 5)
// Prints the best and the median of the rounds. The directories are removed at the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

struct Summary {
    double best = 0;
    double median = 0;
};

Summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}

void removeTree(const std::string& directory) {
    if (DIR* stream = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") (void)::unlink((directory + "/" + name).c_str());
        }
        ::closedir(stream);
    }
    (void)::rmdir(directory.c_str());
}

// A directory of n messages as an area holds them: 1.msg ... n.msg of 190 bytes.
bool makeArea(const std::string& directory, int n) {
    if (::mkdir(directory.c_str(), 0755) != 0) return false;
    const std::string header(190, '\0');
    for (int i = 1; i <= n; ++i) {
        const std::string name = directory + "/" + std::to_string(i) + ".msg";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, header.data(), header.size()) < 0) return false;
        ::close(fd);
    }
    return true;
}

// One read of the whole directory; the number of entries seen, or -1.
long readDirectory(const std::string& directory, std::vector<char>& buffer) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    long entries = 0;
    while (true) {
        const long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            ++entries;
            at += entry->d_reclen;
        }
    }
    ::close(fd);
    return entries;
}

enum class Publish { createWriteClose, unnamedLink, unnamedLinkAt };

bool linkByDescriptor(int fd, int directoryFd, const char* target) {
    if (::linkat(fd, "", directoryFd, target, AT_EMPTY_PATH) == 0) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), directoryFd, target, AT_SYMLINK_FOLLOW) == 0;
}

// µs a file for 1 000 files made the given way in a new directory, or -1.
double publishFiles(const std::string& directory, Publish how) {
    constexpr int files = 1000;
    const std::string data(301, 'x');
    if (::mkdir(directory.c_str(), 0755) != 0) return -1;
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) return -1;
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= files && ok; ++i) {
        const std::string leaf = std::to_string(i) + ".msg";
        const std::string name = directory + "/" + leaf;
        int fd = -1;
        switch (how) {
            case Publish::createWriteClose:
                fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ok = fd >= 0 && ::write(fd, data.data(), data.size()) == 301;
                break;
            case Publish::unnamedLink:
                fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
                ok = fd >= 0 && ::write(fd, data.data(), data.size()) == 301 &&
                     linkByDescriptor(fd, AT_FDCWD, name.c_str());
                break;
            case Publish::unnamedLinkAt:
                fd = ::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
                ok = fd >= 0 && ::write(fd, data.data(), data.size()) == 301 &&
                     linkByDescriptor(fd, directoryFd, leaf.c_str());
                break;
        }
        if (fd >= 0) ::close(fd);
    }
    const double each = microsecondsSince(start) / files;
    ::close(directoryFd);
    removeTree(directory);
    return ok ? each : -1;
}

// µs a text for reading 1 000 texts of 80 bytes in a new directory, or -1.
double readTexts(const std::string& directory) {
    constexpr int texts = 1000;
    const std::string line =
        "Line 1 of automatic message 123.\r\nLine 2: the nightly statistics.\r\nLine 3: end.\r\n";
    if (::mkdir(directory.c_str(), 0755) != 0) return -1;
    std::vector<std::string> names;
    for (int i = 0; i < texts; ++i) {
        names.push_back(directory + "/t" + std::to_string(i) + ".txt");
        const int fd = ::open(names.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) < 0) return -1;
        ::close(fd);
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        ok = ok && fd >= 0 && ::fstat(fd, &status) == 0;
        const ssize_t got = ok ? ::read(fd, buffer.data(), buffer.size()) : -1;
        ok = ok && got >= 0 && ::read(fd, buffer.data() + got, buffer.size() - got) == 0;
        if (fd >= 0) ::close(fd);
    }
    const double each = microsecondsSince(start) / texts;
    removeTree(directory);
    return ok ? each : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string scratch = argc > 1 ? argv[1] : (tmp != nullptr && *tmp ? tmp : "/tmp");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string pattern = scratch + "/quillon-floor.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("bench_fs_floor: mkdtemp");
        return 1;
    }
    const std::string work = pattern;

    std::printf("directory read, µs (best / median of %d rounds of 20 reads)\n", rounds * 4);
    for (const int size : {10, 10000}) {
        const std::string area = work + "/area-" + std::to_string(size);
        if (!makeArea(area, size)) {
            std::perror("bench_fs_floor: area");
            return 1;
        }
        for (const std::size_t bytes : {32u << 10, 64u << 10, 256u << 10, 1u << 20}) {
            std::vector<char> buffer(bytes);
            std::vector<double> times;
            for (int r = 0; r < rounds * 4; ++r) {
                const auto start = std::chrono::steady_clock::now();
                for (int k = 0; k < 20; ++k) {
                    if (readDirectory(area, buffer) < size) {
                        std::perror("bench_fs_floor: read");
                        return 1;
                    }
                }
                times.push_back(microsecondsSince(start) / 20);
            }
            const Summary s = summarize(times);
            std::printf("  %6d entries, buffer %5zu KiB: %8.1f / %8.1f\n", size, bytes >> 10,
                        s.best, s.median);
        }
        removeTree(area);
    }

    std::printf("1 000 files of 301 bytes, µs a file (best / median of %d rounds)\n", rounds);
    const char* names[] = {"create, write, close", "unnamed, write, link, close",
                           "the same by directory descriptor"};
    std::vector<double> times[3];
    std::vector<double> textTimes;
    for (int r = 0; r < rounds; ++r) {
        const double text = readTexts(work + "/texts");
        if (text < 0) {
            std::perror("bench_fs_floor: texts");
            return 1;
        }
        textTimes.push_back(text);
        for (int how = 0; how < 3; ++how) {
            const double each =
                publishFiles(work + "/files-" + std::to_string(how), static_cast<Publish>(how));
            if (each < 0) {
                std::perror("bench_fs_floor: files");
                return 1;
            }
            times[how].push_back(each);
        }
    }
    for (int how = 0; how < 3; ++how) {
        const Summary s = summarize(times[how]);
        std::printf("  %-34s %6.1f / %6.1f\n", names[how], s.best, s.median);
    }
    const Summary t = summarize(textTimes);
    std::printf("1 000 texts of 80 bytes read, µs a text (best / median of %d rounds)\n", rounds);
    std::printf("  %-34s %6.1f / %6.1f\n", "open, fstat, read, read, close", t.best, t.median);
    removeTree(work);
    return 0;
}
