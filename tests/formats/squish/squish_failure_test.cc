// Damaged bases and failing disks: reading and writing a damaged base never crashes or
// hangs and reports the damage; a write that fails at any of its transfers (ENOSPC injected
// at the platform seam) returns an error and leaves the base as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

// Reads every message (header and text) through the contract; the loop is bounded.
std::vector<std::string> readEverything(SquishMsgBase& b) {
    // Each element is the recipient, a colon and the text, so a caller can compare "Sysop:new\r"
    // in one step. The limits of 1000 messages and 1000000 characters turn a chain or text that
    // never ends into a finished list instead of a hang.
    std::vector<std::string> texts;
    for (b.seekFirst(0); b.seekFound() && texts.size() < 1000; b.seekNext()) {
        // The result is not looked at here: an unreadable header still gives an element, and the
        // caller asks getLastError afterwards.
        b.readHeader();
        std::string t;
        for (int i = 0; i < 1000000; ++i) {
            const char c = b.readChar();
            // The end shows only after a read has run into it, so the test stands between readChar
            // and push_back. Testing earlier or pushing first would add the character of the
            // failed read to the text.
            if (b.atTextEnd()) break;
            t.push_back(c);
        }
        texts.push_back(b.getToName() + ":" + t);
    }
    return texts;
}

// Opens the base with an object of its own, as a separate writer would, and hands back the error
// of the open or of the post, whichever comes first. appendText takes the text as it is, so
// callers supply the closing "\r" themselves.
ErrorCode postOne(const std::string& base, std::string_view text = "new\r") {
    SquishMsgBase b;
    b.setBasePath(base);
    if (const ErrorCode e = b.openBase(); e != ErrorCode::none) return e;
    b.beginNewMessage();
    b.setToName("Sysop");
    b.appendText(text);
    return b.writeMessage();
}

// Frames 0, 2 and 4 hold messages and frames 1 and 3 are free, so each free frame lies between two
// live ones. The damage cases pick frames by these numbers and index entries by 0, 12 and 24;
// another order or count here changes what they hit.
SquishImage sampleImage() {
    SquishImage image;
    image.message("one\r").freeFrame(400).message("two\r").freeFrame(300).message("three\r");
    return image;
}

