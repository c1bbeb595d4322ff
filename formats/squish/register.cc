// Makes the Squish class known to the area factory under the letter S.
#include "formats/squish/register.h"

#include <memory>

#include "formats/squish/squish_msg_base.h"

namespace quillon {

ErrorCode registerSquish(FormatRegistry& registry) {
    return registry.add({.letter = 'S', .name = "Squish", .canRead = true, .create = [] {
                             return std::make_unique<SquishMsgBase>();
                         }});
}

}  // namespace quillon
