// Makes the Fido class known to the area factory.
#pragma once

#include "msgbase/format_registry.h"
#include "platform/error_code.h"

namespace quillon {

ErrorCode registerFido(FormatRegistry& registry);

}  // namespace quillon
