// The walk every message-base fuzz target makes over a damaged base.
#include "tests/fuzz/base_walk.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "tests/fuzz/fuzz_files.h"

namespace quillon::fuzz {

namespace {

// Folds every value a getter returns into one word, so that no call is dead code and a
// sanitizer sees every byte of the returned texts.
struct Sink {
    std::uint64_t value = 0;
    // Multiplying first makes the order count: 1 then 2 gives 1000005, 2 then 1 gives 2000007.
    // Unsigned arithmetic wraps, so long texts cannot overflow into undefined behaviour.
    void add(std::uint64_t v) { value = value * 1000003u + v; }
    void add(std::string_view s) {
        // The cast keeps bytes from 0x80 up positive where char is signed.
        for (char c : s) add(static_cast<std::uint8_t>(c));
    }
    void add(const FidoAddress& a) {
        add(a.zone);
        add(a.net);
        add(a.node);
        add(a.point);
    }
};

// Where the sums go, so that the compiler keeps every read.
volatile std::uint64_t observedSum = 0;

// Drives one open base through its reading calls and stops the run when a loop outlasts its bound.
// It holds references to the base and the options, so both must outlive it.
class Walker final {
  public:
    // The bounds grow with the input, so a cycle in damaged files ends as a reported failure and
    // not as a hang. An input of 1000 bytes allows 1064 messages and 20096 reads per text.
    Walker(MessageBase& base, std::size_t inputSize, const WalkOptions& options)
        : base(base),
          options(options),
          messageBound(inputSize + 64),
          lineBound(16 * inputSize + 4096) {}

    void readHeaderAndGetters() {
        base.readHeader();
        sink.add(base.getFromName());
        sink.add(base.getToName());
        sink.add(base.getSubject());
        sink.add(base.getCost());
        sink.add(base.getDate());
        sink.add(base.getTime());
        // Going through 32 unsigned bits adds a negative number as its 32-bit pattern, without
        // sign extension.
        sink.add(static_cast<std::uint32_t>(base.getReplyTo()));
        sink.add(static_cast<std::uint32_t>(base.getSeeAlso()));
        sink.add(static_cast<std::uint32_t>(base.getNextSeeAlso()));
        sink.add(static_cast<std::uint32_t>(base.getMsgNum()));
        sink.add(static_cast<std::uint32_t>(base.getMsgOrdinal()));
        sink.add(static_cast<std::uint32_t>(base.getPosition()));
        sink.add(base.getBoardNum());
        FidoAddress address;
        base.getOrigAddress(address);
        sink.add(address);
        // Cleared so that nothing of the origin address is carried into the destination's sum.
        address = FidoAddress{};
        base.getDestAddress(address);
        sink.add(address);
        for (bool flag : {base.isLocal(), base.isCrash(), base.isKillSent(), base.isSent(),
                          base.isFileAttach(), base.isReceiptRequest(), base.isAuditRequest(),
                          base.isReceipt(), base.isFileRequest(), base.isReceived(),
                          base.isPrivate(), base.isDeleted(), base.isEchoPending()}) {
            sink.add(flag ? 1 : 0);
        }
    }

    // The text of the current message, in one of three ways chosen by the walk's step.
    void readText(std::size_t step) {
        std::size_t lines = 0;
        switch (step % 4) {
            case 0:
            case 1: {
                // 255 is the wide case; 17 forces many wraps, including breaks inside long words.
                const std::uint16_t width = step % 4 == 0 ? 255 : 17;
                while (!base.atTextEnd()) {
                    const std::string line = base.readLine(width);
                    // A rule every format has to keep: a line never exceeds the width asked for,
                    // however the text is damaged.
                    if (line.size() > width) failInput("readLine returned a line over its width");
                    sink.add(line);
                    sink.add(base.lastLineWrapped() ? 1 : 0);
                    if (++lines > lineBound) failInput("readLine does not reach atTextEnd");
                }
                break;
            }
            case 2:
                while (!base.atTextEnd()) {
                    sink.add(static_cast<std::uint8_t>(base.readChar()));
                    if (++lines > lineBound) failInput("readChar does not reach atTextEnd");
                }
                break;
            default: {
                // Part of the text, then back to its start and once more to the end.
                const std::int32_t start = base.getTextPos();
                // Stops partway, after at most 40 characters, so that setTextPos and rewindText
                // have a real distance to go back.
                for (int i = 0; i < 40 && !base.atTextEnd(); ++i) sink.add(base.readChar());
                base.setTextPos(start);
                base.rewindText();
                while (!base.atTextEnd()) {
                    // The narrowest width: each call must still move on, or the bound is reached.
                    sink.add(base.readLine(1));
                    if (++lines > lineBound) failInput("readLine(1) does not reach atTextEnd");
                }
                break;
            }
        }
    }

