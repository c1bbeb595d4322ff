// Makes the packet writer known to the area factory under the letter P (write only).
#include "formats/pkt/register.h"

#include <memory>

#include "formats/pkt/pkt_msg_base.h"

namespace quillon {

ErrorCode registerPkt(FormatRegistry& registry) {
    return registry.add({.letter = 'P', .name = "PKT", .canRead = false, .create = [] {
                             return std::make_unique<PktMsgBase>();
                         }});
}

}  // namespace quillon
