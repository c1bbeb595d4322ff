// The shared part of the message-base fuzz targets: an input is a container of the base's
// files (fuzz_files.h), written into the scratch directory and opened through the registry
// under the format's letter; the seeds are bases the writing side (and peers) made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/base_walk.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

namespace quillon::fuzz {

// The area identifier of the base in directory for the format's letter: J and S a base named
// "base" there, F the directory, H and E the board of the parameter "!board" (default 1).
std::string areaIdFor(char letter, const std::string& directory,
                      const std::vector<FuzzFile>& files);

// Decodes the input, writes its files and runs exerciseArea on them.
void runFormatInput(char letter, const std::uint8_t* data, std::size_t size);

// One seed base: the board to open (H, E) and the messages per board.
struct SampleBase {
    int board = 1;
    std::vector<std::pair<int, std::vector<SampleMessage>>> boards;  // board, its messages
    std::vector<int> deleteOrdinals;                                 // in the first board
};

// The usual seeds of a format: an empty base, a few messages with control lines and a
// deleted one, a long text, and many messages; for H and E also several boards. Each is
// written through the library into a fresh directory and taken as a container.
TargetSeeds formatSeeds(char letter);

// The container of the files of directory plus the parameters.
std::string containerOf(const std::string& directory, std::vector<FuzzFile> parameters);

// A fresh, empty directory below the scratch root for building one seed.
std::string freshSeedDirectory();

}  // namespace quillon::fuzz