    // seekFirst(1)/seekNext over the base. withText: also every text.
    void walkForward(bool withText) {
        std::size_t step = 0;
        for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
            // Counted before the message is read, so a seek that circles is caught even if every
            // header in the circle reads well.
            if (++step > messageBound) failInput("seekNext does not end");
            // Tested for equality, so a walk notes it once however many messages follow.
            if (step == 2) noteOutcome("two or more messages");
            readHeaderAndGetters();
            // walkAddressed searches for these names, so this walk has to run first; otherwise
            // they are empty.
            if (step == 1) {
                firstTo = base.getToName();
                firstFrom = base.getFromName();
            }
            // The step picks the way of reading: message 1 in lines of 17, 2 by character, 3 with
            // a rewind, 4 in lines of 255, then round again.
            if (withText) readText(step);
        }
    }

    void walkBackward() {
        std::size_t step = 0;
        // Starts from the highest number the base claims, which in a damaged base need not belong
        // to any message.
        for (base.seekFirst(base.getHighMsgNum()); base.seekFound(); base.seekPrior()) {
            if (++step > messageBound) failInput("seekPrior does not end");
            readHeaderAndGetters();
        }
    }

    void seekOddNumbers() {
        std::vector<std::int32_t> numbers = {
            0, -1, 2, 0x7FFF, 0xFFFF, std::numeric_limits<std::int32_t>::max()};
        // Left to the caller's options, since not every target seeks the lowest 32-bit value.
        if (options.seekMostNegative) numbers.push_back(std::numeric_limits<std::int32_t>::min());
        for (std::int32_t number : numbers) {
            base.seekFirst(number);
            if (!base.seekFound()) continue;
            readHeaderAndGetters();
            // The mask keeps the last two bits, so -1 and the odd limits give 3, the reading with
            // a rewind, and 2 reads by character.
            readText(static_cast<std::size_t>(number) & 3);
            base.seekNext();
        }
    }

    void walkAddressed() {
        // The first message's own names give a search likely to match. The others try a common
        // name, two empty names, and one of 300 characters, far longer than the fields of usual
        // formats.
        const std::pair<std::string, std::string> pairs[] = {
            {firstTo, firstFrom}, {"All", ""}, {"", ""}, {std::string(300, 'x'), "Sysop"}};
        for (const auto& [name, second] : pairs) {
            std::size_t step = 0;
            for (base.seekFirstTo(name, second); base.seekToFound(); base.seekNextTo()) {
                if (++step > messageBound) failInput("seekNextTo does not end");
                readHeaderAndGetters();
            }
        }
    }

    void readCounters() {
        sink.add(static_cast<std::uint32_t>(base.getActiveCount()));
        sink.add(static_cast<std::uint32_t>(base.getHighMsgNum()));
        // The largest user number makes an offset in a last-read file exceed 32 bits once
        // multiplied by the entry size.
        for (std::int32_t user : {0, 1, 7, 0xFFFF, std::numeric_limits<std::int32_t>::max()}) {
            sink.add(static_cast<std::uint32_t>(base.getLastRead(user)));
        }
    }

    std::uint64_t result() const { return sink.value; }

  private:
    MessageBase& base;
    const WalkOptions& options;
    const std::size_t messageBound;
    const std::size_t lineBound;
    std::string firstTo;
    std::string firstFrom;
    Sink sink;
};

}  // namespace

const FormatRegistry& allFormats() {
    // Built on the first call and kept for the whole process, so the formats are not registered
    // again for every input.
    static const FormatRegistry registry = [] {
        FormatRegistry r;
        if (registerAllFormats(r) != ErrorCode::none) failInput("registerAllFormats failed");
        return r;
    }();
    return registry;
}

ErrorCode postSample(MessageBase& base, const SampleMessage& m) {
    base.beginNewMessage();
    base.setToName(m.to);
    base.setFromName(m.from);
    base.setSubject(m.subject);
    // Goes in before the other control lines and the text, so it leads the message; an empty tag
    // writes none. The literal is split after "\x01" because the A of AREA is a hex digit and
    // would be read as part of the escape.
    if (!m.areaTag.empty())
        base.appendKludge(
            "\x01"
            "AREA:" +
            m.areaTag);
    base.setOrigAddress(m.orig);
    base.setDestAddress(m.dest);
    for (const std::string& line : m.controlLines) base.appendKludge(line);
    for (const std::string& line : m.lines) base.appendLine(line);
    base.appendLine("--- Quillon v1.11");
    base.setPrivate(m.isPrivate);
    base.setDate("03-15-24");
    base.setTime("13:45:10");
    base.setLocal(true);
    // Echo mail is marked as pending and everything else as already sent, so exactly one of the
    // two flags is set.
    base.setSent(m.type != MailType::echo);
    base.setEchoPending(m.type == MailType::echo);
    base.setMailType(m.type);
    return base.writeMessage();
}

