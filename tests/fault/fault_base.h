// Helpers of the fault tests: the formats as one table, a base of each with a few messages
// posted in-process, and the check that a base still opens and holds exactly those.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_handle.h"
#include "tests/stress/area_checks.h"
#include "tests/stress/posting.h"

namespace quillon::stress {

struct FormatCase {
    const char* name;
    char format;
    std::string areaId;  // "@" stands for the base directory
};

inline void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

inline const std::vector<FormatCase>& allFormatCases() {
    static const std::vector<FormatCase> cases = {
        {"Jam", 'J', "J@/news"},   {"Squish", 'S', "S@/area"}, {"Hudson", 'H', "H001@"},
        {"Ezycom", 'E', "E0001@"}, {"FidoMsg", 'F', "F@"},     {"Packets", 'P', "P@"},
    };
    return cases;
}

inline std::string areaIn(const FormatCase& c, const std::string& baseDir) {
    std::string id = c.areaId;
    id.replace(id.find('@'), 1, baseDir);
    return id;
}

inline std::string caseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return info.param.name;
}

// Posts one message in-process in the posting driver's order; writeMessage's result, or
// invalidFunction when the area does not open.
inline ErrorCode postInProcess(const std::string& areaId, const std::string& text) {
    AreaHandle handle;
    if (!openArea(handle, allFormats(), areaId)) return ErrorCode::invalidFunction;
    MessageBase& base = handle.get();
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Fault Writer");
    base.setSubject("Fault");
    if (areaId.front() == 'P')
        base.appendKludge(
            "\x01"
            "AREA:STRESS.TEST");
    base.setOrigAddress({2, 280, 1, 0});
    base.setDestAddress({2, 280, 2, 0});
    base.appendKludge("\x01PID: Fault test");
    base.appendLine(text);
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setEchoPending(true);
    base.setMailType(MailType::echo);
    const ErrorCode e = base.writeMessage();
    (void)closeArea(handle);
    return e;
}

// Makes the base directory (with AREA1 for Ezycom, the base files for JAM and Squish) and
// posts count messages "Serial before <n>"; returns the area identifier.
inline std::string prepareBase(const FormatCase& c, const std::string& baseDir, int count) {
    std::filesystem::create_directories(baseDir);
    if (c.format == 'E') std::filesystem::create_directories(baseDir + "/AREA1");
    const std::string id = areaIn(c, baseDir);
    if (c.format == 'J' || c.format == 'S') {
        EXPECT_EQ(createArea(id), ErrorCode::none);
    }
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(postInProcess(id, serialLine("before", n)), ErrorCode::none) << id;
    }
    return id;
}

// The serial lines the base holds (read back through the reading side, or parsed from the
// packets), and whatever breaks its format's invariants.
struct Holding {
    bool opened = false;
    std::multiset<std::string> serials;
    Problems problems;
};

inline Holding holding(const FormatCase& c, const std::string& baseDir) {
    Holding h;
    if (c.format == 'P') {
        h.opened = true;
        h.serials = readPackets(baseDir, h.problems);
        return h;
    }
    const ReadBack back = readArea(areaIn(c, baseDir));
    h.opened = back.opened;
    h.serials = linesStartingWith(back, "Serial ");
    // Messages without a serial line are messages nobody posted.
    if (back.messages.size() != h.serials.size()) h.problems.push_back("unexpected messages");
    const Problems base = checkFormat(c.format, baseDir);
    h.problems.insert(h.problems.end(), base.begin(), base.end());
    return h;
}

inline std::multiset<std::string> serialsBefore(int count) {
    std::multiset<std::string> s;
    for (int n = 0; n < count; ++n) s.insert(serialLine("before", n));
    return s;
}

}  // namespace quillon::stress
