// The posting sequence of a run's texts.
#include "driver/post.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "driver/console_lines.h"
#include "driver/export_markers.h"
#include "driver/failure_reasons.h"
#include "driver/lock_wait_setting.h"
#include "driver/message_composition.h"
#include "driver/message_text.h"
#include "driver/save_failure.h"
#include "msgbase/area_handle.h"
#include "msgbase/message_base.h"
#include "platform/system_error.h"
#include "support/files_by_name.h"
#include "support/sync_policy.h"

namespace quillon {

namespace {

constexpr std::size_t bytesPerKilobyte = 1024;

// The letters the registry knows, for the reason of an area whose letter it does not.
std::string knownLetters(const FormatRegistry& registry) {
    std::string text;
    for (const FormatEntry& entry : registry.entries()) {
        if (!text.empty()) text += ", ";
        text += std::string(1, entry.letter) + " (" + std::string(entry.name) + ")";
    }
    return text;
}

// Why an area whose letter no format has cannot be opened.
std::string unknownLetterReason(std::string_view areaId, const FormatRegistry& registry) {
    return "no message base format has the letter " +
           std::string(areaId.empty() ? "" : areaId.substr(0, 1)) + "; the format letters are " +
           knownLetters(registry) + ", and R and G look an area up";
}

// Why openArea failed: the file and its error, and for a base that is not there the command
// that creates it.
std::string openFailureReason(const BaseFailure& failure, const AreaId& id) {
    const std::string_view areaId = id.text();
    std::string reason = failure.file.empty()
                             ? dosErrorText(failure.code, failure.systemError)
                             : describeFileError(failure.file, failure.code, failure.systemError);
    // A DOS path in the identifier (after the letter and a board number) whose drive has no
    // mapping is the cause whatever the format reported.
    if (const std::size_t colon = areaId.find(':'); colon >= 2 && colon != std::string::npos) {
        const char drive = areaId[colon - 1];
        const bool isLetter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
        if (isLetter) {
            if (std::optional<std::string> unmapped = unmappedDrive(areaId.substr(colon - 1))) {
                return *unmapped;
            }
        }
    }
    if (failure.code == ErrorCode::fileNotFound || failure.code == ErrorCode::pathNotFound) {
        reason += "; create the base with: quillon-base create " + std::string(areaId);
    }
    return reason;
}

// The area format's field widths; a letter no format has stores nothing.
FieldWidths fieldWidthsOf(const RunState& run) {
    return run.area ? run.area->format().fieldWidths : FieldWidths{};
}

// How a message went: saved, not saved (reported), or to be tried again now that the
// pending batch was settled (RunArea::retriesAfterSettle; nothing reported).
enum class Posted : std::uint8_t { saved, notSaved, again };

// The messages of a run are rounds on the run's open base (or, without one, complete
// open-write-close cycles). Between two messages no lock is held, except the base's own
// while a batch is pending (RunArea). The driver's own files (the serial file, the marker
// files) are each locked and given back within one call. A message tried again is not
// announced again (announce).
Posted postTo(RunState& run, const PostContext& context, const MessageFields& fields,
              const TextPart* text, bool announce = true) {
    RunArea own;
    RunArea& area = context.area != nullptr ? *context.area : own;
    // The parts of a split text are saved one by one: each is committed before the next is
    // written, so that a part not saved stops the text.
    const bool alone = text != nullptr && text->count > 1;
    if (alone) (void)area.settle();
    // A failure of this message is told with the cause of its own system call, never with
    // one an earlier message left behind.
    platform::forgetSystemCause();
    BaseFailure failure;
    MessageBase* base =
        run.area ? area.open(*run.area, failure, runLockWait(run.settings)) : nullptr;
    if (base == nullptr) {
        writeFailureLine("Unable to open msg base: " + run.settings.areaId);
        writeReason(run.area ? openFailureReason(failure, *run.area)
                             : unknownLetterReason(run.settings.areaId, context.registry));
        return Posted::notSaved;
    }
    if (text != nullptr && announce) {
        std::string posting = "Posting: " + shownName(run.currentTextFile);
        if (text->count > 1) {
            posting +=
                " [" + std::to_string(text->number) + "/" + std::to_string(text->count) + "]";
        }
        writeStatusLine(posting);
    }
    const ErrorCode written = writePostedMessage(*base, run, context.clock, fields, text, &area);
    const std::int32_t msgNum = written == ErrorCode::none ? base->getMsgNum() : 0;
    const bool again =
        written != ErrorCode::none && area.retriesAfterSettle(failureCause(*base, written));
    // A failed message closes the base: the next one starts from a fresh open, whatever the
    // failure left in the object. The close settles the pending batch first.
    if (written != ErrorCode::none || context.area == nullptr) area.close();
    if (again) return Posted::again;
    if (written != ErrorCode::none) return Posted::notSaved;
    if (area.batching()) return !alone || area.settle() ? Posted::saved : Posted::notSaved;
    run.tally.committed(run.currentTextFile);
    appendExportMarkers(run.settings, *run.area, msgNum);
    return Posted::saved;
}

bool syncSavedMessages(RunState& run) {
    const ErrorCode e = flushPendingSyncs();
    run.tally.flushed(e);
    if (e == ErrorCode::none) return true;
    reportFailedSync(run, e);
    return false;
}

void reportUnreadableText(const std::string& textFile, ErrorCode error) {
    writeFailureLine("Unable to open msg text file: " + shownName(textFile));
    if (textFile == standardInputName) {
        // Closed when the run started (or opened for writing only): no text, not an empty one.
        writeReason(error == ErrorCode::invalidHandle
                        ? "standard input is not open for reading: " + dosErrorText(error)
                        : dosErrorText(error));
        return;
    }
    writeReason(describeFileError(textFile, error));
}

// Posts the text as one message, or as its parts; stops at the first part not saved.
bool postText(RunState& run, const PostContext& context, TextSource& source) {
    std::optional<PostText> text;
    const auto readText = [&] {
        text.emplace(source, run.settings.charset,
                     std::size_t{run.settings.splitKilobytes} * bytesPerKilobyte,
                     run.currentTextFile);
        return text->check();
    };
    const PostText::Check checked = readText();
    if (checked == PostText::Check::readFailed) {
        reportUnreadableText(run.currentTextFile, text->readError());
        return false;
    }
    const std::optional<MessageFields> fields = prepareFields(run.settings, fieldWidthsOf(run));
    if (!fields) return false;
    if (checked == PostText::Check::invalid) {
        text->reportInvalid();
        return false;
    }
    for (int n = 1; n <= text->partCount(); ++n) {
        const TextPart part{.lines = &*text, .number = n, .count = text->partCount()};
        Posted posted = postTo(run, context, *fields, &part);
        if (posted == Posted::again) {
            // Only a text that joined a batch gets here: one part, kept whole in memory, so
            // it is handed over again from its first line without another read of the file.
            if (const ErrorCode e = source.rewind(); e != ErrorCode::none) {
                reportUnreadableText(run.currentTextFile, e);
                return false;
            }
            if (readText() != PostText::Check::ok) {
                reportUnreadableText(run.currentTextFile, text->readError());
                return false;
            }
            const TextPart again{.lines = &*text, .number = n, .count = text->partCount()};
            posted = postTo(run, context, *fields, &again, false);
        }
        if (posted != Posted::saved) return false;
    }
    return true;
}

// Runs one post, turning an exception that escapes it (memory run out: the text is never
// held whole, but a format may still ask for more than there is; or another fault) into the
// failure lines of a message not saved. The format's own rollback left the base as it was
// as the exception passed; the run's base is closed, as after any failed message.
template <typename Post>
bool guardedPost(const PostContext& context, Post post) {
    std::string why;
    try {
        return post();
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& e) {
        why = std::string("unexpected error: ") + e.what();
    }
    writeFailureStatusLine("Error saving message", normalColour);
    writeReason(why);
    if (context.area != nullptr) context.area->close();
    return false;
}

}  // namespace
ReadAheadText::ReadAheadText(std::string textFile) : name(std::move(textFile)) {
    try {
        text = std::make_unique<TextSource>();
        opened = text->open(name);
        if (opened == ErrorCode::none) kept = text->keepWholeInMemory();
    } catch (const std::bad_alloc&) {
        opened = ErrorCode::notEnoughMemory;
    }
}

bool postTextFile(RunState& run, const PostContext& context) {
    // No batch waits while the text is opened and read.
    if (context.area != nullptr) (void)context.area->settle();
    ReadAheadText text(run.currentTextFile);
    return postTextFile(run, context, text);
}

bool postTextFile(RunState& run, const PostContext& context, ReadAheadText& text) {
    if (context.area != nullptr) context.area->settleWhenDue();
    run.tally.begin(run.currentTextFile);
    const bool saved = guardedPost(context, [&] {
        if (text.openError() != ErrorCode::none) {
            reportUnreadableText(run.currentTextFile, text.openError());
            return false;
        }
        // A text not kept whole is read on while no batch keeps the base locked.
        if (context.area != nullptr && !text.whole()) (void)context.area->settle();
        return postText(run, context, text.source());
    });
    if (!saved) {
        // A text file whose message was not saved is never erased.
        run.messageNotSaved = true;
        run.tally.notSaved(run.currentTextFile);
        return false;
    }
    // Standard input is never erased, and a text only once its message is on stable
    // storage.
    if (run.settings.flags.has(postFlag::eraseTextFile) &&
        run.currentTextFile != standardInputName) {
        if (context.area != nullptr && context.area->eraseWhenSaved(run.currentTextFile)) {
            return true;
        }
        if (!syncSavedMessages(run)) return false;
        if (eraseFile(run.currentTextFile)) writeStatusLine("Erasing " + run.currentTextFile);
    }
    return true;
}

bool finishRunSyncs(RunState& run, const PostContext& context) {
    if (context.area != nullptr) context.area->close();
    return syncSavedMessages(run);
}

bool postWithoutText(RunState& run, const PostContext& context) {
    const bool saved = guardedPost(context, [&] {
        const std::optional<MessageFields> fields = prepareFields(run.settings, fieldWidthsOf(run));
        if (!fields) return false;
        Posted posted = postTo(run, context, *fields, nullptr);
        if (posted == Posted::again) posted = postTo(run, context, *fields, nullptr, false);
        return posted == Posted::saved;
    });
    if (!saved) run.messageNotSaved = true;
    return saved;
}

}  // namespace quillon
