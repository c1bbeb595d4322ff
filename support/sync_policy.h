// When message data is forced to stable storage. The default keeps the promise that a message
// reported saved survives a power cut; the other setting trades that promise for speed.
#pragma once

#include <cstdint>

namespace quillon {

enum class SyncPolicy : std::uint8_t {
    // Every sync barrier of a format's write order is an fsync (the default).
    durable,
    // Barriers are skipped: a crash of the machine (not of the program) may lose or damage
    // recently saved messages. Only for bulk loads that can be repeated.
    unsafeNoSync,
};

// The policy of this process; durable until changed. Set once, by the program's start-up,
// before any base is written.
SyncPolicy syncPolicy();
void setSyncPolicy(SyncPolicy policy);

}  // namespace quillon
