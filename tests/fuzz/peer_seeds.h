// Seed bases that a peer program wrote: crashmail (tests/integration, docs/peers.md) tosses a
// packet of Quillon's into a JAM area and a *.MSG netmail area that Quillon created first, so
// the bases hold both writers' messages.
#pragma once

#include <string>
#include <vector>

namespace quillon::fuzz {

// Containers (fuzz_files.h) of the tossed base for the letter J or F; empty when crashmail
// is not installed or does not run (the peer seeds are then left out, with a note).
std::vector<std::string> crashmailSeeds(char letter);

}  // namespace quillon::fuzz
