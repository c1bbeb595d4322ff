// Container decoding and the scratch directory of the fuzz targets.
#include "tests/fuzz/fuzz_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "support/byte_order.h"

namespace quillon::fuzz {

namespace {

// The limit must stay below 256, as encodeFiles stores the name length in one byte.
constexpr std::size_t maxNameBytes = 64;
constexpr int maxNameComponents = 3;

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Runs through atexit, where an error can no longer be acted on and is dropped.
void removeScratchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchRoot(), ignored);
}

}  // namespace

bool isSafeName(std::string_view name) {
    if (name.empty() || name.size() > maxNameBytes) return false;
    // A parameter name needs at least one character after the '!' and may not contain a slash,
    // since isNameChar refuses it.
    if (name.front() == '!') {
        return name.size() > 1 && std::all_of(name.begin() + 1, name.end(), isNameChar);
    }
    int components = 0;
    std::size_t start = 0;
    // The bound includes name.size() so that a trailing slash is seen: for "a/" the second round
    // starts at 2, finds an empty part and refuses the name. For "a/b" start ends at 4 and the
    // loop stops.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (!std::all_of(part.begin(), part.end(), isNameChar)) return false;
        if (++components > maxNameComponents) return false;
        start = slash + 1;
    }
    return true;
}

std::vector<FuzzFile> decodeFiles(const std::uint8_t* data, std::size_t size) {
    std::vector<FuzzFile> files;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t nameLength = data[at++];
        // A name that would run past the end stops the decoding; the entries read so far are kept.
        if (nameLength > size - at) break;
        std::string name(reinterpret_cast<const char*>(data + at), nameLength);
        at += nameLength;
        std::size_t length = 0;
        // With fewer than four bytes left the entry gets empty data and the position stays, so
        // those bytes are read as the start of another entry.
        if (size - at >= 4) {
            length = getLe32({data, size}, at);
            at += 4;
        }
        length = std::min(length, size - at);
        std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        // The check comes after the position has moved past the data, so a refused entry does not
        // disturb the next one.
        if (!isSafeName(name)) continue;
        // A later entry of the same name replaces the earlier one, as writing it again would.
        auto same = std::find_if(files.begin(), files.end(),
                                 [&](const FuzzFile& f) { return f.name == name; });
        // The entry keeps its first position in the list and only its data changes.
        if (same != files.end()) {
            same->bytes = std::move(bytes);
        } else {
            files.push_back({std::move(name), std::move(bytes)});
        }
    }
    return files;
}

// Names must fit in 255 bytes and data in 32 bits, or the stored lengths are cut and decodeFiles
// loses its place.
std::string encodeFiles(const std::vector<FuzzFile>& files) {
    std::string out;
    for (const FuzzFile& f : files) {
        out += static_cast<char>(f.name.size());
        out += f.name;
        const auto length = static_cast<std::uint32_t>(f.bytes.size());
        // The lowest byte goes first: a length of 300 is written as 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out += static_cast<char>(length >> (8 * i));
        out += f.bytes;
    }
    return out;
}

std::optional<std::string> parameter(const std::vector<FuzzFile>& files, std::string_view name) {
    for (const FuzzFile& f : files) {
        // For the name "board" only an entry of exactly six characters, "!board", matches.
        if (f.name.size() == name.size() + 1 && f.name.front() == '!' &&
            std::string_view(f.name).substr(1) == name) {
            return f.bytes;
        }
    }
    return std::nullopt;
}

const std::string& scratchRoot() {
    static const std::string root = [] {
        // Memory first: the writing side commits its files, and a commit on a disk costs
        // milliseconds, several times per input.
        std::string parent = "/tmp";
        // Each later assignment overrides the earlier one, so the order of these checks is the
        // order of preference, lowest first.
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') parent = tmp;
        if (::access("/dev/shm", W_OK | X_OK) == 0) parent = "/dev/shm";
        if (const char* own = std::getenv("QUILLON_FUZZ_TMPDIR"); own != nullptr && *own != '\0') {
            parent = own;
        }
        // mkdtemp replaces the six X in place, so the pattern must be a writable string and holds
        // the real path afterwards.
        std::string pattern = parent + "/qfz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) failInput("cannot create a scratch directory");
        return pattern;
    }();
    // Registered after root is built, so the handler runs before root is destroyed and can still
    // read the path. The static makes it happen once.
    static const bool registered = (std::atexit(removeScratchRoot), true);
    (void)registered;
    return root;
}

std::string writeScratchFiles(const std::vector<FuzzFile>& files) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(scratchRoot()) / "in";
    std::error_code error;
    fs::remove_all(dir, error);
    // create_directory also returns false when the directory already exists, so leftovers that
    // remove_all could not clear abort the run instead of mixing with this input.
    if (!fs::create_directory(dir, error)) failInput("cannot create " + dir.string());
    for (const FuzzFile& f : files) {
        if (f.name.front() == '!') continue;
        // The names must have passed isSafeName, as decodeFiles ensures: an absolute name would
        // replace dir in this join.
        const fs::path file = dir / f.name;
        // If a parent is already a file ("a" before "a/b"), this fails, the stream below does not
        // open and the entry is dropped without a message.
        fs::create_directories(file.parent_path(), error);
        // A name may already be a directory of an earlier entry ("a" and "a/b"): skipped.
        if (fs::is_directory(file, error)) continue;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    }
    return dir.string();
}

std::vector<FuzzFile> snapshotFiles(const std::string& directory) {
    namespace fs = std::filesystem;
    std::vector<FuzzFile> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(directory, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Directories are not recorded, so an empty one does not come back when the container is
        // written out again.
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The generic form separates with '/', the separator isSafeName expects.
        files.push_back({fs::relative(it->path(), directory).generic_string(), std::move(bytes)});
    }
    // Directory iteration has no fixed order; sorting makes the same base give the same container.
    std::sort(files.begin(), files.end(),
              [](const FuzzFile& a, const FuzzFile& b) { return a.name < b.name; });
    return files;
}

namespace {

std::vector<std::pair<std::string, std::size_t>>& outcomeTable() {
    static std::vector<std::pair<std::string, std::size_t>> table;
    return table;
}

}  // namespace

// The table keeps the order in which outcomes were first seen. The search is linear, which suits a
// small set of fixed texts.
void noteOutcome(std::string_view what) {
    auto& table = outcomeTable();
    auto it =
        std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == what; });
    if (it == table.end()) {
        table.emplace_back(std::string(what), 1);
    } else {
        ++it->second;
    }
}

std::vector<std::pair<std::string, std::size_t>> outcomes() { return outcomeTable(); }

// abort does not run atexit handlers, so the scratch directory stays on disk with the files of the
// failing input.
void failInput(std::string_view what) {
    std::cerr << "fuzz: " << what << std::endl;
    std::abort();
}

}  // namespace quillon::fuzz
