/*
 * Gives a test its own directory under the system's temporary one, with file helpers that take
 * names relative to it. The constructor makes the directory and keeps its path in root, the
 * helpers build on that through file(), and the destructor deletes the tree, ignoring errors.
 */
#include "tests/util/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillon-test-XXXXXX").string();
    // mkdtemp writes the unique name over the six X in place, so it needs a writable buffer. On
    // failure root stays empty and the destructor removes nothing.
    char* made = ::mkdtemp(pattern.data());
    root = made ? std::string(made) : std::string();
}

TempDir::~TempDir() {
    if (root.empty()) return;
    std::error_code ignored;
    // Make everything writable first so that read-only fixtures can be removed.
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The iterator visits only what lies below root, so root needs its own call.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

std::string TempDir::file(std::string_view relative) const {
    return root + "/" + std::string(relative);
}

std::string TempDir::writeFile(std::string_view relative, std::string_view bytes) const {
    const std::string path = file(relative);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string TempDir::readFile(std::string_view relative) const {
    return readWholeFile(file(relative));
}

std::string TempDir::makeDir(std::string_view relative) const {
    const std::string path = file(relative);
    fs::create_directories(path);
    return path;
}

std::vector<std::string> TempDir::list(std::string_view relative) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(file(relative), ignored)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting gives tests a stable list to compare.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unopenable file and an empty one both give "", so callers cannot tell them apart.
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace quillon::testing
