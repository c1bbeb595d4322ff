// Where a board of an Ezycom base lives: the board number and base path taken from the area
// identifier, the AREAn directory and the names of the board's and the base's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/name_case.h"

namespace quillon {

struct EzycomBoardFiles {
    // The board number as written in the identifier; only 1 to 65535 name a board.
    std::int32_t boardNumber = 0;
    std::string basePath;       // ends with a backslash unless empty
    std::string areaDirectory;  // basePath + "AREAn\"
    std::string headerFile;     // areaDirectory + "MsgHnnn.BBS"
    std::string textFile;       // areaDirectory + "MsgTnnn.BBS"
    std::string fastIndexFile;  // basePath + "MsgFast.Bbs"
    std::string exportFile;     // basePath + "MsgExprt.Bbs"
    std::string countFile;      // basePath + "MsgCount.Bbs"

    bool isValidBoard() const { return boardNumber >= 1 && boardNumber <= 0xFFFF; }
    std::uint16_t board() const { return static_cast<std::uint16_t>(boardNumber); }
};

// Splits an area identifier without its letter: the board number in its first four
// characters (blanks allowed, 0 when not a number), the base path from the fifth on (whole,
// a backslash added unless empty). The names are in the format's spelling;
// lookups find existing files in any case.
EzycomBoardFiles locateEzycomBoard(std::string_view identifier);
// The files of another board of the same base: basePath as in EzycomBoardFiles (ending with a
// backslash unless empty).
EzycomBoardFiles locateEzycomBoardIn(std::string_view basePath, std::int32_t boardNumber);

// "MsgH" + nnn + ".BBS" for prefix "MsgH": the board number padded with zeros to three
// digits; a longer number keeps all its digits, so no two boards share a file.
std::string ezycomBoardFileName(std::string_view prefix, std::uint16_t board);

// The spelling of a board's new files: that of the existing files of the area directory,
// else of the base path, else lower case (support/name_case.h).
NameCase chooseEzycomNameCase(const EzycomBoardFiles& files);

// The spelling of the base's new shared files: that of the files of the base path, else
// lower case. Only the base path decides, so that writers of boards in differently spelt
// AREAn directories never create one shared file under two spellings: the first file of
// the base path decides, and files are only ever added in its spelling.
NameCase chooseEzycomSharedNameCase(const EzycomBoardFiles& files);

// directory + fileName in the spelling chosen for new files.
std::string ezycomNewFileName(std::string_view directory, std::string_view fileName,
                              NameCase nameCase);

}  // namespace quillon
