// Makes the Ezycom class known to the area factory under the letter E.
#include "formats/ezycom/register.h"

#include <memory>

#include "formats/ezycom/ezycom_msg_base.h"

namespace quillon {

ErrorCode registerEzycom(FormatRegistry& registry) {
    return registry.add({.letter = 'E', .name = "Ezycom", .canRead = true, .create = [] {
                             return std::make_unique<EzycomMsgBase>();
                         }});
}

}  // namespace quillon
