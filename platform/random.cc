// The kernel's random source, with a mixed fallback that never blocks.
#include "platform/random.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace quillon::platform {

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::uint32_t fallbackBits() {
    static std::uint64_t calls = 0;
    struct timespec now = {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t seed = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                               static_cast<std::uint64_t>(now.tv_nsec);
    const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
    return static_cast<std::uint32_t>(mixed(seed ^ mixed(pid << 32 | ++calls)));
}

}  // namespace

std::uint32_t randomBits32() {
    std::uint32_t bits = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&bits, sizeof bits, GRND_NONBLOCK);
        if (got == static_cast<ssize_t>(sizeof bits)) return bits;
        if (got < 0 && errno == EINTR) continue;
        return fallbackBits();  // not ready yet (EAGAIN), or no such call (ENOSYS)
    }
}

}  // namespace quillon::platform
