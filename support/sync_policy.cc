// The process-wide sync policy.
#include "support/sync_policy.h"

namespace quillon {

namespace {

// A setting of the whole process, like the file layer's last-error word: the program sets it
// from its options before the first post.
SyncPolicy currentPolicy = SyncPolicy::durable;

}  // namespace

SyncPolicy syncPolicy() { return currentPolicy; }

void setSyncPolicy(SyncPolicy policy) { currentPolicy = policy; }

}  // namespace quillon
