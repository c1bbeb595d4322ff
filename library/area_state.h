// What an Area holds: the engine's open base and what the library knows of its format.
// Internal to the library (and its tests, which give an area a base of their own).
#pragma once

#include <memory>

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
    MailType mailType = MailType::local;
    Error walkError;

    MessageBase& base() { return handle.get(); }
};

// An area around a base the caller opened.
Area adoptArea(std::unique_ptr<Area::State> state);

}  // namespace quillon
