// What an Area holds: the engine's open base and what the library knows of its format.
// Internal to the library (and its tests, which give an area a base of their own).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <quillon/area.h>

#include "msgbase/area_handle.h"

namespace quillon {

struct Area::State {
    AreaHandle handle;
    Format format = Format::jam;
    bool readable = false;
    bool creatable = false;
    bool batchable = false;
    bool batching = false;
    // beginBatch was called and commitBatch not yet (also where the format does not batch):
    // the numbers the batch's appends returned, and those of the last commit.
    bool batchOpen = false;
    std::vector<std::int32_t> batchNumbers;
    std::vector<std::int32_t> committedNumbers;
    MailType mailType = MailType::local;
    Error walkError;

    MessageBase& base() { return handle.get(); }
};

// An area around a base the caller opened.
Area adoptArea(std::unique_ptr<Area::State> state);

}  // namespace quillon
