// Makes the Pkt class known to the area factory (not yet built: registers nothing).
#include "formats/pkt/register.h"

namespace quillon {

ErrorCode registerPkt(FormatRegistry& registry) { return ErrorCode::none; }

}  // namespace quillon
