// quillon-base copy. The source is read through quillon::Area (read-only), the target
// written through it (read-write, made when missing), 100 messages a batch. What the target
// keeps is learnt by reading each committed message back and comparing it with what was
// appended; a packet directory cannot be read back, so there the packed message's fields
// stand in for the read.
//
// Failures: an append that fails undoes only its own message, so the batch before it is
// committed; a commit that fails undoes the whole batch, so its messages are appended again
// one at a time, each committed on its own, until one fails. Either way the target ends
// holding exactly the messages before the one that failed.
#include "tools/base_copy.h"

#include <quillon/area.h>
#include <quillon/message.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/area_id.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/log_file.h"
#include "tools/tool_exit_codes.h"

namespace quillon {
namespace {

constexpr std::size_t batchMessages = 100;
constexpr std::uint8_t plainColour = 7;
constexpr char controlA = '\x01';
constexpr char carriageReturn = '\r';

constexpr std::string_view usageLine =
    "usage: quillon-base copy SRC-AREA-ID DST-AREA-ID [--mail-type local|echo|net]";

// The attribute names of quillon-base's listings.
constexpr std::pair<Attribute, std::string_view> attributeNames[] = {
    {Attribute::privateMail, "private"},
    {Attribute::crash, "crash"},
    {Attribute::received, "received"},
    {Attribute::sent, "sent"},
    {Attribute::fileAttach, "fileAttach"},
    {Attribute::killSent, "killSent"},
    {Attribute::local, "local"},
    {Attribute::fileRequest, "fileRequest"},
    {Attribute::receiptRequest, "receiptRequest"},
    {Attribute::isReceipt, "isReceipt"},
    {Attribute::auditRequest, "auditRequest"},
    {Attribute::echoPending, "echoPending"},
};

struct Arguments {
    std::string source;
    std::string target;
    MailType mailType = MailType::local;
};

std::optional<Arguments> parseArguments(const std::vector<std::string>& args) {
    Arguments parsed;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--mail-type" && i + 1 < args.size()) {
            const std::string& type = args[++i];
            if (type == "local") {
                parsed.mailType = MailType::local;
            } else if (type == "echo") {
                parsed.mailType = MailType::echo;
            } else if (type == "net") {
                parsed.mailType = MailType::net;
            } else {
                return std::nullopt;
            }
        } else if (arg.empty() || arg.front() == '-') {
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return std::nullopt;
    parsed.source = positional[0];
    parsed.target = positional[1];
    return parsed;
}

std::string_view tagOf(std::string_view line) {
    return line.substr(0, std::min(line.find(' '), line.find(':')));
}

bool isAddressingLine(std::string_view line) {
    const std::string_view tag = tagOf(line);
    return tag == "INTL" || tag == "FMPT" || tag == "TOPT";
}

// The kinds of change the target made, each with the number of messages it concerns, in the
// order they were first met.
class LossReport {
  public:
    void note(std::string words) {
        const auto [place, isNew] = seen.try_emplace(words, lines.size());
        if (isNew) lines.push_back({std::move(words), 0});
        ++lines[place->second].messages;
    }
    // The same kind once for a message however often it was met in it.
    void noteOnce(std::set<std::string>& inMessage, std::string words) {
        if (inMessage.insert(words).second) note(std::move(words));
    }
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (const Line& line : lines) {
            out.push_back(std::to_string(line.messages) +
                          (line.messages == 1 ? " message: " : " messages: ") + line.words);
        }
        return out;
    }

