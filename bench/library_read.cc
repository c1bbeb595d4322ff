// The reading loop of the library's range against the same loop written on the engine's
// MessageBase: header fields, attributes and the whole text of every message of a JAM base.
//     bench_library_read [MESSAGES=100000] [ROUNDS=5] [DIR]
// Prints the best round of each loop and their ratio (docs/library.md).
#include <quillon/quillon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "platform/file_system.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each loop returns one of these: messages decides the exit code in main, while bytes adds up
// sizes and flag bits so that the fields read feed a printed result.
struct Totals {
    std::size_t messages = 0;
    std::size_t bytes = 0;
};

// The loop a program writes on MessageBase: seek, readHeader, the getters, the text byte by
// byte to its end.
Totals engineLoop(const std::string& areaId) {
    // Building the registry is part of the time main measures for this loop, as is opening and
    // closing the area.
    quillon::FormatRegistry registry;
    (void)quillon::registerAllFormats(registry);
    quillon::AreaHandle handle;
    Totals t;
    if (!quillon::openArea(handle, registry, areaId, quillon::BaseAccess::readOnly)) return t;
    quillon::MessageBase& base = handle.get();
    // Declared outside the loop so that the strings can reuse their storage from one message to
    // the next.
    std::string from, to, subject, date, time, text;
    quillon::FidoAddress orig, dest;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        from = base.getFromName();
        to = base.getToName();
        subject = base.getSubject();
        date = base.getDate();
        time = base.getTime();
        base.getOrigAddress(orig);
        base.getDestAddress(dest);
        // One bit per attribute, so a private local message gives 1 + 4 = 5, which is added to
        // bytes below.
        unsigned flags = 0;
        flags |= base.isPrivate() ? 1U : 0U;
        flags |= base.isReceived() ? 2U : 0U;
        flags |= base.isLocal() ? 4U : 0U;
        flags |= base.isSent() ? 8U : 0U;
        flags |= base.isDeleted() ? 16U : 0U;
        text.clear();
        // The end shows only after a read has gone past it, so atTextEnd is asked before c is
        // stored: a text "ab" takes three reads and the third character is dropped.
        for (;;) {
            const char c = base.readChar();
            if (base.atTextEnd()) break;
            text.push_back(c);
        }
        ++t.messages;
        t.bytes += text.size() + from.size() + flags;
    }
    (void)quillon::closeArea(handle);
    return t;
}

// The same work through Area: each Message arrives with its fields and text filled in, so nothing
// is fetched field by field. An area that does not open gives zero totals, as in engineLoop.
Totals rangeLoop(const std::string& areaId) {
    Totals t;
    auto area = quillon::Area::open(areaId, quillon::Area::readOnly);
    if (!area) return t;
    for (const quillon::Message& m : area->messages()) {
        ++t.messages;
        t.bytes += m.text.size() + m.from.size() + m.attributes.toBits();
    }
    return t;
}

void makeBase(const std::string& areaId, int count) {
    auto area = quillon::Area::open(areaId, quillon::Area::createIfMissing);
    if (!area) {
        std::fprintf(stderr, "%s\n", area.error().message().c_str());
        std::exit(1);
    }
    quillon::Message m;
    m.from = "Bench Writer";
    m.to = "All";
    m.orig = {2, 280, 1, 0};
    m.dest = {2, 280, 2, 0};
    m.attributes = {quillon::Attribute::local};
    m.controlLines = {"MSGID: 2:280/1 12345678", "PID: bench"};
    for (int line = 0; line < 12; ++line) {
        // Each line is 60 bytes with its \r, so every message carries 720 bytes of text; only the
        // subject differs between messages.
        m.text += "A line of an ordinary message text, about sixty characters.\r";
    }
    // Appends go in batches of 500: with a count of 1200 they cover 1-500, 501-1000 and 1001-1200,
    // the test for i == count committing the short last one.
    for (int i = 1; i <= count; ++i) {
        if ((i - 1) % 500 == 0) (void)area->beginBatch();
        m.subject = "Message " + std::to_string(i);
        if (!area->append(m)) std::exit(1);
        if (i % 500 == 0 || i == count) (void)area->commitBatch();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string dir = argc > 3 ? argv[3] : "bench-library-read";
    (void)quillon::platform::makeDirectory(dir);
    const std::string areaId = "J" + dir + "/bench";
    // A base that opens is reused as it is, and it stays on disk after the run, so MESSAGES counts
    // only when the base is first made; another size needs another DIR.
    if (!quillon::Area::open(areaId, quillon::Area::readOnly)) makeBase(areaId, count);

    double bestEngine = 1e30, bestRange = 1e30;
    Totals e, r;
    // The loops alternate within a round and each keeps its shortest time; e and r hold the totals
    // of the last round.
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        e = engineLoop(areaId);
        bestEngine = std::min(bestEngine, std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        r = rangeLoop(areaId);
        bestRange = std::min(bestRange, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("messages %zu/%zu, bytes %zu/%zu\n", e.messages, r.messages, e.bytes, r.bytes);
    std::printf("MessageBase loop %.3f s, range loop %.3f s, ratio %.3f\n", bestEngine, bestRange,
                bestRange / bestEngine);
    // Only the message counts must agree; the byte sums are printed for the reader to compare.
    return e.messages == r.messages ? 0 : 1;
}
