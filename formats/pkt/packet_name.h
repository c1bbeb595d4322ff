// The final names of packets. A tosser takes the packets of one second (file time) in name
// order, so the packets a process publishes get names that sort in the order they were
// published: DDHHMMhh.PKT (day, hour, minute, hundredths) while such a name is free and
// sorts after the last one given, else eight upper-case hex digits of a serial, which sort
// after every time name (a serial is at least the time in seconds, 0x40000000 and more, so
// its first digit is 4 to F; a time name starts with the day, 0 to 3).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"
#include "support/serial_store.h"

namespace quillon::pkt {

// DDHHMMhh.PKT of the time, with the hundredths given (0 to 99).
std::string timePacketName(const platform::LocalTime& time, int hundredths);
// Eight upper-case hex digits of the serial + ".PKT".
std::string serialPacketName(std::uint32_t serial);

// What a packet directory held when a writer read it (once per open base). A link of an
// upper-case name is refused only by that very spelling; a name another program wrote in
// another case (21143507.pkt) would stand beside ours, one file to a program that folds case.
// So those names are noted in upper case and not given.
class DirectoryNames final {
  public:
    void note(std::string_view leaf);
    void clear();
    bool takenInAnotherCase(std::string_view name) const;
    // The highest serial name noted (0 without one): serials start above it when no serial
    // file serves.
    std::uint32_t highestSerial() const { return highest; }

  private:
    std::set<std::string, std::less<>> otherCase;
    std::uint32_t highest = 0;
};

// Gives the names in order: each one sorts after every name given before it.
//   - The time name of the moment, its hundredths raised past the last time name of the same
//     minute (a fast run numbers the minute's hundredths on), while it is 99 or less, sorts
//     after the last name given and no time name was refused.
//   - Else a serial name. Serials come in blocks from the shared source (the serial file,
//     which never hands a serial out twice, so two runs into one directory never meet);
//     without it from the time in seconds, above the last serial given and the directory's
//     highest. Once a serial name is given, time names never sort after it: the rest of the
//     process takes serial names.
// A name the link refused (taken meanwhile) is reported with refused(); the next name is a
// serial one, still sorting after it. No name is probed.
class PacketNamer final {
  public:
    using Source = std::function<Result<SerialBlock>(std::uint32_t count)>;
    using Seconds = std::function<std::uint32_t()>;
    PacketNamer(Source source, Seconds seconds);

    // The next name, or nullopt when the serials have run out.
    std::optional<std::string> next(const platform::LocalTime& now, const DirectoryNames& seen);
    void refused() { lastRefused = true; }

    // Serials taken from the source at once.
    static constexpr std::uint32_t serialBlock = 256;

  private:
    std::optional<std::string> timeName(const platform::LocalTime& now) const;
    std::optional<std::uint32_t> nextSerial(const DirectoryNames& seen);

    Source source;
    Seconds seconds;
    std::string last;  // the last name given
    bool lastRefused = false;
    std::optional<std::uint32_t> lastSerial;
    std::uint32_t blockNext = 0;
    std::uint32_t blockLeft = 0;
};

// The process's namer (support/shared_serials.h, the wall clock), behind a lock: the next
// name, with refused() first when the name given before was refused.
std::optional<std::string> nextPacketName(const platform::LocalTime& now,
                                          const DirectoryNames& seen, bool previousRefused);

}  // namespace quillon::pkt
