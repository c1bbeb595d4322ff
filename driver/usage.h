// The usage screen of a run without arguments.
#pragma once

namespace quillon {

// Writes the usage screen. With pauseBetweenHalves (a run without arguments), a prompt
// between its two halves waits for a keystroke when standard input is a terminal (the key
// stays unread), never in a batch or cron run; without it (--help) there is no prompt.
void showUsage(bool pauseBetweenHalves);

}  // namespace quillon
