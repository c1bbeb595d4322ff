// The usage screen of a run without arguments.
#pragma once

namespace quillon {

// Writes the usage screen; between its two halves waits for a keystroke when standard
// input is a terminal (the key stays unread), never in a batch or cron run.
void showUsage();

}  // namespace quillon
