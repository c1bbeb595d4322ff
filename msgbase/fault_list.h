// FaultList: the lines a structural check reports, kept readable on a badly damaged base.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

// Collects the fault lines of a checkBase into the caller's vector: at most perKind lines of
// each kind of fault (a kind is a short name the check chooses), so that a base damaged in
// thousands of records still gives a report a sysop can read; finish() adds one line per kind
// saying how many more were found.
class FaultList final {
  public:
    static constexpr std::size_t defaultPerKind = 20;

    explicit FaultList(std::vector<std::string>& lines, std::size_t perKind = defaultPerKind)
        : lines(lines), perKind(perKind) {}

    void add(std::string_view kind, std::string line);
    // Appends the "N more faults like the KIND ones above" lines; call once, at the end.
    void finish();

  private:
    std::vector<std::string>& lines;
    std::size_t perKind;
    std::vector<std::pair<std::string, std::size_t>> kinds;
};

}  // namespace quillon
