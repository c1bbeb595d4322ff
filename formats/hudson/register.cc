// Makes the Hudson class known to the area factory under the letter H.
#include "formats/hudson/register.h"

#include <memory>

#include "formats/hudson/hudson_msg_base.h"

namespace quillon {

ErrorCode registerHudson(FormatRegistry& registry) {
    return registry.add({.letter = 'H', .name = "Hudson", .canRead = true, .create = [] {
                             return std::make_unique<HudsonMsgBase>();
                         }});
}

}  // namespace quillon
