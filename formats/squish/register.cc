// Makes the Squish class known to the area factory (not yet built: registers nothing).
#include "formats/squish/register.h"

namespace quillon {

ErrorCode registerSquish(FormatRegistry& registry) { return ErrorCode::none; }

}  // namespace quillon
