// Makes the Fido class known to the area factory (not yet built: registers nothing).
#include "formats/fido/register.h"

namespace quillon {

ErrorCode registerFido(FormatRegistry& registry) { return ErrorCode::none; }

}  // namespace quillon
