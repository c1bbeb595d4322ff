// The posting sequence.
#include "driver/post.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "driver/console_lines.h"
#include "driver/export_markers.h"
#include "driver/failure_reasons.h"
#include "driver/message_text.h"
#include "driver/text_source.h"
#include "msgbase/area_handle.h"
#include "msgbase/message_base.h"
#include "support/dos_file.h"
#include "support/serial_store.h"
#include "support/sync_policy.h"
#include "support/text_helpers.h"

namespace quillon {

namespace {

constexpr char controlMark = '\x01';

// The packet header's product fields: revision 1.11, capability word 1, product code 0xFE.
constexpr std::uint8_t productMajor = 1;
constexpr std::uint8_t productMinor = 11;
constexpr std::uint16_t packetCapability = 1;
constexpr std::uint16_t productCode = 0x00FE;

std::string control(std::string_view text) { return controlMark + std::string(text); }

constexpr std::size_t bytesPerKilobyte = 1024;

void appendTextLine(MessageBase& base, std::string_view line) {
    if (!line.empty() && line.front() == controlMark) {
        base.appendKludge(line);
    } else {
        base.appendLine(line);
    }
}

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
    std::string reason = failure.file.empty() ? dosErrorText(failure.code)
                                              : describeFileError(failure.file, failure.code);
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

std::string saveFailureReason(std::string_view areaId, const BaseFailure& failure,
                              ErrorCode written, std::chrono::steady_clock::duration waited) {
    const ErrorCode code = failure.isFailure() ? failure.code : written;
    if (code == ErrorCode::lockViolation || written == ErrorCode::lockViolation) {
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() / 100;
        std::string reason = "the base's lock was held by another program for " +
                             std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                             " seconds, and this program gave up";
        if (!failure.file.empty()) reason += " (" + failure.file + ")";
        return reason;
    }
    if (std::optional<std::string> words = formatErrorText(areaId, code)) {
        return *words + " (error " + std::to_string(toNumber(code)) +
               (failure.file.empty() ? "" : ", " + failure.file) + ")";
    }
    if (!failure.file.empty()) return describeFileError(failure.file, code);
    return dosErrorText(code);
}

// What made writeMessage fail: the system's error where the format noted one (a format may
// return its own code for it), else the code returned.
ErrorCode failureCause(MessageBase& base, ErrorCode written) {
    const BaseFailure& failure = base.lastFailure();
    return failure.isFailure() ? failure.code : written;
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
    BaseFailure failure;
    MessageBase* base = run.area ? area.open(*run.area, failure) : nullptr;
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
    appendExportMarkers(run.settings, *run.area, msgNum);
    return Posted::saved;
}

// The messages saved so far reach stable storage; a failure is reported and counts as a
// message not saved.
void reportFailedSync(RunState& run, ErrorCode e) {
    writeFailureStatusLine("Error writing saved messages to disk", normalColour);
    writeReason("the sync of the message base failed (" + dosErrorText(e) +
                "): a power cut could still lose messages reported saved; text files are kept");
    run.messageNotSaved = true;
}

bool syncSavedMessages(RunState& run) {
    const ErrorCode e = flushPendingSyncs();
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

std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks) {
    std::uint32_t serial = packed | ticks;
    if (run.lastSerial && serial <= *run.lastSerial) serial = *run.lastSerial + 1;
    run.lastSerial = serial;
    return serial;
}

namespace {

bool takenFromFile(const RunState& run, std::uint32_t serial) {
    return std::any_of(run.fileSerialBlocks.begin(), run.fileSerialBlocks.end(),
                       [serial](const std::pair<std::uint32_t, std::uint32_t>& block) {
                           return serial - block.first < block.second;
                       });
}

// A serial of the random source that the run has not handed out (nor 0). Runs that cannot
// use the serial file meet each other's serials only by chance, one in 2^32 per pair.
std::uint32_t randomMsgIdSerial(RunState& run, const PostClock& clock) {
    for (;;) {
        const std::uint32_t serial = clock.randomBits();
        if (serial == 0 || takenFromFile(run, serial)) continue;
        if (run.randomSerials.insert(serial).second) return serial;
    }
}

std::string serialFileProblem(ErrorCode why) {
    if (why == serialFileNotOurs) {
        return "it holds something other than a serial (DOS error " +
               std::to_string(toNumber(why)) + ")";
    }
    if (why == ErrorCode::accessDenied) {
        return dosErrorText(why) + ": no permission, not an ordinary file, or a symbolic link";
    }
    return dosErrorText(why);
}

}  // namespace

std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock) {
    if (run.reservedSerials > 0) {
        --run.reservedSerials;
        return run.nextReservedSerial++;
    }
    if (clock.storedSerial && !run.serialFileFailed) {
        ErrorCode why = ErrorCode::fileNotFound;  // no place for the file at all
        if (!run.serialFile.empty()) {
            const std::uint32_t wanted =
                std::clamp<std::uint32_t>(run.serialsWanted, 1, maxSerialBlock);
            Result<SerialBlock> stored = clock.storedSerial(run.serialFile, wanted);
            // The default place's directories are made only when the file is not there.
            if (!stored && run.serialFileIsDefault &&
                (stored.error() == ErrorCode::pathNotFound ||
                 stored.error() == ErrorCode::fileNotFound) &&
                makeParentDirectories(run.serialFile) == ErrorCode::none) {
                stored = clock.storedSerial(run.serialFile, wanted);
            }
            if (stored) {
                run.fileSerialBlocks.emplace_back(stored->first, stored->count);
                run.nextReservedSerial = stored->first + 1;
                run.reservedSerials = stored->count - 1;
                return stored->first;
            }
            why = stored.error();
        }
        run.serialFileFailed = true;
        writeWarning("MSGID serial file " +
                     (run.serialFile.empty() ? std::string("(no place)") : run.serialFile) +
                     " cannot be used: " + serialFileProblem(why) +
                     (clock.randomBits ? "; serials are random" : "; serials come from the clock"));
    }
    if (clock.randomBits) return randomMsgIdSerial(run, clock);
    return nextMsgIdSerial(run, clock.nowPacked(), clock.tickCount());
}

ErrorCode writePostedMessage(MessageBase& base, RunState& run, const PostClock& clock,
                             const MessageFields& fields, const TextPart* text, RunArea* area) {
    const PostSettings& s = run.settings;
    base.beginNewMessage();
    base.setToName(fields.toName);
    base.setFromName(fields.fromName);
    base.setSubject(text != nullptr && text->count > 1
                        ? partSubject(fields.subject, *text, s.charset)
                        : fields.subject);
    if (s.packetMode) {
        base.setPacketRevision(productMajor, productMinor);
        base.setPacketCapability(packetCapability);
        base.setPacketProductCode(productCode);
        base.setPacketPassword(s.packetPassword);
        if (s.packetFrom || s.packetTo) {
            base.setPacketAddresses(s.packetFrom.value_or(s.origAddress),
                                    s.packetTo.value_or(s.destAddress));
        }
        if (!s.areaTag.empty()) base.appendKludge(control("AREA:" + s.areaTag));
    }
    // Some classes add their INTL/FMPT/TOPT lines as the addresses are set, so these come
    // before the driver's own control lines.
    base.setOrigAddress(s.origAddress);
    base.setDestAddress(s.destAddress);
    if (!s.origAddress.isEmpty()) {
        const std::uint32_t serial = takeMsgIdSerial(run, clock);
        base.appendKludge(
            control("MSGID: " + formatAddress(s.origAddress) + " " + lowerStr(hexLong(serial))));
    }
    base.appendKludge(control("PID: " + std::string(programTitle)));
    if (s.tzutc) {
        const int offset = clock.utcOffsetMinutes ? clock.utcOffsetMinutes() : 0;
        base.appendKludge(control("TZUTC: " + formatUtcOffset(offset)));
    }
    if (const std::string_view chrs = chrsValue(s.charset); !chrs.empty()) {
        base.appendKludge(control("CHRS: " + std::string(chrs)));
    }
    if (text != nullptr &&
        !text->lines->appendNextPart([&](std::string_view line) { appendTextLine(base, line); })) {
        // Never written: the format drops what was appended when the base is closed.
        writeFailureStatusLine("Error saving message", normalColour);
        writeReason(text->lines->failureReason());
        return ErrorCode::readFault;
    }

    base.setPrivate(s.flags.has(postFlag::privateMail));
    base.setDate(formatDate(clock.nowPacked()));
    base.setTime(formatTime(clock.nowPacked()));
    base.setLocal(true);
    // Echomail and netmail are mail still to be sent: Sent stays clear, which is what a
    // tosser's scan looks for, and the export mark (echo-pending, or the netmail counterpart
    // the format keeps for the mail type) is set. Only local mail is stored as sent.
    const bool leavesTheSystem = s.flags.has(postFlag::echomail) || s.mailType == MailType::net;
    base.setEchoPending(leavesTheSystem);
    base.setSent(!leavesTheSystem);
    base.setCrash(s.flags.has(postFlag::crash));
    base.setFileRequest(s.flags.has(postFlag::fileRequest));
    base.setFileAttach(s.flags.has(postFlag::fileAttach));
    base.setKillSent(s.flags.has(postFlag::killSent));
    base.setReceiptRequest(s.flags.has(postFlag::receiptRequest));
    base.setMailType(s.mailType);
    if (!fields.originLine.empty()) {
        base.appendLine("---");
        base.appendLine(" * Origin: " + fields.originLine + " (" + formatAddress(s.origAddress) +
                        ")");
    }

    // The write waits for the base's lock as long as the format's retries allow; the time
    // it took is how long another program held it when it fails with a lock violation.
    const auto writeStart = std::chrono::steady_clock::now();
    const ErrorCode written = base.writeMessage();
    const auto writeTime = std::chrono::steady_clock::now() - writeStart;
    if (written != ErrorCode::none && area != nullptr &&
        area->retriesAfterSettle(failureCause(base, written))) {
        return written;  // tried again once the batch has given its files back
    }
    if (written != ErrorCode::none) {
        writeFailureStatusLine("Error saving message", normalColour);
        writeReason(saveFailureReason(s.areaId, base.lastFailure(), written, writeTime));
        return written;
    }
    std::string savedLine =
        "Message Saved to " + (run.area ? describeArea(*run.area, s.areaTag) : std::string());
    if (area == nullptr || !area->holdSaved(savedLine, base.getMsgNum())) {
        writeStatusLine(savedLine);
    }
    return written;
}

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

MessageBase* RunArea::open(const AreaId& areaId, BaseFailure& failure) {
    if (handle.isEmpty()) {
        if (!openArea(handle, areaId, BaseAccess::readWrite, &failure)) return nullptr;
        batchOn = run != nullptr && handle.get().setBatchedCommits(true);
    }
    return &handle.get();
}

void RunArea::close() {
    if (handle.isEmpty()) return;
    (void)settle();
    if (!handle.isEmpty()) (void)closeArea(handle);
    batchOn = false;
}

bool RunArea::holdSaved(std::string savedLine, std::int32_t msgNum) {
    if (!batchOn) return false;
    if (pending.empty()) {
        holdBatchLines();
        batchStart = std::chrono::steady_clock::now();
    }
    Pending message{.place = markBatchResult(),
                    .savedLine = std::move(savedLine),
                    .msgNum = msgNum,
                    .textFile = run->currentTextFile};
    pending.push_back(std::move(message));
    return true;
}

bool RunArea::eraseWhenSaved(std::string textFile) {
    if (pending.empty() || pending.back().textFile != run->currentTextFile) return false;
    pending.back().eraseFile = std::move(textFile);
    return true;
}

bool RunArea::retriesAfterSettle(ErrorCode error) const {
    return error == ErrorCode::tooManyOpenFiles && batchOn && !pending.empty();
}

void RunArea::settleWhenDue() {
    if (pending.empty()) return;
    if (pending.size() >= maxBatchMessages ||
        std::chrono::steady_clock::now() - batchStart >= batchWindow) {
        (void)settle();
    }
}

bool RunArea::settle() {
    if (pending.empty()) return true;
    std::vector<Pending> batch;
    batch.swap(pending);
    MessageBase& base = handle.get();
    // As in guardedPost: an exception out of the commit is a batch not saved (the base
    // undoes the pending batch when it closes below).
    ErrorCode committed = ErrorCode::none;
    std::string why;
    try {
        committed = base.commitBatch();
        if (committed != ErrorCode::none)
            why = saveFailureReason(run->settings.areaId, base.lastFailure(), committed, {});
    } catch (const std::bad_alloc&) {
        committed = ErrorCode::notEnoughMemory;
        why = "out of memory";
    } catch (const std::exception& e) {
        committed = ErrorCode::generalFailure;
        why = std::string("unexpected error: ") + e.what();
    }
    bool synced = false;
    ErrorCode flushed = ErrorCode::none;
    releaseBatchLines([&](std::size_t place) {
        const Pending& message = batch[place];
        if (committed != ErrorCode::none) {
            writeFailureStatusLine("Error saving message", normalColour);
            writeReason(why);
            return;
        }
        writeStatusLine(message.savedLine);
        appendExportMarkers(run->settings, *run->area, message.msgNum);
        if (message.eraseFile.empty()) return;
        // A text goes only once its message is on stable storage. A failed flush is reported
        // for every text kept, as a run that commits each message reports it.
        if (!synced) {
            flushed = flushPendingSyncs();
            synced = true;
        }
        if (flushed != ErrorCode::none) {
            reportFailedSync(*run, flushed);
            return;
        }
        if (eraseFile(message.eraseFile)) writeStatusLine("Erasing " + message.eraseFile);
    });
    if (committed != ErrorCode::none) {
        run->messageNotSaved = true;
        // As after any message not saved: the next one starts from a fresh open.
        (void)closeArea(handle);
        batchOn = false;
        return false;
    }
    return flushed == ErrorCode::none;
}

bool postWithoutText(RunState& run, const PostContext& context) {
    const bool saved = guardedPost(context, [&] {
        const std::optional<MessageFields> fields =
            prepareFields(run.settings, fieldWidthsOf(run));
        if (!fields) return false;
        Posted posted = postTo(run, context, *fields, nullptr);
        if (posted == Posted::again) posted = postTo(run, context, *fields, nullptr, false);
        return posted == Posted::saved;
    });
    if (!saved) run.messageNotSaved = true;
    return saved;
}

std::string describeArea(const AreaId& area, std::string_view areaTag) {
    const FormatEntry& format = area.format();
    if (format.areaLabel.empty()) return {};
    std::string text(format.areaLabel);
    if (format.writesPackets && !areaTag.empty()) text += " (Area: " + std::string(areaTag) + ")";
    text += ": ";
    if (format.boardDigits > 0) text += std::string(area.board()) + " in ";
    return text + std::string(area.path());
}

}  // namespace quillon
