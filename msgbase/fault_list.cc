// The fault lines of a structural check.
#include "msgbase/fault_list.h"

#include <algorithm>

namespace quillon {

void FaultList::add(std::string_view kind, std::string line) {
    auto it =
        std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (it == kinds.end()) {
        kinds.emplace_back(std::string(kind), 0);
        // Growing the vector may invalidate the iterator, so it is taken anew.
        it = kinds.end() - 1;
    }
    // Counting goes on past the limit: with perKind 20, 25 faults keep 20 lines and finish()
    // reports 5.
    if (++it->second <= perKind) lines.push_back(std::move(line));
}

void FaultList::finish() {
    // Kinds come in the order they were first added.
    for (const auto& [kind, count] : kinds) {
        if (count > perKind) {
            lines.push_back(std::to_string(count - perKind) + " more faults like the " + kind +
                            " ones above");
        }
    }
}

}  // namespace quillon
