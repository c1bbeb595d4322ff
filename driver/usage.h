// The usage screen of a run without arguments.
#pragma once

#include "msgbase/format_registry.h"

namespace quillon {

// Writes the usage screen. With pauseBetweenHalves (a run without arguments), a prompt
// between its two halves waits for a keystroke when standard input is a terminal (the key
// stays unread), never in a batch or cron run; without it (--help) there is no prompt. The
// area identifiers' lines are the formats' own (FormatEntry::usageLine), then the lookups'.
void showUsage(bool pauseBetweenHalves, const FormatRegistry& registry);

}  // namespace quillon
