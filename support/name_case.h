// The spelling of generated name parts (extensions, fixed names, message numbers): lower
// case as the Linux peers write and look them up, unless the base's existing files are in
// upper case, in which case new files follow them. QUILLON_NAME_CASE=dos keeps the
// DOS spellings (MSGINFO.BBS, NEWS.JHR).
#pragma once

#include <string>
#include <string_view>

namespace quillon {

enum class NameCase { lower, upper, dosSpelling };

// Decides the case for new files in a directory: dosSpelling under QUILLON_NAME_CASE=dos;
// otherwise upper when an existing file matching probePattern (a DOS wildcard such as
// "*.MSG" or "MSGINFO.BBS", looked up without regard to case) has a name part that is all
// upper case, lower when none exists or the first one found is not upper case.
NameCase chooseNameCase(std::string_view directory, std::string_view probePattern);

// The generated part in the chosen case (dosSpelling: unchanged).
std::string applyNameCase(std::string_view generated, NameCase nameCase);

}  // namespace quillon