// Each case damages the sample base; reading must not crash or hang, the damage must show
// in lastError where a read touches it, and a write either fails cleanly (base unchanged)
// or leaves a base whose chains and index agree.
TEST(SquishDamageTest, DamagedBasesGiveCleanErrors) {
    // damage gets the built image for its frame offsets, and the bytes of the two files to change.
    // readSeesDamage expects damagedBase after a full read. writeRefused expects the same error
    // from a post, and otherwise the post has to succeed.
    struct Case {
        const char* what;
        std::function<void(SquishImage&, std::string& data, std::string& index)> damage;
        bool readSeesDamage;
        bool writeRefused;
    };
    const Case cases[] = {
        {"index entry past the end of the file",
         [](SquishImage&, std::string&, std::string& idx) { putLe32(idx, 12, 0x7FFFFF00); }, true,
         false},
        {"wrong frame mark",
         [](SquishImage& im, std::string& d, std::string&) { putLe32(d, im.frames[2].offset, 7); },
         true, false},
        {"message length larger than the file",
         [](SquishImage& im, std::string& d, std::string&) {
             // Both lengths are raised together, so the message still fits its frame and only the
             // size of the file contradicts them.
             putLe32(d, im.frames[4].offset + messageLengthAt, 0x100000);
             putLe32(d, im.frames[4].offset + frameLengthAt, 0x100000);
         },
         true, true},
        {"control length larger than the message",
         [](SquishImage& im, std::string& d, std::string&) {
             // The message length stays as it was, so the control part claims more bytes than the
             // message that contains it.
             putLe32(d, im.frames[0].offset + controlLengthAt, 5000);
         },
         true, false},
        {"free chain that loops",
         [](SquishImage& im, std::string& d, std::string&) {
             // Frame 3 now leads back to frame 1, so a walk over the free frames that does not
             // notice the repeat would go round for ever. The post is still expected to succeed.
             putLe32(d, im.frames[3].offset + nextFrameAt, im.frames[1].offset);
         },
         false, false},
        {"free frame longer than the file",
         [](SquishImage& im, std::string& d, std::string&) {
             putLe32(d, im.frames[1].offset + frameLengthAt, 0x7FFFFFF0);
         },
         false, false},
        // A header behind an index and chain that agree with each other is what a writer
        // stopped before its header write leaves: the next writer brings it up to them.
        {"last frame past the end",
         [](SquishImage&, std::string& d, std::string&) { putLe32(d, lastFrameAt, 0x7FFFFF00); },
         false, false},
        {"last frame pointing into the header",
         [](SquishImage&, std::string& d, std::string&) { putLe32(d, lastFrameAt, 8); }, false,
         false},
        {"header counts more messages than the index",
         [](SquishImage&, std::string& d, std::string&) { putLe32(d, messageCountAt, 50); }, true,
         false},
        {"end of data beyond the file",
         [](SquishImage&, std::string& d, std::string&) { putLe32(d, endOfDataAt, 0x7FFFFFF0); },
         false, true},
        {"index one entry short of the count",
         [](SquishImage&, std::string&, std::string& idx) { idx.resize(idx.size() - 12); }, false,
         true},
        {"last index entry is not the last frame",
         [](SquishImage& im, std::string&, std::string& idx) {
             // Byte 24 starts the third entry, which now names the frame of the second message.
             // That frame is valid in itself, so reading finds nothing wrong; only comparing the
             // last entry with the last frame shows the disagreement.
             putLe32(idx, 24, im.frames[2].offset);
         },
         false, true},
        {"left-over record past the count",
         [](SquishImage&, std::string&, std::string& idx) { idx += std::string(12, '\x11'); },
         false, false},
        {"negative message count",
         [](SquishImage&, std::string& d, std::string&) { putLe32(d, messageCountAt, 0xFFFFFFFF); },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SquishImage image = sampleImage();
        image.build();
        // image.data and image.index are changed in place after build(), while image.frames keeps
        // the offsets of the undamaged layout, which the lambdas rely on.
        c.damage(image, image.data, image.index);
        writeBytes(dir.file("area.sqd"), image.data);
        writeBytes(dir.file("area.sqi"), image.index);
        {
            SquishMsgBase b;
            // The open may fail or succeed depending on the damage. Reading goes on in both cases,
            // because it has to stay harmless even on a base that did not open.
            b.setBasePath(dir.file("area"));
            (void)b.openBase();
            const std::vector<std::string> texts = readEverything(b);
            // The sample has three messages, and damage must not make more of them, not even when
            // the header claims 50.
            EXPECT_LE(texts.size(), 3u);
            if (c.readSeesDamage) {
                EXPECT_EQ(b.getLastError(), squish::damagedBase);
            }
            // The structural check reports every damage; left-over records past the count
            // are what an interrupted writer leaves, no damage.
            std::vector<std::string> faults;
            // The return value tells whether the check could run, and the findings are in faults.
            // A damaged base therefore still gives none here.
            EXPECT_EQ(b.checkBase(faults), ErrorCode::none);
            // The exception is found by the case's description, so rewording that string in the
            // table makes this expectation fail.
            const bool leftOver = std::string(c.what) == "left-over record past the count";
            EXPECT_EQ(faults.empty(), leftOver) << ::testing::PrintToString(faults);
        }
        // Taken after the reading object is gone and just before the post, so a difference can
        // only come from the post.
        const std::string before = snapshotSquishBase(dir.file("area"));
        const ErrorCode e = postOne(dir.file("area"));
        if (c.writeRefused) {
            EXPECT_EQ(e, squish::damagedBase);
            EXPECT_EQ(snapshotSquishBase(dir.file("area")), before);
        } else {
            EXPECT_EQ(e, ErrorCode::none);
            SquishMsgBase b;
            b.setBasePath(dir.file("area"));
            ASSERT_EQ(b.openBase(), ErrorCode::none);
            const std::vector<std::string> texts = readEverything(b);
            // back() on an empty vector is undefined, so the test has to stop here if nothing was
            // read.
            ASSERT_FALSE(texts.empty());
            // Only the newest message is compared, since an earlier one may be the one the case
            // damaged.
            EXPECT_EQ(texts.back(), "Sysop:new\r");
        }
    }
}

// Issue 13: an endOfData inside or before the last frame made the next post overwrite live
// messages and report success; a nextUid of 0xFFFFFFFF wrapped to 0 and later posts were
// stored but never listed.
TEST(SquishDamageTest, EndOfDataBehindAFrameIsCorrectedFromTheChain) {
    // 0 and 255 lie inside the 256-byte header, 256 is the start of the first frame, and 300 is
    // within that frame.
    const std::uint32_t ends[] = {0, 255, 256, 300, 0x4CA + 20};
    for (const std::uint32_t end : ends) {
        SCOPED_TRACE(end);
        TempDir dir;
        SquishImage image = sampleImage();
        image.build();
        putLe32(image.data, endOfDataAt, end);
        writeBytes(dir.file("area.sqd"), image.data);
        writeBytes(dir.file("area.sqi"), image.index);
        // With its 601 characters the text is larger than either free frame (400 and 300), so the
        // post has to append and cannot avoid using the end of the data. A short text could go
        // into a free frame and would not test the correction.
        ASSERT_EQ(postOne(dir.file("area"), std::string(600, 'x') + "\r"), ErrorCode::none);
        const SquishCheck check = checkSquishBase(dir.file("area"));
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        ASSERT_EQ(check.texts.size(), 4u);
        EXPECT_EQ(check.texts[0], "one\r");
        EXPECT_EQ(check.texts[1], "two\r");
        EXPECT_EQ(check.texts[2], "three\r");
        // Behind every frame of the file: the sample's last frame ends where its data does.
        EXPECT_EQ(le32(readBytes(dir.file("area.sqd")), lastFrameAt), image.data.size());
    }
}

TEST(SquishDamageTest, NextUidThatCannotGrowRefusesThePost) {
    struct Case {
        std::uint32_t nextUid;
        bool stored;
    };
    // 0x7FFFFFFF is the largest number a signed 32-bit message number can hold. Starting at
    // 0x7FFFFFFE, the first post takes that number and a second takes 0x7FFFFFFF; starting at
    // 0x7FFFFFFF, only the first is stored. From 0x80000000 on, none is.
    const Case cases[] = {
        {0x7FFFFFFE, true}, {0x7FFFFFFF, true}, {0x80000000, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nextUid);
        TempDir dir;
        SquishImage image = sampleImage();
        image.build();
        putLe32(image.data, nextUidAt, c.nextUid);
        writeBytes(dir.file("area.sqd"), image.data);
        writeBytes(dir.file("area.sqi"), image.index);
        {
            SquishMsgBase checked;
            checked.setBasePath(dir.file("area"));
            ASSERT_EQ(checked.openBase(), ErrorCode::none);
            std::vector<std::string> faults;
            EXPECT_EQ(checked.checkBase(faults), ErrorCode::none);
            // A base that refuses every post says so in its check.
            EXPECT_EQ(faults.empty(), c.stored) << ::testing::PrintToString(faults);
        }
        const std::string before = snapshotSquishBase(dir.file("area"));
        const ErrorCode e = postOne(dir.file("area"));
        if (!c.stored) {
            EXPECT_EQ(e, static_cast<ErrorCode>(1003));
            EXPECT_EQ(snapshotSquishBase(dir.file("area")), before);
            continue;
        }
        ASSERT_EQ(e, ErrorCode::none);
        SquishMsgBase b;
        b.setBasePath(dir.file("area"));
        ASSERT_EQ(b.openBase(), ErrorCode::none);
        // The cast keeps the value, because the cases that get this far are at most 0x7FFFFFFF.
        // Looking the message up by number shows that it is listed and not merely stored.
        b.seekFirst(static_cast<std::int32_t>(c.nextUid));
        ASSERT_TRUE(b.seekFound());
        EXPECT_EQ(static_cast<std::uint32_t>(b.getMsgNum()), c.nextUid);
        b.destroy();
        // The number after 0x7FFFFFFF does not exist: the next post is refused.
        EXPECT_EQ(postOne(dir.file("area")) == ErrorCode::none, c.nextUid < 0x7FFFFFFF);
    }
}

TEST(SquishDamageTest, BaseCutAtEveryLengthNeverCrashesAndRefusesWrites) {
    TempDir source;
    SquishImage image = sampleImage();
    image.write(source.file("area"));
    const std::string data = image.data;
    // Seven has no factor in common with the four-byte fields, so the cuts fall at every alignment
    // within a field. The length stays below the full size, so something is missing in each round.
    for (std::size_t length = 0; length < data.size(); length += 7) {
        SCOPED_TRACE(length);
        TempDir dir;
        writeBytes(dir.file("area.sqd"), data.substr(0, length));
        writeBytes(dir.file("area.sqi"), image.index);
        SquishMsgBase b;
        b.setBasePath(dir.file("area"));
        // A short file may already be refused by the open, and that is accepted. If it opens, the
        // check has to find a fault; the post below must fail either way.
        if (b.openBase() == ErrorCode::none) {
            (void)readEverything(b);
            std::vector<std::string> faults;
            EXPECT_EQ(b.checkBase(faults), ErrorCode::none);
            EXPECT_FALSE(faults.empty());
        }
        b.destroy();
        EXPECT_NE(postOne(dir.file("area")), ErrorCode::none);
    }
    for (std::size_t length = 0; length < image.index.size(); ++length) {
        SCOPED_TRACE(length);
        TempDir dir;
        writeBytes(dir.file("area.sqd"), data);
        writeBytes(dir.file("area.sqi"), image.index.substr(0, length));
        SquishMsgBase b;
        b.setBasePath(dir.file("area"));
        ASSERT_EQ(b.openBase(), ErrorCode::none);
        // Only entries that are complete count: an index cut at 30 bytes holds two entries of 12
        // and half of a third, so two messages are read.
        EXPECT_EQ(readEverything(b).size(), length / indexEntryBytes);
        std::vector<std::string> faults;
        EXPECT_EQ(b.checkBase(faults), ErrorCode::none);
        EXPECT_FALSE(faults.empty());
        b.destroy();
        EXPECT_EQ(postOne(dir.file("area")), squish::damagedBase);
    }
}

// Makes the nth write() from now on fail with ENOSPC; with persistent, every later one too.
class FailingWrites {
  public:
    // failAt counts from 1. With failAt 3, writes 1 and 2 reach the disk and the third fails;
    // without persistent the fourth works again, so a roll-back finds a working disk. Positioned
    // transfers are sent through the plain call so that they are counted too.
    FailingWrites(int failAt, bool persistent) {
        auto real = platform::syscalls().write;
        quillon::testing::routePositionedThroughPlain();
        // The hook holds a pointer to this object, so the object has to stay in place until its
        // destructor restores the calls.
        platform::syscalls().write = [=, this](int fd, const void* b, size_t n) -> ssize_t {
            ++count;
            if (count == failAt || (persistent && count > failAt)) {
                errno = ENOSPC;
                return -1;
            }
            return real(fd, b, n);
        };
    }
    ~FailingWrites() { platform::restoreSyscalls(); }
    int count = 0;
};

// image is a function and not a finished image, because each attempt needs a fresh base that the
// previous one has not touched.
struct Operation {
    const char* what;
    std::function<SquishImage()> image;
    std::function<ErrorCode(SquishMsgBase&)> run;
    // False for operations that change an existing message; the test that posts again after a
    // failure then skips that step.
    bool postsMessage = true;
};

ErrorCode writeNew(SquishMsgBase& b) {
    b.beginNewMessage();
    b.setToName("Sysop");
    // The 60 characters, the line end and the closing zero make 62 bytes, and with 238 control
    // bytes the message is 300 bytes long. Changing the line's length can change which free frame
    // is able to take it.
    b.appendLine("a new message that is long enough to want a frame of its own");
    return b.writeMessage();
}

const Operation operations[] = {
    {"append", [] { return SquishImage().message("one\r").message("two\r"); }, writeNew},
    {"append into an empty base", [] { return SquishImage(); }, writeNew},
    {"reuse a free frame", [] { return sampleImage().freeFrame(1000); }, writeNew},
    {"append over left-over index records",
     [] {
         // 24 bytes of filler are two index records of 12 bytes behind the counted ones, exactly
         // where the new entry has to go.
         SquishImage im = sampleImage();
         im.indexLeftover = std::string(24, '\x11');
         return im;
     },
     writeNew},
    {"append and trim",
     [] {
         // The sample already holds three messages, so the post brings the count to four and over
         // the limit, which forces a deletion within the same operation.
         SquishImage im = sampleImage();
         im.maxMessages = 3;
         im.skipCount = 1;
         return im;
     },
     writeNew},
    {"rewrite a header", [] { return sampleImage(); },
     [](SquishMsgBase& b) {
         b.seekFirst(2);
         b.readHeader();
         b.setReceived(true);
         b.rewriteHeader();
         // The outcome is taken from getLastError, as the call before it hands back nothing that
         // is used here. The deletion below does the same.
         return b.getLastError();
     },
     false},
    {"delete a message", [] { return sampleImage(); },
     [](SquishMsgBase& b) {
         b.seekFirst(2);
         b.readHeader();
         b.deleteMessage();
         return b.getLastError();
     },
     false},
};

TEST(SquishFailureTest, FailedWriteLeavesTheBaseAsItWas) {
    for (const Operation& op : operations) {
        // The loop has no end of its own: it moves the failure one write further until the
        // operation finishes before reaching it. An operation with five writes fails in rounds 1
        // to 5 and passes in round 6, which leaves through the break.
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE(::testing::Message() << op.what << ", write " << failAt << " fails");
            // Stops the test if an operation never gets by with fewer writes than the failing one,
            // which would otherwise loop for ever.
            ASSERT_LT(failAt, 50);
            TempDir dir;
            op.image().write(dir.file("area"));
            const std::string before = snapshotSquishBase(dir.file("area"));
            SquishMsgBase b;
            b.setBasePath(dir.file("area"));
            ASSERT_EQ(b.openBase(), ErrorCode::none);
            ErrorCode e;
            int writes = 0;
            {
                FailingWrites failing(failAt, false);
                e = op.run(b);
                // Read inside the block, because the counter goes with the object. The end of the
                // block also restores the real calls before the base is examined.
                writes = failing.count;
            }
            // Fetched before destroy(), while the object still describes the failed operation.
            const BaseFailure failure = b.lastFailure();
            b.destroy();
            if (writes < failAt) {
                // Every write of the operation went through: it must have succeeded.
                EXPECT_EQ(e, ErrorCode::none);
                // An operation that reported success without changing the base would pass the
                // other checks, so a difference is demanded.
                EXPECT_NE(snapshotSquishBase(dir.file("area")), before);
                EXPECT_EQ(checkSquishBase(dir.file("area")).problems, std::vector<std::string>{});
                SquishMsgBase checked;
                checked.setBasePath(dir.file("area"));
                ASSERT_EQ(checked.openBase(), ErrorCode::none);
                std::vector<std::string> faults;
                EXPECT_EQ(checked.checkBase(faults), ErrorCode::none);
                EXPECT_EQ(faults, std::vector<std::string>{});
                break;
            }
            EXPECT_EQ(e, ErrorCode::diskFull);
            // The failure names the file whose write failed.
            EXPECT_EQ(failure.code, ErrorCode::diskFull);
            EXPECT_TRUE(failure.file == dir.file("area.sqd") ||
                        failure.file == dir.file("area.sqi"))
                << failure.file;
            EXPECT_EQ(snapshotSquishBase(dir.file("area")), before);
            // And the base still takes the message once the disk has room.
            if (op.postsMessage) {
                SquishMsgBase again;
                again.setBasePath(dir.file("area"));
                ASSERT_EQ(again.openBase(), ErrorCode::none);
                // The injection ended with its block, so this post meets a working disk and a base
                // that has just been rolled back.
                EXPECT_EQ(writeNew(again), ErrorCode::none);
                again.destroy();
                EXPECT_EQ(checkSquishBase(dir.file("area")).problems, std::vector<std::string>{});
            }
        }
    }
}

