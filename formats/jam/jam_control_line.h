// How a control line (kludge) of a new message becomes a JAM header subfield.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/jam/jam_records.h"

namespace quillon {

struct JamControlSubfield {
    JamSubfieldId id;
    std::string value;
};

// The subfield for one control line, with or without its leading 0x01. The keyword is
// compared case-sensitively by its first letters only ("PIDX" counts as PID): PID, MSGID,
// REPLY and PATH keep their value (the rest of the line without leading ':' and without
// surrounding blanks; PID cut to 40, MSGID and REPLY to 100 characters); INTL, TOPT and FMPT
// give nothing (the header's address subfields carry them); any other line is kept whole
// without surrounding blanks as an FTS kludge (2000).
std::optional<JamControlSubfield> controlLineSubfield(std::string_view line);

}  // namespace quillon
