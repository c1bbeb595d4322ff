// The text of a message while it is built.
#include "support/text_spool.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/file_system.h"
#include "support/dos_file.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Makes the spool ready for a new text. Closing the spill file gives up its contents, because
// spill() has already removed its name, and resetting failure lets append() store bytes again.
void TextSpool::clear() {
    buffer.clear();
    buffer.shrink_to_fit();
    if (spillFile.isOpen()) (void)spillFile.close();
    spilled = 0;
    total = 0;
    failure = ErrorCode::none;
}

void TextSpool::append(char ch) { append(std::string_view(&ch, 1)); }

void TextSpool::append(std::string_view bytes) {
    // kept counts the bytes stored, total every byte offered. With 10 bytes left below the limit,
    // an append of 25 stores 10 but raises total by 25, and that excess is what makes copyBlocks()
    // refuse the text.
    const std::uint64_t kept = spilled + buffer.size();
    total += bytes.size();
    // Past the limit the text cannot be stored anyway: counting is enough for the refusal.
    if (failure != ErrorCode::none || kept >= limit) return;
    bytes = bytes.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit - kept)));
    while (!bytes.empty()) {
        // The full buffer is spilled only when another byte arrives, so a text of exactly
        // memoryBytes never touches the disk.
        if (buffer.size() >= memoryBytes) {
            spill();
            if (failure != ErrorCode::none) return;
        }
        const std::size_t room = memoryBytes - buffer.size();
        const std::size_t take = std::min(room, bytes.size());
        buffer.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
}

void TextSpool::spill() {
    if (!spillFile.isOpen()) {
        Result<platform::UniqueFile> made =
            platform::createUniqueFile(platform::temporaryDirectory());
        if (!made) {
            failure = made.error();
            return;
        }
        spillFile = std::move(made->handle);
        // Gone from the directory at once: it lives only through the descriptor.
        if (const ErrorCode e = platform::removeFile(made->name); e != ErrorCode::none) {
            failure = e;
            return;
        }
    }
    // The buffer is emptied only after a complete write. A failure sticks: later appends store
    // nothing and copyBlocks() returns it, until clear().
    if (const ErrorCode e = platform::writeAll(spillFile, asBytes(buffer)); e != ErrorCode::none) {
        failure = e;
        return;
    }
    spilled += buffer.size();
    buffer.clear();
}

// Hands the text to write in order, spilled blocks first and then the buffer, which holds the
// tail. It changes nothing in the spool, so the text can be copied again.
template <class Write>
ErrorCode TextSpool::copyBlocks(Write write) {
    if (failure != ErrorCode::none) return failure;
    if (total > limit) return ErrorCode::invalidParameter;
    if (spilled > 0) {
        // Positioned reads: the spill file's own position stays at its end, where later
        // appends of this text go on.
        std::vector<std::uint8_t> block(memoryBytes);
        std::uint64_t at = 0;
        while (at < spilled) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), spilled - at));
            Result<std::size_t> got =
                platform::readSomeAt(spillFile, at, std::span(block.data(), want));
            if (!got) return got.error();
            // A read may bring fewer bytes than wanted and the loop goes on from there, but zero
            // bytes before spilled is reached would repeat forever.
            if (*got == 0) return ErrorCode::shortRead;
            if (const ErrorCode e = write(std::span<const std::uint8_t>(block.data(), *got));
                e != ErrorCode::none) {
                return e;
            }
            at += *got;
        }
    }
    if (!buffer.empty()) return write(asBytes(buffer));
    return ErrorCode::none;
}

ErrorCode TextSpool::copyTo(DosFile& file) {
    return copyBlocks([&](std::span<const std::uint8_t> block) {
        return writeBlock(file, block) ? ErrorCode::none : file.lastError();
    });
}

// The position advances by bytes while writeBlockAt() takes a record number, so the file needs
// record size 1. From offset 100, blocks of 40 and 25 bytes go to 100 and 140.
ErrorCode TextSpool::copyTo(DosFile& file, std::uint64_t offset) {
    std::uint64_t at = offset;
    return copyBlocks([&](std::span<const std::uint8_t> block) {
        const ErrorCode e = writeBlockAt(file, static_cast<std::int64_t>(at), block);
        at += block.size();
        return e;
    });
}

}  // namespace quillon
