// Posting a run's texts: each text checked, split into parts and posted into the run's
// area (run_area.h) one message at a time (message_composition.h), the failures reported,
// the text file erased once its message is safe.
#pragma once

#include <memory>
#include <string>

#include "driver/post_clock.h"
#include "driver/post_settings.h"
#include "driver/run_area.h"
#include "driver/text_source.h"
#include "msgbase/format_registry.h"
#include "platform/error_code.h"

namespace quillon {

// What a post needs besides the run's settings. Without an area, every message opens and
// closes the base itself.
struct PostContext {
    const FormatRegistry& registry;
    const PostClock& clock;
    RunArea* area = nullptr;
};

// A text file opened and its first block read (TextSource::headBytes) before its post, while
// no batch keeps the base locked: a read that waits (a file system that stalls) then holds
// no other writer back. A text that ends within that block is kept whole in memory and its
// file closed; its post reads nothing more.
class ReadAheadText final {
  public:
    explicit ReadAheadText(std::string textFile);
    const std::string& file() const { return name; }
    // Whether its post reads nothing more: the text is kept whole, or its open failed (else
    // the post reads on, after settling the batch).
    bool whole() const { return kept || opened != ErrorCode::none; }
    ErrorCode openError() const { return opened; }
    TextSource& source() { return *text; }

  private:
    std::string name;
    std::unique_ptr<TextSource> text;
    ErrorCode opened = ErrorCode::none;
    bool kept = false;
};

// Posts one message whose text is the file run.currentTextFile ("-": standard input): reads
// the text once to check it for the run's character set and to find its parts when it is
// larger than the split size (each part a message of its own), then writes each part into
// the run's area (opened when it is not open yet), its lines handed over as they are read
// again and converted, adds the export markers, and erases the file when asked and every
// part was saved (standard input never): after the deferred syncs have been made
// (flushPendingSyncs), so that no power cut loses both the message and its text. Memory
// stays at a fixed buffer whatever the text's size. Every outcome is reported on the
// console, an exception that escapes the post (memory run out) as a message not saved; a
// message not saved sets run.messageNotSaved. Returns true when all was saved.
bool postTextFile(RunState& run, const PostContext& context);
// The same with the text read ahead (its file is run.currentTextFile).
bool postTextFile(RunState& run, const PostContext& context, ReadAheadText& text);

// The end of a run's writing: closes the run's area and syncs what the run's messages left
// pending. A failed sync is reported on the console and sets run.messageNotSaved (the
// messages are in the base, but a power cut could still take them). True when it all went.
bool finishRunSyncs(RunState& run, const PostContext& context);

// Posts one message without text (nothing is erased).
bool postWithoutText(RunState& run, const PostContext& context);

}  // namespace quillon
