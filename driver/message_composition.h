// Composing one message: the fixed sequence of MessageBase calls from beginNewMessage to
// writeMessage, the control lines, tear and origin lines, and the result line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "driver/message_text.h"
#include "driver/post_clock.h"
#include "driver/post_settings.h"
#include "msgbase/area_id.h"
#include "msgbase/base_failure.h"
#include "msgbase/message_base.h"

namespace quillon {

class RunArea;

// Drives base (open, in an AreaHandle) through one message from beginNewMessage to
// writeMessage; text is null for a post without text. A part of a split text gets
// " [n/m]" after its subject. Writes the result line and returns writeMessage's result; a
// saved message that the area holds in its pending batch (RunArea::holdSaved) is reported
// when the batch is settled instead.
ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text,
                             RunArea* area = nullptr);

// The area description of the success line, in the words of the area's format
// (FormatEntry::areaLabel; empty for a format without them); a packet area names its area
// tag.
std::string describeArea(const AreaId& area, std::string_view areaTag);

}  // namespace quillon
