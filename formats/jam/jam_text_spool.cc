// The text of a message while it is built.
#include "formats/jam/jam_text_spool.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/file_system.h"
#include "support/dos_file.h"

namespace quillon {

namespace {

// Collects a text of unknown length in a memory buffer that is emptied into a temporary file each
// time it is full. The text is therefore the spilled bytes followed by the buffer, and copying
// writes them in that order. Copying changes neither part, so more can be appended after a
// successful copy. The first spill failure stays until clear().
std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void JamTextSpool::clear() {
    buffer.clear();
    if (spillFile.isOpen()) (void)spillFile.close();
    spilled = 0;
    failure = ErrorCode::none;
}

void JamTextSpool::append(char ch) {
    // Checked before the byte is stored, so a text of exactly 262144 bytes stays in memory and the
    // next byte causes the first spill.
    if (buffer.size() >= spoolMemoryBytes) spill();
    if (failure == ErrorCode::none) {
        buffer.push_back(ch);
    } else {
        ++spilled;  // counted, not kept: copyTo refuses this text anyway
    }
}

void JamTextSpool::append(std::string_view bytes) {
    for (const char ch : bytes) append(ch);
}

void JamTextSpool::spill() {
    // If the file could not be created the buffer stays full and each append comes here again;
    // returning keeps the first error.
    if (failure != ErrorCode::none) return;
    if (!spillFile.isOpen()) {
        Result<platform::UniqueFile> made =
            platform::createUniqueFile(platform::temporaryDirectory());
        if (!made) {
            failure = made.error();
            return;
        }
        spillFile = std::move(made->handle);
        // Gone from the directory at once: nothing is left behind whatever happens next.
        (void)platform::removeFile(made->name);
    }
    if (const ErrorCode e = platform::writeAll(spillFile, asBytes(buffer)); e != ErrorCode::none) {
        failure = e;
        // The lost bytes still count, so size() stays right.
        spilled += buffer.size();
        buffer.clear();
        return;
    }
    spilled += buffer.size();
    buffer.clear();
}

ErrorCode JamTextSpool::copyTo(DosFile& file, std::uint64_t offset) {
    if (failure != ErrorCode::none) return failure;
    std::uint64_t at = offset;
    if (spilled > 0) {
        // Spilling leaves the file position at the end, so reading must start over from 0.
        if (Result<std::uint64_t> to = platform::seekTo(spillFile, 0); !to) return to.error();
        std::vector<std::uint8_t> block(spoolMemoryBytes);
        std::uint64_t left = spilled;
        while (left > 0) {
            Result<std::size_t> got = platform::readSome(spillFile, block);
            if (!got) return got.error();
            // Without this a file shorter than the count would loop forever.
            if (*got == 0) return ErrorCode::shortRead;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*got, left));
            if (const ErrorCode e = writeBlockAt(file, static_cast<std::int64_t>(at),
                                                 std::span(block.data(), take));
                e != ErrorCode::none) {
                return e;
            }
            at += take;
            left -= take;
        }
        // The spill file is read to its end; later appends of this text continue after it.
        if (Result<std::uint64_t> to = platform::seekTo(spillFile, spilled); !to) {
            return to.error();
        }
    }
    // Of 600000 bytes, 524288 were spilled in two blocks and the last 75712 come from here.
    if (!buffer.empty()) return writeBlockAt(file, static_cast<std::int64_t>(at), asBytes(buffer));
    return ErrorCode::none;
}

}  // namespace quillon
