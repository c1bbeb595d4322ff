// Makes the Jam class known to the area factory (not yet built: registers nothing).
#include "formats/jam/register.h"

namespace quillon {

ErrorCode registerJam(FormatRegistry& registry) { return ErrorCode::none; }

}  // namespace quillon
