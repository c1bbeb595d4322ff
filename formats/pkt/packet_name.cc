// Packet names.
#include "formats/pkt/packet_name.h"

#include <chrono>
#include <mutex>
#include <random>
#include <set>

namespace quillon::pkt {

namespace {

// Names are built either from clock fields, two digits each, or from a random generator shared by
// the whole process. Beside them a mutex-guarded record holds the names noted for one minute:
// noteNameGiven fills it and nameGivenBefore only looks. Noting a time name of another minute
// empties the record first, so it does not grow from minute to minute.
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
    // The sum wraps without a carry: hundredths 98 with step 5 gives 03, and 0 with step -1 gives
    // 99.
    appendTwoDigits(name, time.hundredths + step);
    // Upper case whatever the directory holds: hubs and tossers expect it so.
    name += ".PKT";
    return name;
}

namespace {

struct GivenNames {
    std::mutex mutex;
    std::string minute;  // the DDHHMM of the names held
    // The transparent comparator lets a string_view be looked up without building a string.
    std::set<std::string, std::less<>> names;
};

GivenNames& given() {
    static GivenNames instance;
    return instance;
}

}  // namespace

std::string randomPacketName() {
    static std::mutex mutex;
    static std::mt19937 generator = [] {
        std::random_device device;
        const auto clock =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::seed_seq seed{device(), device(), static_cast<unsigned>(clock),
                           static_cast<unsigned>(clock >> 32)};
        return std::mt19937(seed);
    }();
    std::uint32_t bits = 0;
    {
        // Drawing a number changes the generator's state, so concurrent callers must take turns.
        std::lock_guard<std::mutex> guard(mutex);
        bits = static_cast<std::uint32_t>(generator());
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    // Highest four bits first, with leading zeros kept: 0x00A1B2C3 becomes 00A1B2C3.
    for (int i = 7; i >= 0; --i) name.push_back(hex[(bits >> (4 * i)) & 0xF]);
    name += ".PKT";
    return name;
}

bool nameGivenBefore(std::string_view name) {
    GivenNames& g = given();
    std::lock_guard<std::mutex> guard(g.mutex);
    return g.minute == name.substr(0, 6) && g.names.contains(name);
}

void noteNameGiven(std::string_view name) {
    GivenNames& g = given();
    std::lock_guard<std::mutex> guard(g.mutex);
    if (g.minute != name.substr(0, 6)) {
        // Only time names of the present minute can be asked for again.
        if (name.size() != 12 || name.find_first_not_of("0123456789") < 8) return;
        g.minute = std::string(name.substr(0, 6));
        g.names.clear();
    }
    g.names.emplace(name);
}

}  // namespace quillon::pkt
