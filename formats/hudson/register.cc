// Makes the Hudson class known to the area factory under the letter H.
#include "formats/hudson/register.h"

#include <memory>

#include "formats/hudson/hudson_msg_base.h"

namespace quillon {

ErrorCode registerHudson(FormatRegistry& registry) {
    // Names keep 35 bytes and a subject 72, each with its length byte.
    return registry.add({
        .letter = 'H',
        .name = "Hudson",
        .canRead = true,
        .create = [] { return std::make_unique<HudsonMsgBase>(); },
        .boardDigits = 3,
        .fieldWidths = {.name = 35, .subject = 72},
        .areaLabel = "Hudson Board",
        .usageLine = "Hudson     : H<3 digit boardnum><path>   => H001D:\\BBS\\MSGBASE",
        .usagePlace = 1,
    });
}

}  // namespace quillon
