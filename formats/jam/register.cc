// Makes the JAM class known to the area factory under the letter J.
#include "formats/jam/register.h"

#include <memory>

#include "formats/jam/jam_msg_base.h"

namespace quillon {

ErrorCode registerJam(FormatRegistry& registry) {
    return registry.add({.letter = 'J', .name = "JAM", .canRead = true, .create = [] {
                             return std::make_unique<JamMsgBase>();
                         }});
}

}  // namespace quillon
