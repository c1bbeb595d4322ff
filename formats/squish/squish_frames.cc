// SquishMsgBase: frame headers, the two frame chains, the free-frame cache, removing
// messages and trimming the base to its maximum.
#include <algorithm>
#include <set>

#include "formats/squish/squish_msg_base.h"
#include "support/retried_file_io.h"

namespace quillon {

using namespace squish;

bool SquishMsgBase::frameFits(std::uint32_t offset, std::uint64_t bodyLength,
                              std::int64_t size) const {
    if (offset < headerLength || size < 0) return false;
    return std::uint64_t{offset} + frameHeaderSize + bodyLength <= static_cast<std::uint64_t>(size);
}

Result<SquishFrameHeader> SquishMsgBase::readFrameFromDisk(std::uint32_t offset) {
    if (!dataOpen) return ErrorCode::fileNotOpen;
    // Under the lock the size is known (the session tracks what it appends), saving an
    // fstat for every frame of a walk.
    const std::int64_t size = lock ? sessionDataSize : dataSize();
    if (offset < headerLength ||
        std::uint64_t{offset} + frameHeaderBytes > static_cast<std::uint64_t>(size)) {
        return damagedBase;
    }
    std::array<std::uint8_t, frameHeaderBytes> raw{};
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(dataFile, offset, raw, got); e != ErrorCode::none) {
        return e;
    }
    if (got < raw.size()) return ErrorCode::shortRead;
    return SquishFrameHeader::decode(raw);
}

