// Packet names.
#include "formats/pkt/packet_name.h"

namespace quillon::pkt {

namespace {

void appendTwoDigits(std::string& out, int value) {
    value %= 100;
    if (value < 0) value += 100;
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string packetName(const platform::LocalTime& time, int step) {
    std::string name;
    appendTwoDigits(name, time.day);
    appendTwoDigits(name, time.hour);
    appendTwoDigits(name, time.minute);
    appendTwoDigits(name, time.hundredths + step);
    // Upper case whatever the directory holds: hubs and tossers expect it so.
    name += ".PKT";
    return name;
}

}  // namespace quillon::pkt
