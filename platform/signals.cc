// Signal dispositions set at the start of a program.
#include "platform/signals.h"

#include <csignal>

namespace quillon::platform {

void ignoreFileSizeLimitSignal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace quillon::platform
