// Makes the JAM class known to the area factory under the letter J.
#include "formats/jam/register.h"

#include <memory>

#include "formats/jam/jam_msg_base.h"

namespace quillon {

ErrorCode registerJam(FormatRegistry& registry) {
    // JAM's subfields hold a post's names and subject whole.
    return registry.add({
        .letter = 'J',
        .name = "JAM",
        .canRead = true,
        .create = [] { return std::make_unique<JamMsgBase>(); },
        .takesJamMarkers = true,
        .areaLabel = "JAM Area",
        .usageLine = "JAM        : J<path/base filename>       => JD:\\BBS\\MSGBASE\\GEHELP",
        .usagePlace = 5,
    });
}

}  // namespace quillon
