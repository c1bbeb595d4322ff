// Makes the Fido *.MSG class known to the area factory under the letter F.
#include "formats/fido/register.h"

#include <memory>

#include "formats/fido/fido_msg_base.h"

namespace quillon {

ErrorCode registerFido(FormatRegistry& registry) {
    return registry.add({.letter = 'F', .name = "Fido", .canRead = true, .create = [] {
                             return std::make_unique<FidoMsgBase>();
                         }});
}

}  // namespace quillon
