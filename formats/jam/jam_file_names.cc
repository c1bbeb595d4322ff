// Names of the JAM files.
#include "formats/jam/jam_file_names.h"

namespace quillon {

JamFileNames jamFileNames(std::string_view basePath, NameCase nameCase) {
    const auto name = [&](std::string_view extension) {
        return std::string(basePath) + applyNameCase(extension, nameCase);
    };
    return {name(".JHR"), name(".JDT"), name(".JDX"), name(".JLR")};
}

NameCase jamNameCase(std::string_view basePath) {
    // The directory part ends at the last separator or after a drive letter.
    const std::size_t cut = basePath.find_last_of("/\\:");
    const std::string_view directory =
        cut == std::string_view::npos ? std::string_view() : basePath.substr(0, cut + 1);
    const std::string_view stem =
        cut == std::string_view::npos ? basePath : basePath.substr(cut + 1);
    return chooseNameCase(directory, std::string(stem) + ".J??");
}

}  // namespace quillon
