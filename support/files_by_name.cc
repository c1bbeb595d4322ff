#include "support/files_by_name.h"

#include "platform/file_system.h"
#include "support/dos_file.h"

namespace quillon {

namespace {

// The directory-search masks of the name-based operations: ordinary, read-only and hidden
// files for existence; every kind of entry for a size.
constexpr std::uint8_t existenceMask =
    platform::attr::readOnly | platform::attr::hidden | platform::attr::archive;
constexpr std::uint8_t anyEntryMask = 0x3F;

}  // namespace

std::int64_t getFileSize(std::string_view name) {
    const auto found = platform::findFiles(name, anyEntryMask);
    if (!found || found->empty()) return -1;
    return static_cast<std::int64_t>(found->front().info.size);
}

bool fileExists(std::string_view name) {
    if (name.empty()) return false;
    const auto found = platform::findFiles(name, existenceMask);
    return found && !found->empty();
}

bool pathExists(std::string_view name) {
    if (name.empty()) return false;
    const auto info = platform::queryFile(name);
    return info &&
           (info->attributes & (platform::attr::directory | platform::attr::volumeLabel)) == 0;
}

bool eraseFile(std::string_view name) {
    DosFile file;
    file.fileBind(name);
    return file.fileErase() == ErrorCode::none;
}

}  // namespace quillon