  private:
    struct Line {
        std::string words;
        int messages;
    };
    std::vector<Line> lines;
    std::map<std::string, std::size_t> seen;
};

// The target as the summary names it.
struct TargetFacts {
    std::string name;  // the format's: "Hudson", "JAM", ...
    MailType mailType;
};

void compareName(LossReport& losses, const TargetFacts& target, std::string_view field,
                 const std::string& appended, const std::string& stored) {
    if (appended == stored) return;
    if (stored.size() < appended.size() && appended.starts_with(stored)) {
        losses.note("the " + std::string(field) + " was cut to " + std::to_string(stored.size()) +
                    " characters for " + target.name);
    } else {
        losses.note("the " + std::string(field) + " was not kept as it was");
    }
}

// What the target made of one appended message (stored: as read back, or as the format's
// fields hold it).
void compareMessage(LossReport& losses, const TargetFacts& target, const Message& appended,
                    const Message& stored) {
    using namespace std::chrono;
    compareName(losses, target, "sender's name", appended.from, stored.from);
    compareName(losses, target, "recipient's name", appended.to, stored.to);
    compareName(losses, target, "subject", appended.subject, stored.subject);
    if (appended.orig != stored.orig) losses.note("the sender's address was not kept whole");
    if (appended.dest != stored.dest) losses.note("the recipient's address was not kept whole");
    if (!appended.written) {
        losses.note("the date was not a date; the time of the copy was stored");
    } else if (stored.written == floor<minutes>(*appended.written)) {
        if (stored.written != appended.written) losses.note("the seconds of the date were dropped");
    } else if (stored.written != appended.written) {
        losses.note("the date was not kept as it was");
    }
    for (const auto& [attribute, name] : attributeNames) {
        const bool had = appended.attributes.has(attribute);
        if (had && !stored.attributes.has(attribute)) {
            // Where the export mark lives, it is kept only for echo and net mail.
            const bool exportMark =
                attribute == Attribute::echoPending && target.mailType == MailType::local;
            losses.note("the attribute " + std::string(name) + " was not kept (" +
                        (exportMark ? "local mail has no export mark; see --mail-type"
                                    : target.name + " has no place for it") +
                        ")");
        } else if (!had && stored.attributes.has(attribute)) {
            losses.note("the target set the attribute " + std::string(name));
        }
    }
    if (appended.replyTo != stored.replyTo) {
        losses.note("the link to the message it answers was not kept");
    }
    if (appended.seeAlso != stored.seeAlso) {
        losses.note("the link to its first answer was not kept");
    }
    if (appended.cost != stored.cost) losses.note("the cost was not kept");

    // Control lines as a multiset; the addressing lines follow the addresses compared above.
    std::set<std::string> inMessage;
    std::multiset<std::string_view> left;
    for (const std::string& line : stored.controlLines) {
        if (!isAddressingLine(line)) left.insert(line);
    }
    std::vector<std::string_view> missing;
    for (const std::string& line : appended.controlLines) {
        if (isAddressingLine(line)) continue;
        const auto found = left.find(line);
        if (found != left.end()) {
            left.erase(found);
        } else {
            missing.push_back(line);
        }
    }
    for (std::string_view line : missing) {
        const std::string tag(tagOf(line));
        bool changed = false;
        for (auto it = left.begin(); it != left.end(); ++it) {
            if (tagOf(*it) == tag) {
                left.erase(it);
                changed = true;
                break;
            }
        }
        losses.noteOnce(inMessage, "the control line " + tag +
                                       (changed ? " was not kept as it was" : " was dropped"));
    }
    for (std::string_view line : left) {
        losses.noteOnce(inMessage, "the target added a control line " + std::string(tagOf(line)));
    }

    const std::string& text = appended.text;
    if (text == stored.text) return;
    if (stored.text == text + "\r" || stored.text == text + "\r\n") {
        losses.note("a line end was added after the last line of the text");
    } else if (stored.text.size() < text.size() && text.starts_with(stored.text)) {
        losses.note("the text was cut to " + std::to_string(stored.text.size()) + " bytes");
    } else {
        losses.note("the text was not kept byte for byte");
    }
}

// A packed message as a packet's fields hold an appended one (nothing reads packets back
// here): names and subject cut to their widths; no bits for isReceipt and the export mark;
// no reply links.
Message packedFieldsOf(const Message& m, const FieldWidths& widths) {
    Message packed = m;
    packed.from = m.from.substr(0, std::min(m.from.size(), widths.name));
    packed.to = m.to.substr(0, std::min(m.to.size(), widths.name));
    packed.subject = m.subject.substr(0, std::min(m.subject.size(), widths.subject));
    packed.attributes.clear(Attribute::isReceipt).clear(Attribute::echoPending);
    packed.replyTo = 0;
    packed.seeAlso = 0;
    return packed;
}

// JAM keeps SEEN-BY and PATH as subfields, which a read gives as control lines ahead of the
// text; in the other formats they end the text, SEEN-BY as plain lines, PATH as a control
// line, where tossers and readers look for them.
void moveTrailingLines(Message& m) {
    const auto trailing = [](std::string_view line) {
        return tagOf(line) == "SEEN-BY" || tagOf(line) == "PATH";
    };
    if (std::none_of(m.controlLines.begin(), m.controlLines.end(), trailing)) return;
    std::vector<std::string> seenBy;
    std::vector<std::string> path;
    std::vector<std::string> kept;
    for (std::string& line : m.controlLines) {
        const std::string_view tag = tagOf(line);
        if (tag == "SEEN-BY") {
            seenBy.push_back(std::move(line));
        } else if (tag == "PATH") {
            path.push_back(std::move(line));
        } else {
            kept.push_back(std::move(line));
        }
    }
    m.controlLines = std::move(kept);
    if (!m.text.empty() && m.text.back() != carriageReturn) m.text += carriageReturn;
    for (const std::string& line : seenBy) m.text += line + carriageReturn;
    for (const std::string& line : path) m.text += controlA + line + carriageReturn;
}

// The files of a base that opens read-only by their identity (device, inode); none when it
// does not open or its format has no files of its own.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> filesOf(const AreaId& id) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> files;
    if (!id.format().canRead) return files;
    AreaHandle area;
    if (!openArea(area, id, BaseAccess::readOnly)) return files;
    const std::vector<std::string> names = area.get().baseFiles();
    (void)closeArea(area);
    for (const std::string& name : names) {
        const Result<platform::FileHandle> file =
            platform::openFile(name, platform::Access::readOnly);
        if (!file) continue;
        const Result<platform::FileStatus> status = platform::statusOf(*file);
        if (status) files.try_emplace({status->device, status->inode}, name);
    }
    return files;
}

