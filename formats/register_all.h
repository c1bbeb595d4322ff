// The one place that knows every format: enters all of them into a registry.
#pragma once

#include "msgbase/format_registry.h"
#include "platform/error_code.h"

namespace quillon {

// Registers every format class under its letter; the first error if a letter was taken.
ErrorCode registerAllFormats(FormatRegistry& registry);

}  // namespace quillon
