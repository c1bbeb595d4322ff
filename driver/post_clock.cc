// The system clock of the driver.
#include "driver/post_clock.h"

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/wall_clock.h"
#include "support/dos_time.h"
#include "support/serial_store.h"

namespace quillon {

PostClock PostClock::local() {
    // The file's counter never falls behind the time in seconds, so a lost or new file
    // starts above every serial it issued at the rate of one a second or less.
    return {.nowPacked = [] { return quillon::nowPacked(); },
            .tickCount = [] { return platform::tickCount(); },
            .storedSerial =
                [](std::string_view file, std::uint32_t count) {
                    return takeSerials(file, platform::secondsSinceEpoch(), count);
                },
            .utcOffsetMinutes = [] { return platform::utcOffsetMinutes(); },
            .randomBits = [] { return platform::randomBits32(); }};
}

}  // namespace quillon
