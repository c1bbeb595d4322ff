// The tossers' export marker files, appended to after a saved echomail post.
#include "driver/export_markers.h"

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "driver/lock_wait_setting.h"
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

// Looks for a line that is the tag, in any case, with blanks before it and blanks or CRs
// after it, block by block: only as much of a line is kept as the tag is long, so that a
// marker file of any size (or a line of any length) is searched in bounded memory.
class TagLineSearch final {
  public:
    explicit TagLineSearch(std::string_view tag) : tag(tag) {}

    // False once a line that is the tag was found (no more blocks are needed).
    bool feed(std::string_view block) {
        while (!block.empty() && !found) {
            if (mismatch) {
                const std::size_t end = block.find('\n');
                if (end == std::string_view::npos) return true;
                block.remove_prefix(end + 1);
                startLine();
                continue;
            }
            const char ch = block.front();
            block.remove_prefix(1);
            take(ch);
        }
        return !found;
    }
    // Whether some line is the tag, the last one without a line end included.
    bool matched() {
        if (!found && !mismatch) found = lineIsTag();
        return found;
    }

  private:
    void startLine() {
        head.clear();
        leading = true;
        mismatch = false;
    }
    void take(char ch) {
        if (ch == '\n') {
            found = !mismatch && lineIsTag();
            startLine();
            return;
        }
        if (leading && ch == ' ') return;
        leading = false;
        if (head.size() < tag.size()) {
            head.push_back(ch);
        } else if (ch != ' ' && ch != '\r') {
            mismatch = true;  // longer than the tag by more than blanks
        }
    }
    bool lineIsTag() const {
        std::string_view line = head;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        return !line.empty() && upperStr(line) == tag;
    }

    std::string_view tag;
    std::string head;  // the line after its leading blanks, at most as long as the tag
    bool leading = true;
    bool mismatch = false;
    bool found = false;
};

// The line to append, after a line end of its own when the file's last line has none (a
// line written by hand), so that the two never run together.
Result<std::string> markerLine(LockedFileView& current, std::string_view line) {
    const Result<std::optional<char>> last = current.lastByte();
    if (!last) return last.error();
    std::string added;
    if (*last && **last != '\n') added = "\n";
    return added + std::string(line) + "\n";
}

// A marker is a help to the tosser, never a condition of the message: whatever stops it
// (the file, the lock, memory run out) is a warning, and the message stays saved.
void appendMarker(const PostSettings& s, std::string_view keyword, const std::string& file,
                  const std::function<Result<std::string>(LockedFileView&)>& addition) {
    std::string why;
    try {
        const ErrorCode e = appendUnderLock(file, addition, runLockWait(s));
        if (e == ErrorCode::none) return;
        why = describeFileError(file, e);
    } catch (const std::bad_alloc&) {
        why = file + ": out of memory";
    } catch (const std::exception& e) {
        why = file + ": unexpected error: " + e.what();
    }
    writeWarning("could not add to the " + std::string(keyword) + " file: " + why);
}

}  // namespace

void appendExportMarkers(const PostSettings& s, const AreaId& area, std::int32_t msgNum) {
    if (s.mailType != MailType::echo) return;
    if (!s.echoTossFile.empty()) {
        const std::string tag = upperStr(s.areaTag);
        if (tag.empty()) {
            writeWarning("no area tag (/N, AREATAG) for the ECHOTOSS file " + s.echoTossFile);
        } else {
            appendMarker(s, "ECHOTOSS", s.echoTossFile, [&](LockedFileView& current) {
                TagLineSearch search(tag);
                const ErrorCode read =
                    current.scan([&](std::string_view b) { return search.feed(b); });
                if (read != ErrorCode::none) return Result<std::string>(read);
                return search.matched() ? Result<std::string>(std::string())
                                        : markerLine(current, tag);
            });
        }
    }
    if (!s.echomailJamFile.empty() && area.format().takesJamMarkers) {
        const std::string line =
            markerBasePath(std::string(area.afterLetter())) + " " + std::to_string(msgNum);
        appendMarker(s, "ECHOMAIL_JAM", s.echomailJamFile,
                     [&](LockedFileView& current) { return markerLine(current, line); });
    }
}

}  // namespace quillon
