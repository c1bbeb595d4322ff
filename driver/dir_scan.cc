// The text-file search of the run sequence.
#include "driver/dir_scan.h"

#include "platform/paths.h"

namespace quillon {

namespace {

// Read-only and archive: like DOS find-first with this mask, ordinary files match and
// hidden files and directories do not.
constexpr std::uint8_t textFileMask = platform::attr::readOnly | platform::attr::archive;

}  // namespace

void DirScan::first(std::string_view pattern) {
    directory.clear();
    matches.clear();
    current = 0;
    const Result<std::string> expanded = platform::expandFullPath(pattern);
    if (!expanded) {
        scanStatus = expanded.error();
        return;
    }
    const std::size_t slash = expanded->rfind('/');
    directory = expanded->substr(0, slash == std::string::npos ? 0 : slash + 1);
    // The names alone: the entries' types come with the directory read, so the search
    // costs no stat per text (findFiles would stat each one for a size nobody reads).
    Result<std::vector<std::string>> found = platform::findFileNames(*expanded, textFileMask);
    if (!found) {
        scanStatus = found.error();
        return;
    }
    matches = std::move(found.value());
    scanStatus = matches.empty() ? ErrorCode::fileNotFound : ErrorCode::none;
}

void DirScan::next() {
    if (!found()) return;
    ++current;
    if (current >= matches.size()) scanStatus = ErrorCode::noMoreFiles;
}

std::string DirScan::name() const { return found() ? matches[current] : std::string(); }

std::string DirScan::path() const { return directory + name(); }

}  // namespace quillon
