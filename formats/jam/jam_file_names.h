// The names of the four files of a JAM base: the base path followed directly by .JHR, .JDT,
// .JDX or .JLR. On disk each is found whatever its case (the platform's lookup); a file that
// is created gets the extension in the case the base's existing files use (lower by default).
#pragma once

#include <string>
#include <string_view>

#include "support/name_case.h"

namespace quillon {

struct JamFileNames {
    std::string header;    // .JHR
    std::string text;      // .JDT
    std::string index;     // .JDX
    std::string lastRead;  // .JLR
};

// The base path is used as typed (no case change, no separator added).
JamFileNames jamFileNames(std::string_view basePath, NameCase nameCase);

// Upper when the base's existing files are upper case, lower otherwise (the Linux peers
// open JAM files in lower case only), unchanged under QUILLON_NAME_CASE=dos. Scans the base's
// directory; called only where files are created.
NameCase jamNameCase(std::string_view basePath);

}  // namespace quillon
