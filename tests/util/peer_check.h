// Whether a test may skip for want of a peer program: locally yes, in CI (the variable CI
// set) and under `make test` (QUILLON_REQUIRE_PEERS=1) no, so that a run without its peers
// can never pass as a run against them.
#pragma once

#include <string>

namespace quillon::testing {

// True when a missing peer must fail the test rather than skip it.
bool peersRequired();

// Takes why a peer cannot be used ("" when it can) and returns it unchanged; when it is not
// empty and peers are required, also records a test failure saying so. The caller then
// skips: GTEST_SKIP after a failure still reports the test as failed.
std::string peerMissing(std::string why);

}  // namespace quillon::testing