// A file both bases use (the target's name for it), or "" when they have none in common:
// the same base under two spellings, or two boards of one Hudson or Ezycom base.
std::string sharedFile(const AreaId& source, const AreaId& target) {
    const auto sourceFiles = filesOf(source);
    for (const auto& [identity, name] : filesOf(target)) {
        if (sourceFiles.contains(identity)) return name;
    }
    return {};
}

class Copy {
  public:
    Copy(std::string_view program, const AreaId& sourceId, const AreaId& targetId, Area& source,
         Area& target, MailType mailType)
        : program(program),
          sourceId(sourceId),
          targetId(targetId),
          source(source),
          target(target),
          facts{target.format() == Format::packet ? std::string("type 2+ packets")
                                                  : std::string(formatName(target.format())),
                mailType},
          showProgress(platform::standardOutputIsTerminal()) {}

    int run() {
        total = source.count();
        if (const Expected<void> begun = target.beginBatch(); !begun) {
            return stopped("cannot begin a batch of appends: " + begun.error().message());
        }
        for (const Message& m : source.messages()) {
            Pending p{.sourceNumber = m.number,
                      .replyTo = m.replyTo,
                      .seeAlso = m.seeAlso,
                      .appended = m,
                      .number = 0};
            prepare(p);
            const Expected<std::int32_t> number = target.append(p.appended);
            if (!number) {
                failed(p.sourceNumber, number.error());
                break;
            }
            p.number = *number;
            numbers[p.sourceNumber] = p.number;
            batch.push_back(std::move(p));
            lastRead = m.number;
            if (batch.size() == batchMessages && !commit(true)) break;
        }
        if (!failure && source.walkError().isFailure()) {
            failure = (lastRead == 0 ? std::string("the first message")
                                     : "the message after " + std::to_string(lastRead)) +
                      " of " + sourceId.text() +
                      " could not be read: " + source.walkError().message();
        }
        (void)commit(false);
        return finish();
    }

  private:
    struct Pending {
        std::int32_t sourceNumber;
        std::int32_t replyTo;  // the source's links
        std::int32_t seeAlso;
        Message appended;
        std::int32_t number;  // in the target: as append gave it, then as the commit did
    };

