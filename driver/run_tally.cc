// The count of a run's texts saved.
#include "driver/run_tally.h"

#include <utility>

namespace quillon {

void RunTally::begin(std::string textFile) { entries.push_back({.file = std::move(textFile)}); }

RunTally::Entry* RunTally::find(std::string_view textFile) {
    // The text asked about is almost always the last one begun, or one of a pending batch.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->file == textFile) return &*it;
    }
    return nullptr;
}

void RunTally::committed(std::string_view textFile) {
    Entry* entry = find(textFile);
    if (entry == nullptr) return;
    entry->committed = true;
    unsynced.push_back(static_cast<std::size_t>(entry - entries.data()));
}

void RunTally::notSaved(std::string_view textFile) {
    if (Entry* entry = find(textFile)) entry->failed = true;
}

void RunTally::flushed(ErrorCode e) {
    if (e != ErrorCode::none) {
        for (const std::size_t i : unsynced) entries[i].failed = true;
    }
    unsynced.clear();
}

std::size_t RunTally::saved() const {
    std::size_t count = 0;
    for (const Entry& entry : entries) count += entry.committed && !entry.failed;
    return count;
}

std::vector<std::string> RunTally::notSavedTexts() const {
    std::vector<std::string> names;
    for (const Entry& entry : entries) {
        if (!entry.committed || entry.failed) names.push_back(entry.file);
    }
    return names;
}

}  // namespace quillon