void exerciseArea(std::string_view areaId, std::size_t inputSize, const WalkOptions& options) {
    AreaHandle area;
    if (!openArea(area, allFormats(), areaId)) {
        noteOutcome("base refused");
        return;
    }
    noteOutcome("base opened");
    std::uint64_t sum = 0;
    {
        // The walker refers to the base inside the handle, so its block ends before the area is
        // closed. walkForward comes first because walkAddressed uses the names it collects.
        Walker walker(area.get(), inputSize, options);
        walker.walkForward(true);
        walker.walkBackward();
        walker.seekOddNumbers();
        walker.walkAddressed();
        walker.readCounters();
        sum += walker.result();
    }
    // The structural check reads the same damaged files its own way.
    std::vector<std::string> faults;
    // A check that cannot run on damaged files is no failure; its fault count is added only when
    // it finishes.
    if (area.get().checkBase(faults) == ErrorCode::none) sum += faults.size();

    SampleMessage message;
    message.lines = {"Posted into a damaged base"};
    const ErrorCode written = postSample(area.get(), message);
    (void)closeArea(area);
    // Refusing to write into a damaged base is a valid outcome. Only a write that claims success
    // is held to the reopening below.
    if (written != ErrorCode::none) {
        noteOutcome("write refused");
        return;
    }
    noteOutcome("write stored");

    // The write reported success, so the base must still open, and its walk must end.
    if (!openArea(area, allFormats(), areaId)) {
        failInput("writeMessage reported success, but the base no longer opens");
    }
    // The extra 4096 widens the bounds for the message just posted.
    Walker again(area.get(), inputSize + 4096, options);
    again.walkForward(false);
    again.readCounters();
    sum += again.result();
    (void)closeArea(area);
    // Written out in full because compound assignment to a volatile is deprecated in C++20.
    observedSum = observedSum + sum;
}

bool writeSampleArea(std::string_view areaId, bool create,
                     const std::vector<SampleMessage>& messages,
                     const std::vector<int>& deleteOrdinals) {
    // Returns false itself, so each step can report and leave in one statement.
    const auto failed = [&](std::string_view step, ErrorCode e) {
        std::cerr << "fuzz: seed area " << areaId << ": " << step << " failed (error "
                  << static_cast<unsigned>(e) << ")\n";
        return false;
    };
    AreaHandle area;
    // createArea answers with a bool only, so there is no error code to pass on.
    if (!createArea(area, allFormats(), areaId)) return failed("createArea", ErrorCode::none);
    MessageBase& base = area.get();
    // Without create, the base files must already be in place for openBase.
    if (create) {
        if (const ErrorCode e = base.createBase(0, 0); e != ErrorCode::none) {
            return failed("createBase", e);
        }
    }
    if (const ErrorCode e = base.openBase(); e != ErrorCode::none) return failed("openBase", e);
    for (const SampleMessage& m : messages) {
        if (const ErrorCode e = postSample(base, m); e != ErrorCode::none) {
            return failed("writeMessage", e);
        }
    }
    int ordinal = 0;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        // Ordinals are counted from 1 as messages are visited, deleted ones included, so {1, 3}
        // means the first and third as posted, whatever the base renumbers.
        ++ordinal;
        for (int d : deleteOrdinals) {
            if (d == ordinal) base.deleteMessage();
        }
    }
    // Gives the seed two different last-read entries: user 0 at the highest message and user 1 at
    // message 1.
    base.setLastRead(0, base.getHighMsgNum());
    base.setLastRead(1, 1);
    if (!closeArea(area)) return failed("closeBase", ErrorCode::none);
    return true;
}

std::vector<std::string> sampleLines(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
        // Lines repeat in fives: numbered, empty, numbered, 300 equal letters, numbered. The long
        // one exceeds the widest line the walk reads, 255, so it must wrap.
        if (i % 5 == 3) {
            lines.push_back(std::string(300, static_cast<char>('a' + i % 26)));
        } else if (i % 5 == 1) {
            lines.emplace_back();
        } else {
            lines.push_back("Line " + std::to_string(i) + " of the seed text \x8e\x99\xe1");
        }
    }
    return lines;
}

}  // namespace quillon::fuzz
