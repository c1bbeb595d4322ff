// TempDir: a fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }
    // path() + "/" + relative.
    std::string file(std::string_view relative) const;
    // Writes the bytes to the relative name (parent directories created); returns file().
    std::string writeFile(std::string_view relative, std::string_view bytes) const;
    std::string readFile(std::string_view relative) const;
    std::string makeDir(std::string_view relative) const;
    // Names in the directory (relative), sorted.
    std::vector<std::string> list(std::string_view relative = "") const;

private:
    std::string root;
};

// Reads a whole file by absolute path ("" when it cannot be read).
std::string readWholeFile(const std::string& path);

}  // namespace quillon::testing
