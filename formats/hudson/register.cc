// Makes the Hudson class known to the area factory (not yet built: registers nothing).
#include "formats/hudson/register.h"

namespace quillon {

ErrorCode registerHudson(FormatRegistry& registry) { return ErrorCode::none; }

}  // namespace quillon
