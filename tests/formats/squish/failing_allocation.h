// The allocations of the format's test program go through a countdown
// (failing_allocation.cc replaces the global operator new): armed with n, the nth
// allocation from then on throws std::bad_alloc, once.
#pragma once

namespace quillon::testing {

// 0 disarms it.
void failAllocation(long nth);

}  // namespace quillon::testing
