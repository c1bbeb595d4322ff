// Enters every format of the build's list (QUILLON_FORMATS, formats/formats.cmake). The
// order does not matter: each letter is its own, and the registry keeps them in letter order.
#include "formats/register_all.h"

#include "formats/format_list.h"

namespace quillon {

ErrorCode registerAllFormats(FormatRegistry& registry) {
    ErrorCode first = ErrorCode::none;
    for (ErrorCode (*enter)(FormatRegistry&) : formatRegistrations) {
        const ErrorCode e = enter(registry);
        if (first == ErrorCode::none) first = e;
    }
    return first;
}

}  // namespace quillon
