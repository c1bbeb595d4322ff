// Packet names.
#include "formats/pkt/packet_name.h"

#include <algorithm>
#include <mutex>

#include "platform/wall_clock.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/shared_serials.h"

namespace quillon::pkt {

namespace {

// The least serial a name is given: from here on the first hex digit is 4 or more, so a
// serial name sorts after every time name (whose first digit is that of a day, 0 to 3).
constexpr std::uint32_t leastSerial = 0x40000000;
constexpr std::string_view extension = ".PKT";
// With the extension this makes 12 characters, and digits sort before capital letters, so names of
// this one length compare as plain strings in the order of their values.
constexpr std::size_t stemChars = 8;

// Wraps the value into 0 to 99, so exactly two characters are appended whatever comes in: 7 gives
// "07", 135 gives "35", -1 gives "99".
void appendTwoDigits(std::string& out, int value) {
    value %= 100;
    if (value < 0) value += 100;
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

bool isDigits(std::string_view s) { return s.find_first_not_of("0123456789") == s.npos; }

// The serial of an 8-hex-digit packet name in any case.
std::optional<std::uint32_t> serialOf(std::string_view upperLeaf) {
    if (upperLeaf.size() != stemChars + extension.size() || !upperLeaf.ends_with(extension)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : upperLeaf.substr(0, stemChars)) {
        // The caller passes upper case, so a to f need no branch here.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

std::string timePacketName(const platform::LocalTime& time, int hundredths) {
    std::string name;
    appendTwoDigits(name, time.day);
    appendTwoDigits(name, time.hour);
    appendTwoDigits(name, time.minute);
    appendTwoDigits(name, hundredths);
    // Upper case whatever the directory holds: hubs and tossers expect it so.
    name += extension;
    return name;
}

std::string serialPacketName(std::uint32_t serial) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    // Runs from the top four bits (shift 28) down to the lowest and keeps leading zeros; the fixed
    // width makes string order match serial order.
    for (int i = 7; i >= 0; --i) name.push_back(hex[(serial >> (4 * i)) & 0xF]);
    name += extension;
    return name;
}

void DirectoryNames::note(std::string_view leaf) {
    if (leaf.size() != stemChars + extension.size()) return;
    std::string upper = upperStr(leaf);
    if (!upper.ends_with(extension)) return;
    // Time names pass as hex too: 21143507.PKT counts as 0x21143507. That does not disturb the
    // numbering, since nextSerial() raises its result to leastSerial at least.
    if (const std::optional<std::uint32_t> serial = serialOf(upper)) {
        highest = std::max(highest, *serial);
    }
    if (upper != leaf) otherCase.insert(std::move(upper));
}

void DirectoryNames::clear() {
    otherCase.clear();
    highest = 0;
}

bool DirectoryNames::takenInAnotherCase(std::string_view name) const {
    return otherCase.contains(name);
}

PacketNamer::PacketNamer(Source source, Seconds seconds)
    : source(std::move(source)), seconds(std::move(seconds)) {}

std::optional<std::string> PacketNamer::timeName(const platform::LocalTime& now) const {
    std::string name = timePacketName(now, now.hundredths);
    int hundredths = now.hundredths;
    const std::string_view before = last;
    // An empty last fails the size test before substr is reached. A serial name made of decimal
    // digits cannot match, as it starts with 4 or more. With last at 21143507.PKT and the clock at
    // hundredth 3 of that minute, max(3, 7 + 1) gives 21143508.PKT.
    if (before.size() == name.size() && isDigits(before.substr(0, stemChars)) &&
        before.substr(0, 6) == std::string_view(name).substr(0, 6)) {
        hundredths = std::max(hundredths, strToLong(before.substr(6, 2)) + 1);
    }
    if (hundredths > 99) return std::nullopt;  // the minute's names are used up
    name = timePacketName(now, hundredths);
    // Holds when the clock was set back, when day 31 turns to day 01, and when last is a serial
    // name; next() then goes on with serials.
    if (!last.empty() && name <= last) return std::nullopt;
    return name;
}

std::optional<std::uint32_t> PacketNamer::nextSerial(const DirectoryNames& seen) {
    if (blockLeft == 0 && source) {
        // A failed or empty block leaves blockLeft at 0, so this call numbers from the clock and
        // the next one asks the source again.
        if (const Result<SerialBlock> block = source(serialBlock); block && block->count > 0) {
            blockNext = block->first;
            blockLeft = block->count;
        }
    }
    std::uint64_t serial = 0;
    if (blockLeft > 0) {
        serial = blockNext++;
        --blockLeft;
    } else {
        // No serial file: numbered on from the clock and from what the directory holds, a
        // name another process took meanwhile is refused and the next one taken.
        serial = std::max<std::uint64_t>(seconds ? seconds() : 0, seen.highestSerial() + 1ULL);
    }
    // Worked in 64 bits so that the successor of 0xFFFFFFFF is 0x100000000 and ends the serials
    // below, where 32 bits would wrap to 0. The lastSerial term lifts a block that starts below a
    // serial already given.
    serial = std::max<std::uint64_t>({serial, leastSerial, lastSerial ? *lastSerial + 1ULL : 0});
    if (serial > 0xFFFFFFFFULL) return std::nullopt;
    lastSerial = static_cast<std::uint32_t>(serial);
    return lastSerial;
}

std::optional<std::string> PacketNamer::next(const platform::LocalTime& now,
                                             const DirectoryNames& seen) {
    if (!lastRefused) {
        // A time name taken in another case is not retried with a higher hundredth; control falls
        // through to the serials.
        if (std::optional<std::string> name = timeName(now);
            name && !seen.takenInAnotherCase(*name)) {
            last = *name;
            return name;
        }
    }
    lastRefused = false;
    while (true) {
        const std::optional<std::uint32_t> serial = nextSerial(seen);
        if (!serial) return std::nullopt;
        std::string name = serialPacketName(*serial);
        // nextSerial() has already recorded this serial as the last, so the loop moves upward and
        // ends at the latest when the serials run out.
        if (seen.takenInAnotherCase(name)) continue;
        last = name;
        return name;
    }
}

std::optional<std::string> nextPacketName(const platform::LocalTime& now,
                                          const DirectoryNames& seen, bool previousRefused) {
    static std::mutex mutex;
    static PacketNamer namer(takeSharedSerials, platform::secondsSinceEpoch);
    // Reporting the refusal and taking the next name share one lock, so another thread's call
    // cannot use up the flag in between.
    std::lock_guard<std::mutex> guard(mutex);
    if (previousRefused) namer.refused();
    return namer.next(now, seen);
}

}  // namespace quillon::pkt
