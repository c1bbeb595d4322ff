// Makes the Ezycom class known to the area factory (not yet built: registers nothing).
#include "formats/ezycom/register.h"

namespace quillon {

ErrorCode registerEzycom(FormatRegistry& registry) { return ErrorCode::none; }

}  // namespace quillon
