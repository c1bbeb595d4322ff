// Makes the packet writer known to the area factory under the letter P (write only).
#include "formats/pkt/register.h"

#include <memory>

#include "formats/pkt/pkt_msg_base.h"

namespace quillon {

ErrorCode registerPkt(FormatRegistry& registry) {
    // The packed message's fields: names 35 bytes, the subject 71, each with its NUL.
    return registry.add({
        .letter = 'P',
        .name = "PKT",
        .canRead = false,
        .create = [] { return std::make_unique<PktMsgBase>(); },
        .fieldWidths = {.name = 35, .subject = 71},
        .writesPackets = true,
        .batchLocksNothing = true,
        .areaLabel = "PKT File",
        .usageLine = "PKT        : P<path>                     => PD:\\BBS\\PKTIN",
        .usagePlace = 6,
    });
}

}  // namespace quillon