    // The message as it goes into the target: its links to the numbers the messages got
    // there, SEEN-BY and PATH where the target keeps them.
    void prepare(Pending& p) {
        const auto numberOf = [&](std::int32_t sourceNumber) -> std::int32_t {
            const auto found = numbers.find(sourceNumber);
            return found != numbers.end() ? found->second : 0;
        };
        p.appended.number = 0;
        // A packet has no reply links (nor numbers): the comparison with its fields says so.
        if (target.format() != Format::packet) {
            p.appended.replyTo = p.replyTo != 0 ? numberOf(p.replyTo) : 0;
            p.appended.seeAlso = p.seeAlso != 0 ? numberOf(p.seeAlso) : 0;
        }
        if (target.format() != Format::jam) moveTrailingLines(p.appended);
    }

    // Commits the pending batch, and begins the next when another is wanted; false when the
    // copy stops. A failure met in an append or in the source is kept; the messages before
    // it are saved all the same.
    bool commit(bool another) {
        const Expected<void> committed = target.commitBatch();
        if (committed) {
            // A *.MSG message whose number another writer took before the commit went in
            // under a higher one: read back, and linked to, by the number it got.
            const std::vector<std::int32_t>& given = target.committedNumbers();
            if (given.size() == batch.size()) {
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    batch[i].number = given[i];
                    numbers[batch[i].sourceNumber] = given[i];
                }
            }
            for (const Pending& p : batch) accept(p);
            batch.clear();
        } else {
            appendOneByOne();
        }
        showCount();
        if (failure || !another) return false;
        if (const Expected<void> begun = target.beginBatch(); !begun) {
            failure = "cannot begin a batch of appends in " + targetId.text() + ": " +
                      begun.error().message();
            return false;
        }
        return true;
    }

    // The failed commit undid the batch: each of its messages again, on its own, up to the
    // first that fails, which is then the message that failed. When none fails, the batch
    // is in as if its commit had gone well, and the copy goes on.
    void appendOneByOne() {
        std::vector<Pending> undone = std::move(batch);
        batch.clear();
        for (const Pending& p : undone) numbers.erase(p.sourceNumber);
        for (Pending& p : undone) {
            prepare(p);
            const Expected<std::int32_t> number = target.append(p.appended);
            if (!number) {
                // Any failure kept from later in the source goes: this message is the first.
                failure.reset();
                failed(p.sourceNumber, number.error());
                return;
            }
            p.number = *number;
            numbers[p.sourceNumber] = p.number;
            accept(p);
        }
    }

    void failed(std::int32_t sourceNumber, const Error& error) {
        failure = "message " + std::to_string(sourceNumber) + " of " + sourceId.text() +
                  " could not be stored in " + targetId.text() + ": " + error.message();
    }

    // A message that is in the target: counted, and what the target kept of it compared. It
    // is read by the number it got (p.number, as the commit gave it).
    void accept(const Pending& p) {
        ++copied;
        for (std::string& words : linkLossesFor(p)) losses.note(std::move(words));
        for (std::string& words : movedLinksOf(p)) losses.note(std::move(words));
        if (target.format() == Format::packet) {
            compareMessage(losses, facts, p.appended,
                           packedFieldsOf(p.appended, targetId.format().fieldWidths));
            return;
        }
        if (!target.canRead()) return;
        const Expected<Message> stored = target.read(p.number);
        if (!stored) {
            losses.note("could not be read back to check what the target kept (" +
                        stored.error().message() + ")");
            return;
        }
        compareMessage(losses, facts, p.appended, *stored);
    }

    // The links prepare left out: those to messages without a number in the target. The
    // first answer comes later in the source, so its number is not known yet, and the
    // format's header is not rewritten afterwards.
    std::vector<std::string> linkLossesFor(const Pending& p) {
        std::vector<std::string> out;
        if (target.format() == Format::packet) return out;
        if (p.replyTo != 0 && p.appended.replyTo == 0) {
            out.push_back(
                "the link to the message it answers was left out (that message "
                "was not copied)");
        }
        if (p.seeAlso != 0 && p.appended.seeAlso == 0) {
            out.push_back(
                "the link to its first answer was left out (the answer is copied after it)");
        }
        return out;
    }

    // The links written with a number of the same *.MSG batch that the commit then moved:
    // the header was written before the commit and holds the number meant, which is now
    // another message's or none.
    std::vector<std::string> movedLinksOf(const Pending& p) const {
        if (target.format() == Format::packet) return {};  // no links, no numbers
        const auto moved = [&](std::int32_t sourceNumber, std::int32_t written) {
            if (written == 0) return false;
            const auto found = numbers.find(sourceNumber);
            return found != numbers.end() && found->second != written;
        };
        const std::string why =
            " (another program took that message's number in the target during the copy)";
        std::vector<std::string> out;
        if (moved(p.replyTo, p.appended.replyTo)) {
            out.push_back("the link to the message it answers leads to another message" + why);
        }
        if (moved(p.seeAlso, p.appended.seeAlso)) {
            out.push_back("the link to its first answer leads to another message" + why);
        }
        return out;
    }

    void showCount() {
        if (!showProgress || total <= static_cast<std::int32_t>(batchMessages)) return;
        platform::writeConsoleText(
            "\r■ " + std::to_string(copied) + " of " + std::to_string(total) + " messages copied",
            plainColour);
        progressShown = true;
    }

    void clearProgress() {
        if (!progressShown) return;
        platform::writeConsoleText("\r" + std::string(60, ' ') + "\r", plainColour);
        progressShown = false;
    }

    int stopped(const std::string& reason) {
        failure = reason;
        return finish();
    }

    int finish() {
        clearProgress();
        for (const std::string& line : losses.summary()) {
            platform::writeConsoleLine(line, plainColour);
        }
        if (failure) {
            platform::writeErrorLine(std::string(program) + ": " + *failure + "; the " +
                                     std::to_string(copied) +
                                     " messages before it are in the target");
        }
        platform::writeConsoleLine(std::to_string(copied) +
                                       (copied == 1 ? " message" : " messages") + " copied from " +
                                       sourceId.text() + " to " + targetId.text(),
                                   plainColour);
        return failure ? toolRefused : toolOk;
    }

    std::string_view program;
    const AreaId& sourceId;
    const AreaId& targetId;
    Area& source;
    Area& target;
    const TargetFacts facts;
    const bool showProgress;
    bool progressShown = false;
    std::int32_t total = 0;
    int copied = 0;
    std::int32_t lastRead = 0;
    std::vector<Pending> batch;
    std::map<std::int32_t, std::int32_t> numbers;  // source number -> target number
    LossReport losses;
    std::optional<std::string> failure;
};

