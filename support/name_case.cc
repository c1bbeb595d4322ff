// Chooses the spelling of generated name parts from the files a base already has.
#include "support/name_case.h"

#include "platform/file_system.h"
#include "platform/paths.h"
#include "support/letter_case.h"

namespace quillon {

namespace {

// A name counts as upper case when it has a letter and no small letter ("1.MSG", not "12").
bool isUpperCaseName(std::string_view name) {
    bool hasCapital = false;
    for (char ch : name) {
        if (ch >= 'a' && ch <= 'z') return false;
        if (ch >= 'A' && ch <= 'Z') hasCapital = true;
    }
    return hasCapital;
}

}  // namespace

NameCase chooseNameCase(std::string_view directory, std::string_view probePattern) {
    if (platform::keepDosNameCase()) return NameCase::dosSpelling;
    std::string pattern(directory);
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
        pattern.back() != ':') {
        // A directory written the DOS way keeps the DOS separator; the platform maps both.
        pattern += pattern.find('\\') != std::string::npos ? '\\' : '/';
    }
    pattern += probePattern;
    // Names only: a wildcard probe of a large area must not cost a stat per file.
    const auto found = platform::findFileNames(
        pattern, platform::attr::readOnly | platform::attr::hidden | platform::attr::archive);
    // The listing is sorted in byte order, so the choice is the same on every run.
    if (!found || found->empty()) return NameCase::lower;
    return isUpperCaseName(found->front()) ? NameCase::upper : NameCase::lower;
}

std::string applyNameCase(std::string_view generated, NameCase nameCase) {
    switch (nameCase) {
        case NameCase::lower:
            return lowerStr(generated);
        case NameCase::upper:
            return upperStr(generated);
        case NameCase::dosSpelling:
            break;
    }
    return std::string(generated);
}

}  // namespace quillon
