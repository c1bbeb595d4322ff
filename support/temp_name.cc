/*
 * Gets its name by having a unique file created, then closing and removing it; a failure at any
 * step returns an empty name.
 */
#include "support/temp_name.h"

#include "platform/file_system.h"

namespace quillon {

std::string makeTempName(std::string_view directory) {
    Result<platform::UniqueFile> unique = platform::createUniqueFile(directory);
    if (!unique) return {};
    if (unique->handle.close() != ErrorCode::none) return {};
    if (platform::removeFile(unique->name) != ErrorCode::none) return {};
    return unique->name;
}

}  // namespace quillon
