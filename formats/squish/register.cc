// Makes the Squish class known to the area factory under the letter S.
#include "formats/squish/register.h"

#include <memory>

#include "formats/squish/squish_msg_base.h"

namespace quillon {

ErrorCode registerSquish(FormatRegistry& registry) {
    // A frame's header: names 34 bytes, the subject 71, each with its NUL.
    return registry.add({
        .letter = 'S',
        .name = "Squish",
        .canRead = true,
        .create = [] { return std::make_unique<SquishMsgBase>(); },
        .fieldWidths = {.name = 34, .subject = 71},
        .areaLabel = "Squish Area",
        .usageLine = "Squish     : S<path/base filename>       => SD:\\BBS\\MSGBASE\\GEHELP",
        .usagePlace = 3,
    });
}

}  // namespace quillon
