// How long the share-aware file operations insist: access denied on open, read and write is
// retried back to back, a refused region lock with a pause after every refusal.
#pragma once

#include <chrono>

namespace quillon {

// Attempts of every retried operation, and the pause after a refused lock.
constexpr int retryCount = 150;
constexpr std::chrono::milliseconds lockRetryDelay{100};

}  // namespace quillon
