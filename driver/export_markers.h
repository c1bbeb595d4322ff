// Export markers, so that a tosser exports new echomail without a full scan: the area tag
// of a saved echomail post in the ECHOTOSS file (echotoss.log) and, for a JAM area, the base
// path and message number in the ECHOMAIL_JAM file (echomail.jam).
#pragma once

#include <cstdint>

#include "driver/post_settings.h"
#include "msgbase/area_id.h"

namespace quillon {

// After a saved post whose mail type is echo: appends the upper-cased area tag to
// settings.echoTossFile unless a line of it already holds the tag (compared without regard
// to case and surrounding blanks; the file is searched in blocks, so that its size does not
// matter), and "<path> <msgNum>" to settings.echomailJamFile when
// the area's format takes these markers (FormatEntry::takesJamMarkers). Each file is created when missing and only appended to,
// under a lock of the whole file (waiting through the lock retries); a file whose last line
// has no line end gets one first. A file that cannot be written (memory run out included), or
// a missing tag, gives a warning line; nothing is reported as a failure (the message stays
// saved).
void appendExportMarkers(const PostSettings& settings, const AreaId& area, std::int32_t msgNum);

}  // namespace quillon
