// RunTally: the texts a run has posted and what became of each, for the line that ends a
// run of more than one text ("■ 4 of 5 messages saved").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_code.h"

namespace quillon {

// A text counts as saved when every message made of it (each part of a split text) passed
// its commit and the sync that followed did not fail. Texts are named by the run's text
// file; a name the tally has not begun is ignored (a post without text).
class RunTally final {
  public:
    // A text's post begins.
    void begin(std::string textFile);
    // A message of the text passed its commit (it is on stable storage once the next flush
    // of the pending syncs succeeds).
    void committed(std::string_view textFile);
    // A message of the text was not saved; the text stays not saved whatever follows.
    void notSaved(std::string_view textFile);
    // The pending syncs were flushed with result e: a failure takes back every text
    // committed since the previous flush.
    void flushed(ErrorCode e);

    std::size_t texts() const { return entries.size(); }
    std::size_t saved() const;
    // The texts not saved, in the order they were posted.
    std::vector<std::string> notSavedTexts() const;

  private:
    struct Entry {
        std::string file;
        bool committed = false;
        bool failed = false;
    };
    // The entry of the text most recently begun under that name; null when none is.
    Entry* find(std::string_view textFile);
    std::vector<Entry> entries;
    std::vector<std::size_t> unsynced;  // entries committed since the last flush
};

}  // namespace quillon