// A disk that refuses every write from some point on, roll-back included. The index is
// written before the base header, so a reader sees either the base as it was or the whole
// change, never a mix, and every message stays readable.
TEST(SquishFailureTest, PersistentlyFullDiskKeepsEveryMessageReadable) {
    // Reads with a new object, so the result comes from the files and not from what the failed
    // writer still holds in memory.
    const auto readAll = [](const std::string& base) {
        SquishMsgBase reader;
        reader.setBasePath(base);
        EXPECT_EQ(reader.openBase(), ErrorCode::none);
        return readEverything(reader);
    };
    for (const Operation& op : operations) {
        TempDir done;
        op.image().write(done.file("area"));
        const std::vector<std::string> before = readAll(done.file("area"));
        {
            SquishMsgBase b;
            b.setBasePath(done.file("area"));
            ASSERT_EQ(b.openBase(), ErrorCode::none);
            // This undisturbed run supplies the list for the finished change, against which the
            // failing runs are compared.
            ASSERT_EQ(op.run(b), ErrorCode::none);
        }
        const std::vector<std::string> after = readAll(done.file("area"));
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE(::testing::Message() << op.what << ", writes fail from " << failAt);
            ASSERT_LT(failAt, 50);
            TempDir dir;
            op.image().write(dir.file("area"));
            SquishMsgBase b;
            b.setBasePath(dir.file("area"));
            ASSERT_EQ(b.openBase(), ErrorCode::none);
            ErrorCode e;
            int writes = 0;
            {
                FailingWrites failing(failAt, true);
                e = op.run(b);
                writes = failing.count;
            }
            b.destroy();
            // Here the limit was never reached and the operation ran as in the undisturbed run
            // above, so nothing is left to compare.
            if (writes < failAt) break;
            EXPECT_NE(e, ErrorCode::none);
            const std::vector<std::string> seen = readAll(dir.file("area"));
            // The lists hold recipients and texts only. Rewriting a header to set the received
            // mark changes neither, so before and after are equal for that operation and the test
            // shows just that its messages stay readable.
            EXPECT_TRUE(seen == before || seen == after) << ::testing::PrintToString(seen);
        }
    }
}

}  // namespace
}  // namespace quillon::testing
