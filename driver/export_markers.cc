// The tossers' export marker files, appended to after a saved echomail post.
#include "driver/export_markers.h"

#include <functional>
#include <string>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "platform/paths.h"
#include "support/letter_case.h"
#include "support/locked_append.h"

namespace quillon {

namespace {

// The base path as a tosser started from any directory finds it: a relative POSIX path is
// made absolute; an absolute or DOS path (with its drive) is written as given.
std::string markerBasePath(const std::string& path) {
    const bool hasDrive = path.size() >= 2 && path[1] == ':';
    if (path.empty() || path.front() == '/' || path.front() == '\\' || hasDrive) return path;
    const Result<std::string> full = platform::expandFullPath(path);
    return full ? *full : path;
}

// Some line of the file, blanks and a CR around it dropped, is the tag in any case.
bool hasTagLine(std::string_view current, std::string_view tag) {
    while (!current.empty()) {
        const std::size_t end = current.find('\n');
        std::string_view line = current.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (upperStr(line) == tag) return true;
        if (end == std::string_view::npos) break;
        current.remove_prefix(end + 1);
    }
    return false;
}

// The line to append, after a line end of its own when the file's last line has none (a
// line written by hand), so that the two never run together.
std::string markerLine(std::string_view current, std::string_view line) {
    std::string added;
    if (!current.empty() && current.back() != '\n') added = "\n";
    return added + std::string(line) + "\n";
}

void appendMarker(std::string_view keyword, const std::string& file,
                  const std::function<std::string(std::string_view)>& addition) {
    if (const ErrorCode e = appendUnderLock(file, addition); e != ErrorCode::none) {
        writeWarning("could not add to the " + std::string(keyword) +
                     " file: " + describeFileError(file, e));
    }
}

}  // namespace

void appendExportMarkers(const PostSettings& s, std::int32_t msgNum) {
    if (s.mailType != MailType::echo) return;
    if (!s.echoTossFile.empty()) {
        const std::string tag = upperStr(s.areaTag);
        if (tag.empty()) {
            writeWarning("no area tag (/N, AREATAG) for the ECHOTOSS file " + s.echoTossFile);
        } else {
            appendMarker("ECHOTOSS", s.echoTossFile, [&](std::string_view current) {
                return hasTagLine(current, tag) ? std::string() : markerLine(current, tag);
            });
        }
    }
    if (!s.echomailJamFile.empty() && !s.areaId.empty() &&
        upperCharNational(s.areaId.front()) == 'J') {
        const std::string line = markerBasePath(s.areaId.substr(1)) + " " + std::to_string(msgNum);
        appendMarker("ECHOMAIL_JAM", s.echomailJamFile,
                     [&](std::string_view current) { return markerLine(current, line); });
    }
}

}  // namespace quillon
