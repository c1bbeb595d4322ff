// MsgFileList: the numbered *.MSG files of a directory, from one names-only directory search
// (no stat per message), sorted by number. It serves the Fido class's seeks, counts and
// highest-number queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_code.h"

namespace quillon::fido {

// The message number a file name stands for: the part before the first dot, all decimal
// digits, 1 to 65535. Anything else (README.MSG, 0.MSG, 70000.MSG) is no message.
std::optional<std::int32_t> msgNumFromName(std::string_view fileName);

// What a writer needs to know of an area before it numbers a new message, from one read of
// the directory that keeps nothing per entry: the highest message number, the name of that
// message (for the case of new names), and the highest number any *.MSG name of any kind
// holds, so that the number after it is free in every spelling (a directory or a device
// called 7.MSG takes 7 as much as a message does). Work files found on the way are handed
// back for a writer that removes the leftovers of killed runs.
class AreaTop final {
  public:
    // Reads dirPath (ordinary, read-only and archive files count as messages, any case). A
    // missing directory gives zeros and its error. With workFiles, the read covers every
    // name (hidden ones too) and the work files' names are stored there.
    ErrorCode scan(std::string_view dirPath, std::vector<std::string>* workFiles = nullptr);

    // The highest message number, or 0.
    std::int32_t highest() const { return highestMsgNum; }
    // The name of that message as it is on disk (of two spellings the first in byte order,
    // as the file lookup itself would choose), or empty.
    const std::string& highestName() const { return highestFileName; }
    // The lowest number above every *.MSG name in the directory, of any kind and spelling.
    std::int32_t firstFree() const { return highestTaken + 1; }

  private:
    void clear();
    void takeName(std::string_view name, bool isMessage);

    std::int32_t highestMsgNum = 0;
    std::int32_t highestTaken = 0;
    std::string highestFileName;
};

class MsgFileList final {
  public:
    struct Entry {
        std::int32_t msgNum = 0;
        std::string fileName;  // as it is on disk
    };

    // Lists dirPath + "*.MSG" (ordinary, read-only and archive files, any case). A missing
    // directory gives an empty list and its error.
    ErrorCode scan(std::string_view dirPath);
    // The same from one search of every name in the directory (hidden ones too), which also
    // hands back the names of work files (support/work_file.h) found: for a writer that
    // removes the leftovers of killed runs of any name in the same directory read.
    ErrorCode scan(std::string_view dirPath, std::vector<std::string>& workFiles);

    // Numbered files found, counting two spellings of one number (5.msg and 5.MSG) twice.
    std::int32_t fileCount() const { return files; }
    // The highest number, or 0 for an empty list.
    std::int32_t highest() const { return entries.empty() ? 0 : entries.back().msgNum; }
    // The entry of the highest number, or nullptr for an empty list.
    const Entry* highestEntry() const { return entries.empty() ? nullptr : &entries.back(); }
    // Smallest number >= msgNum, or nullptr.
    const Entry* firstAtLeast(std::int32_t msgNum) const;
    // Largest number <= msgNum, or nullptr.
    const Entry* lastAtMost(std::int32_t msgNum) const;
    // The entry of exactly msgNum, or nullptr.
    const Entry* find(std::int32_t msgNum) const;

  private:
    // Fills the list from names in byte order (any names; the numbered ones are taken).
    void takeNames(std::vector<std::string>& names);

    // One entry per number; of two spellings the first in byte order, as the file lookup
    // itself would choose.
    std::vector<Entry> entries;
    std::int32_t files = 0;
};

}  // namespace quillon::fido
