// Board number, directories and file names of an Ezycom board.
#include "formats/ezycom/ezycom_board_files.h"

#include "formats/ezycom/ezycom_records.h"
#include "platform/file_system.h"
#include "support/number_text.h"
#include "support/path_text.h"
#include "support/trim_pad.h"

namespace quillon {

namespace {

bool hasBaseFiles(std::string_view directory) {
    const auto found =
        platform::findFiles(std::string(directory) + std::string(ezycomNameCaseProbe), 0);
    return found.ok() && !found->empty();
}

}  // namespace

EzycomBoardFiles locateEzycomBoard(std::string_view identifier) {
    std::string_view path = identifier.size() > ezycomBoardNumberChars
                                ? identifier.substr(ezycomBoardNumberChars)
                                : std::string_view{};
    // Kept whole: a path cut to fit a DOS string would name another directory.
    return locateEzycomBoardIn(addBackslash(path),
                               strToLong(identifier.substr(0, ezycomBoardNumberChars)));
}

EzycomBoardFiles locateEzycomBoardIn(std::string_view basePath, std::int32_t boardNumber) {
    EzycomBoardFiles files;
    files.boardNumber = boardNumber;
    files.basePath = std::string(basePath);
    // Unsigned 16-bit, as the format computes it; only valid boards are ever opened.
    const auto board = files.board();
    const auto group = static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(board - 1) / ezycomBoardsPerAreaDir + 1);
    files.areaDirectory =
        files.basePath + std::string(ezycomAreaDirPrefix) + longToStr(group) + "\\";
    files.headerFile = files.areaDirectory + ezycomBoardFileName(ezycomHeaderFilePrefix, board);
    files.textFile = files.areaDirectory + ezycomBoardFileName(ezycomTextFilePrefix, board);
    files.fastIndexFile = files.basePath + std::string(ezycomFastIndexFileName);
    files.exportFile = files.basePath + std::string(ezycomExportFileName);
    files.countFile = files.basePath + std::string(ezycomCountFileName);
    return files;
}

std::string ezycomBoardFileName(std::string_view prefix, std::uint16_t board) {
    return std::string(prefix) + padLeftNoCut(longToStr(board), '0', ezycomBoardDigits) +
           std::string(ezycomBoardFileExtension);
}

NameCase chooseEzycomNameCase(const EzycomBoardFiles& files) {
    // A new AREAn directory has no files yet; the base's shared files then decide.
    const std::string& directory =
        hasBaseFiles(files.areaDirectory) ? files.areaDirectory : files.basePath;
    return chooseNameCase(directory, ezycomNameCaseProbe);
}

NameCase chooseEzycomSharedNameCase(const EzycomBoardFiles& files) {
    return chooseNameCase(files.basePath, ezycomNameCaseProbe);
}

std::string ezycomNewFileName(std::string_view directory, std::string_view fileName,
                              NameCase nameCase) {
    return std::string(directory) + applyNameCase(fileName, nameCase);
}

}  // namespace quillon