ErrorCode SquishMsgBase::readFrameHeaderAt(SquishFrameHeader& frame, std::uint32_t offset) {
    if (lock) {
        if (auto it = pendingFrames.find(offset); it != pendingFrames.end()) {
            frame = it->second.after;
            return ErrorCode::none;
        }
    }
    Result<SquishFrameHeader> read = readFrameFromDisk(offset);
    if (!read.ok()) return record(read.error());
    frame = read.value();
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::writeFrameHeaderAt(const SquishFrameHeader& frame, std::uint32_t offset) {
    if (lock) {
        Result<SquishFrameHeader*> target = modifyFrame(offset);
        if (!target.ok()) return target.error();
        *target.value() = frame;
        return ErrorCode::none;
    }
    if (offset < headerLength) return record(damagedBase);  // never over the base header
    return writeRaw(offset, frame.encode());
}

ErrorCode SquishMsgBase::loadFrameHeader(std::uint32_t offset) {
    return readFrameHeaderAt(currentFrame, offset);
}

ErrorCode SquishMsgBase::storeFrameHeader(std::uint32_t offset) {
    return writeFrameHeaderAt(currentFrame, offset);
}

std::uint32_t SquishMsgBase::getNextFrame() const { return currentFrame.nextFrame; }

// A frame is trusted only when it lies inside the file, carries the mark, has the expected
// type and (for a message) a message that fits its frame.
Result<SquishFrameHeader> SquishMsgBase::loadValidFrame(std::uint32_t offset, std::uint16_t type) {
    SquishFrameHeader frame;
    if (const ErrorCode e = readFrameHeaderAt(frame, offset); e != ErrorCode::none) {
        return record(e == ErrorCode::shortRead ? damagedBase : e);
    }
    const std::int64_t size = lock ? sessionDataSize : dataSize();
    const bool typeOk = type == readableFrame
                            ? frame.frameType == messageFrame || frame.frameType == freeFrame
                            : frame.frameType == type;
    bool valid = frame.mark == frameMark && typeOk && frameFits(offset, frame.frameLength, size);
    if (type != freeFrame) {
        valid = valid && frame.messageLength >= msgHeaderBytes &&
                frame.messageLength <= frame.frameLength;
    }
    if (!valid) return record(damagedBase);
    return frame;
}

ErrorCode SquishMsgBase::unlinkFrame(const SquishFrameHeader& frame) {
    if (frame.prevFrame != 0) {
        SquishFrameHeader prev;
        if (const ErrorCode e = readFrameHeaderAt(prev, frame.prevFrame); e != ErrorCode::none) {
            return e;
        }
        prev.nextFrame = frame.nextFrame;
        if (const ErrorCode e = writeFrameHeaderAt(prev, frame.prevFrame); e != ErrorCode::none) {
            return e;
        }
    }
    if (frame.nextFrame != 0) {
        SquishFrameHeader next;
        if (const ErrorCode e = readFrameHeaderAt(next, frame.nextFrame); e != ErrorCode::none) {
            return e;
        }
        next.prevFrame = frame.prevFrame;
        return writeFrameHeaderAt(next, frame.nextFrame);
    }
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::linkFrameAfter(SquishFrameHeader& frame, std::uint32_t offset,
                                        std::uint32_t next) {
    if (offset == 0) return ErrorCode::none;
    SquishFrameHeader before;
    if (const ErrorCode e = readFrameHeaderAt(before, offset); e != ErrorCode::none) return e;
    before.nextFrame = next;
    if (const ErrorCode e = writeFrameHeaderAt(before, offset); e != ErrorCode::none) return e;
    frame.prevFrame = offset;
    return ErrorCode::none;
}

// At most freeCacheSlots frames, each checked and visited once, so a chain that loops or
// leaves the file ends the walk. Under the lock the walk also repairs what an interrupted
// writer leaves in the chain: a back link not yet updated is set, and a frame that is no
// longer a free frame (reused, its header not yet committed) ends the chain at the last good
// one. A chain that goes on past the header's last free frame is left so: that frame may
// still be indexed (a removal stopped before its index write), and findFreeFrame never takes
// a frame the header's ends do not confirm.
void SquishMsgBase::loadFreeList() {
    freeCache.clear();
    freeListLoaded = true;
    std::set<std::uint32_t> seen;
    std::uint32_t offset = header.firstFreeFrame;
    std::uint32_t prev = 0;
    bool cut = false;
    while (offset != 0 && freeCache.size() < freeCacheSlots) {
        if (!seen.insert(offset).second) {
            cut = true;
            break;
        }
        Result<SquishFrameHeader> frame = loadValidFrame(offset, freeFrame);
        if (!frame.ok()) {
            cut = true;
            break;
        }
        if (frame->prevFrame != prev) {
            if (!lock) {
                note(damagedBase);
                return;
            }
            Result<SquishFrameHeader*> fixed = modifyFrame(offset);
            if (!fixed.ok()) return;
            fixed.value()->prevFrame = prev;
        }
        freeCache.push_back({offset, frame->frameLength});
        prev = offset;
        offset = frame->nextFrame;
    }
    if (cut) {
        if (!lock) {
            note(damagedBase);
            return;
        }
        if (prev == 0) {
            header.firstFreeFrame = 0;
        } else {
            Result<SquishFrameHeader*> last = modifyFrame(prev);
            if (!last.ok()) return;
            last.value()->nextFrame = 0;
        }
        header.lastFreeFrame = prev;
    }
}

void SquishMsgBase::findFreeFrame(std::uint32_t& length, std::uint32_t& offset) {
    if (!freeListLoaded) loadFreeList();
    while (true) {
        // The shortest frame longer than needed (strictly), the lowest slot among equals.
        FreeSlot* best = nullptr;
        for (FreeSlot& slot : freeCache) {
            if (slot.offset != 0 && slot.length > length && (!best || slot.length < best->length)) {
                best = &slot;
            }
        }
        if (!best) {
            length = 0;
            offset = header.endOfData;
            return;
        }
        const FreeSlot chosen = *best;
        *best = {};
        // A frame freed since the last commit (a trim in the same batch) still holds a
        // message of the committed base: it is reused only once that commit is made.
        if (const auto pending = pendingFrames.find(chosen.offset);
            pending != pendingFrames.end() && pending->second.onDisk &&
            pending->second.before.frameType != freeFrame) {
            continue;
        }
        // Taking a frame rewrites its neighbours: they must be the free frames the chain
        // says they are, or the unlink would write into a message.
        Result<SquishFrameHeader> frame = loadValidFrame(chosen.offset, freeFrame);
        if (!frame.ok() || frame->frameLength != chosen.length) continue;
        const SquishFrameHeader f = frame.value();
        const auto neighbourOk = [&](std::uint32_t at, bool isPrev) {
            if (at == 0) {
                return (isPrev ? header.firstFreeFrame : header.lastFreeFrame) == chosen.offset;
            }
            Result<SquishFrameHeader> n = loadValidFrame(at, freeFrame);
            return n.ok() && (isPrev ? n->nextFrame : n->prevFrame) == chosen.offset;
        };
        if (!neighbourOk(f.prevFrame, true) || !neighbourOk(f.nextFrame, false)) {
            note(damagedBase);
            continue;
        }
        if (unlinkFrame(f) != ErrorCode::none) continue;
        if (f.prevFrame == 0) header.firstFreeFrame = f.nextFrame;
        if (f.nextFrame == 0) header.lastFreeFrame = f.prevFrame;
        offset = chosen.offset;
        length = f.frameLength;
        return;
    }
}

// Removes the message at index position k (0-based) under the lock: its frame leaves the
// message chain and joins the end of the free chain; header and text stay in the file.
// Everything it touches is checked first, so a damaged neighbour changes nothing; changed
// tells whether the pending changes were touched (then a failure spoils the session).
ErrorCode SquishMsgBase::removeAt(std::size_t k, bool& changed) {
    changed = false;
    if (k >= index.size()) return ErrorCode::none;
    const std::uint32_t offset = index[k].frameOffset;
    Result<SquishFrameHeader> frame = loadValidFrame(offset, messageFrame);
    if (!frame.ok() && loadValidFrame(offset, freeFrame).ok()) {
        // Marked free and relinked by a writer that stopped before its index and header
        // writes: only the index entry and the header's ends are left to do.
        changed = true;
        markIndexDirty(k);
        index.erase(index.begin() + static_cast<long>(k));
        header.messageCount -= 1;
        header.highMessage -= 1;
        if (header.firstFrame == offset) {
            header.firstFrame = index.empty() ? 0 : index[0].frameOffset;
        }
        if (header.lastFrame == offset) {
            header.lastFrame = index.empty() ? 0 : index.back().frameOffset;
        }
        const SquishFrameHeader f = loadValidFrame(offset, freeFrame).value();
        if (header.firstFreeFrame == 0 && f.prevFrame == 0) {
            header.firstFreeFrame = offset;
            header.lastFreeFrame = offset;
        } else if (header.lastFreeFrame != offset && f.nextFrame == 0) {
            Result<SquishFrameHeader> last = loadValidFrame(header.lastFreeFrame, freeFrame);
            if (last.ok() && last->nextFrame == offset) header.lastFreeFrame = offset;
        }
        return ErrorCode::none;
    }
    if (!frame.ok()) return damagedBase;
    SquishFrameHeader f = frame.value();
    const auto neighbourOk = [&](std::uint32_t at, bool isPrev) {
        if (at == 0) return (isPrev ? header.firstFrame : header.lastFrame) == offset;
        Result<SquishFrameHeader> n = loadValidFrame(at, messageFrame);
        return n.ok() && (isPrev ? n->nextFrame : n->prevFrame) == offset;
    };
    if (!neighbourOk(f.prevFrame, true) || !neighbourOk(f.nextFrame, false)) {
        return record(damagedBase);
    }
    const bool freeChainEmpty = header.firstFreeFrame == 0 || header.lastFreeFrame == 0;
    if (!freeChainEmpty) {
        Result<SquishFrameHeader> last = loadValidFrame(header.lastFreeFrame, freeFrame);
        if (!last.ok() || last->nextFrame != 0) return record(damagedBase);
    }

    changed = true;
    if (f.prevFrame == 0) header.firstFrame = f.nextFrame;
    if (f.nextFrame == 0) header.lastFrame = f.prevFrame;
    if (const ErrorCode e = unlinkFrame(f); e != ErrorCode::none) return e;
    f.frameType = freeFrame;
    f.nextFrame = 0;
    if (freeChainEmpty) {
        header.firstFreeFrame = offset;
        f.prevFrame = 0;
    } else {
        Result<SquishFrameHeader*> last = modifyFrame(header.lastFreeFrame);
        if (!last.ok()) return last.error();
        last.value()->nextFrame = offset;
        f.prevFrame = header.lastFreeFrame;
    }
    header.lastFreeFrame = offset;
    if (const ErrorCode e = writeFrameHeaderAt(f, offset); e != ErrorCode::none) return e;

    if (freeListLoaded) {
        auto empty = std::find_if(freeCache.begin(), freeCache.end(),
                                  [](const FreeSlot& s) { return s.offset == 0; });
        if (empty != freeCache.end()) {
            *empty = {offset, f.frameLength};
        } else if (freeCache.size() < freeCacheSlots) {
            freeCache.push_back({offset, f.frameLength});
        }
    }
    markIndexDirty(k);
    index.erase(index.begin() + static_cast<long>(k));
    header.messageCount -= 1;
    header.highMessage -= 1;
    return ErrorCode::none;
}

ErrorCode SquishMsgBase::removeMessageByUid(std::uint32_t uid) {
    const bool tookLock = !lock;
    if (tookLock && !lockBase()) return record(lockNotHad);
    ErrorCode result = ensureIndex();
    if (result != ErrorCode::none) {
        note(result);
    } else {
        auto found = std::find_if(index.begin(), index.end(),
                                  [&](const SquishIndexEntry& e) { return e.uid == uid; });
        if (found != index.end()) {
            bool changed = false;
            result = removeAt(static_cast<std::size_t>(found - index.begin()), changed);
            if (result != ErrorCode::none && changed) abandonChanges();
        }
    }
    if (tookLock && !unlockBase() && result == ErrorCode::none) result = lastError;
    return result;
}

void SquishMsgBase::trimToMaximum() {
    const bool tookLock = !lock;
    if (tookLock && !lockBase()) return;
    if (trimBase() != ErrorCode::none) abandonChanges();
    if (tookLock) (void)unlockBase();
}

// Whether a base of messageCount messages is over its maximum and can be trimmed.
bool SquishMsgBase::trimWanted(std::int32_t messageCount) const {
    return header.maxMessages > 0 && header.maxMessages > header.skipCount &&
           header.skipCount >= 0 && messageCount > header.maxMessages;
}

// Removes the oldest messages after the first skipCount until at most maxMessages remain.
// Damage found before anything was changed only ends the trimming (recorded in lastError);
// the result is an error only when a removal failed half-way and the pending changes can no
// longer be committed.
ErrorCode SquishMsgBase::trimBase() {
    if (!trimWanted(header.messageCount)) return ErrorCode::none;
    if (const ErrorCode e = ensureIndex(); e != ErrorCode::none) {
        note(e);
        return ErrorCode::none;
    }
    while (header.messageCount > header.maxMessages) {
        const std::size_t k = static_cast<std::size_t>(header.skipCount);
        if (k >= index.size()) break;
        bool changed = false;
        const ErrorCode e = removeAt(k, changed);
        if (e != ErrorCode::none) return changed ? e : ErrorCode::none;
    }
    return ErrorCode::none;
}

}  // namespace quillon