int copyAreas(std::string_view program, const Arguments& a) {
    const auto complain = [&](const std::string& text) {
        platform::writeErrorLine(std::string(program) + ": " + text);
    };
    FormatRegistry registry;
    (void)registerAllFormats(registry);
    const std::optional<AreaId> sourceId = AreaId::parse(registry, a.source);
    const std::optional<AreaId> targetId = AreaId::parse(registry, a.target);
    for (const auto& [id, text] : {std::pair{&sourceId, &a.source}, {&targetId, &a.target}}) {
        if (!*id) {
            complain("no message base format has the letter of " + *text);
            return toolCannotOpen;
        }
    }
    if (!sourceId->format().canRead) {
        complain(std::string(sourceId->format().name) + " areas cannot be read back (" + a.source +
                 ")");
        return toolNotAvailable;
    }
    Expected<Area> source = Area::open(a.source, Area::readOnly);
    if (!source) {
        complain("cannot open area " + a.source + ": " + source.error().message());
        return toolCannotOpen;
    }
    if (const std::string shared = sharedFile(*sourceId, *targetId); !shared.empty()) {
        complain("cannot copy " + a.source + " into " + a.target + ": they are the same base (" +
                 shared + "); nothing was changed");
        return toolRefused;
    }
    Expected<Area> target = Area::open(a.target, Area::createIfMissing);
    if (!target) {
        complain("cannot open or create area " + a.target + ": " + target.error().message());
        return toolCannotOpen;
    }
    target->setMailType(a.mailType);
    return Copy(program, *sourceId, *targetId, *source, *target, a.mailType).run();
}

}  // namespace

int copyCommand(const std::vector<std::string>& args, std::string_view program) {
    const std::optional<Arguments> parsed = parseArguments(args);
    if (!parsed) {
        platform::writeErrorLine(usageLine);
        return toolUsage;
    }
    try {
        return copyAreas(program, *parsed);
    } catch (const std::bad_alloc&) {
        platform::writeErrorLine(std::string(program) + ": out of memory");
        return toolCannotOpen;
    }
}

}  // namespace quillon
