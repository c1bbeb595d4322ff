// Makes the Ezycom class known to the area factory under the letter E.
#include "formats/ezycom/register.h"

#include <memory>

#include "formats/ezycom/ezycom_msg_base.h"

namespace quillon {

ErrorCode registerEzycom(FormatRegistry& registry) {
    // Names keep 35 bytes and a subject 72, each with its NUL.
    return registry.add({
        .letter = 'E',
        .name = "Ezycom",
        .canRead = true,
        .create = [] { return std::make_unique<EzycomMsgBase>(); },
        .boardDigits = 4,
        .fieldWidths = {.name = 35, .subject = 72},
        .areaLabel = "Ezycom Board",
        .usageLine = "EzyCom     : E<4 digit boardnum><path>   => E0001D:\\BBS\\MSGBASE",
        .usagePlace = 2,
    });
}

}  // namespace quillon
