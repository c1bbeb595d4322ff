// Makes the Fido *.MSG class known to the area factory under the letter F.
#include "formats/fido/register.h"

#include <memory>

#include "formats/fido/fido_msg_base.h"

namespace quillon {

ErrorCode registerFido(FormatRegistry& registry) {
    // The FTS-0001 header: names 35 bytes, the subject 71, each with its NUL.
    return registry.add({
        .letter = 'F',
        .name = "Fido",
        .canRead = true,
        .create = [] { return std::make_unique<FidoMsgBase>(); },
        .fieldWidths = {.name = 35, .subject = 71},
        .batchLocksNothing = true,
        .areaLabel = "Fido Area",
        .usageLine = "Fido       : F<path>                     => FD:\\BBS\\MSGBASE",
        .usagePlace = 4,
    });
}

}  // namespace quillon
