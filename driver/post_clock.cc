// The system clock of the driver.
#include "driver/post_clock.h"

#include "platform/clock.h"
#include "support/dos_time.h"

namespace quillon {

PostClock PostClock::local() {
    return {.nowPacked = [] { return quillon::nowPacked(); },
            .tickCount = [] { return platform::tickCount(); }};
}

}  // namespace quillon
