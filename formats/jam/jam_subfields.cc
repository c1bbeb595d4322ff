// Building and splitting subfield areas.
#include "formats/jam/jam_subfields.h"

#include "support/byte_order.h"

namespace quillon {

// Packs subfields into one byte area and takes such an area apart again. Adding and appending
// check the size limit before they write, so the area only ever holds whole records. The first
// refusal sets a flag that stays until clear(), and later calls then change nothing, even with
// data that would fit. Splitting hands out views, so the source bytes must outlive the results.
void JamSubfieldArea::clear() {
    area.clear();
    overfull = false;
}

void JamSubfieldArea::add(JamSubfieldId id, std::string_view data) {
    if (overfull) return;
    // The record's own 8 header bytes count too, so an empty area takes at most 65528 data bytes.
    if (area.size() + JamSubfieldLayout::data + data.size() > jamMaxSubfieldBytes) {
        overfull = true;
        return;
    }
    const std::size_t at = area.size();
    area.resize(at + JamSubfieldLayout::data);
    const std::span<std::uint8_t> record(area.data() + at, JamSubfieldLayout::data);
    putLe16(record, JamSubfieldLayout::id, static_cast<std::uint16_t>(id));
    putLe16(record, JamSubfieldLayout::idHigh, 0);
    putLe32(record, JamSubfieldLayout::dataLength, static_cast<std::uint32_t>(data.size()));
    area.insert(area.end(), data.begin(), data.end());
}

void JamSubfieldArea::append(const JamSubfieldArea& other) {
    if (overfull) return;
    if (other.overfull || area.size() + other.area.size() > jamMaxSubfieldBytes) {
        overfull = true;
        return;
    }
    area.insert(area.end(), other.area.begin(), other.area.end());
}

bool splitSubfields(std::span<const std::uint8_t> area, std::vector<JamSubfield>& out) {
    out.clear();
    std::size_t at = 0;
    while (at < area.size()) {
        if (area.size() - at < JamSubfieldLayout::data) return false;
        const std::uint32_t length = getLe32(area, at + JamSubfieldLayout::dataLength);
        const std::size_t dataAt = at + JamSubfieldLayout::data;
        // Subtracting keeps a huge length from wrapping a sum. With 20 bytes left, a length of 12
        // passes and 13 fails.
        if (length > area.size() - dataAt) return false;
        out.push_back(
            {getLe16(area, at + JamSubfieldLayout::id),
             std::string_view(reinterpret_cast<const char*>(area.data()) + dataAt, length)});
        at = dataAt + length;
    }
    return true;
}

}  // namespace quillon
