// Makes the Squish class known to the area factory.
#pragma once

#include "msgbase/format_registry.h"
#include "platform/error_code.h"

namespace quillon {

ErrorCode registerSquish(FormatRegistry& registry);

}  // namespace quillon
