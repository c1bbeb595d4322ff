/*
 * Turns a missing peer program into a recorded test failure when the environment demands peers.
 */
#include "tests/util/peer_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillon::testing {

namespace {

// Unset, empty, "0" and "false" count as off; the match is exact, so "no" or "FALSE" counts as on.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    const std::string v(value);
    return !v.empty() && v != "0" && v != "false";
}

}  // namespace

bool peersRequired() { return isSet("CI") || isSet("QUILLON_REQUIRE_PEERS"); }

std::string peerMissing(std::string why) {
    if (!why.empty() && peersRequired()) {
        ADD_FAILURE() << why
                      << " (peers are required in CI and under make test; tools/install-peers.sh "
                         "installs them)";
    }
    return why;
}

}  // namespace quillon::testing
