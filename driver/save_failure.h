// Why a message (or a batch) was not saved, in the words of its reason line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "msgbase/base_failure.h"
#include "msgbase/message_base.h"

namespace quillon {

// The reason line of a message (or batch) that was not saved: the lock another program held
// and for how long, the format's own words for its code, else the file and its error.
std::string saveFailureReason(std::string_view areaId, const BaseFailure& failure,
                              ErrorCode written, std::chrono::steady_clock::duration waited);

// What made writeMessage fail: the system's error where the format noted one (a format may
// return its own code for it), else the code returned.
ErrorCode failureCause(MessageBase& base, ErrorCode written);

}  // namespace quillon
