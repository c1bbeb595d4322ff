// The global operator new of the test program, with the countdown of failing_allocation.h.
// In a file of its own, so that no call of new or delete is inlined next to the malloc and
// free behind them.
#include "tests/formats/squish/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
long allocationsBeforeFailure = 0;  // 0: disarmed
}  // namespace

void quillon::testing::failAllocation(long nth) { allocationsBeforeFailure = nth; }

void* operator new(std::size_t size) {
    if (allocationsBeforeFailure > 0 && --allocationsBeforeFailure == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
