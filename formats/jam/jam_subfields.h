// JamSubfieldArea: the subfields of a message header being built, and splitSubfields, which
// takes a stored subfield area apart without ever reading past it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "formats/jam/jam_records.h"

namespace quillon {

// Grows as subfields are added. Once the area would pass jamMaxSubfieldBytes it is marked
// overfull and takes nothing more; writeMessage refuses such a message.
class JamSubfieldArea final {
  public:
    void clear();
    // Appends {id, 0, data length, data}.
    void add(JamSubfieldId id, std::string_view data);
    // Appends all subfields of another area (the kludge subfields come first).
    void append(const JamSubfieldArea& other);
    bool isOverfull() const { return overfull; }
    std::span<const std::uint8_t> bytes() const { return area; }

  private:
    std::vector<std::uint8_t> area;
    bool overfull = false;
};

struct JamSubfield {
    std::uint16_t id = 0;   // the low id word; the high word is not looked at
    std::string_view data;  // points into the area handed to splitSubfields
};

// The subfields of a stored area, in order. False when the area does not divide exactly
// into subfields (a data length that runs past its end, or a partial subfield header at
// the end); the subfields before the fault are in out.
bool splitSubfields(std::span<const std::uint8_t> area, std::vector<JamSubfield>& out);

}  // namespace quillon
