// The line rules of message texts in one place: a text file handed to the program, the text
// streamed into a post and a stored message text are all split into lines here, each by its
// own set of rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A CR always ends a line, and an LF right after a CR belongs to that line end.
struct LineRules {
    // A lone LF ends a line too (DOS and Linux files); otherwise it is text.
    bool loneLfEndsLine = true;
    // Ctrl-Z is dropped wherever it stands: it is no end-of-file mark, the text goes on.
    bool dropControlZ = true;
    // NUL bytes are dropped (and counted): a stored text ends at its first NUL for readers.
    bool dropNul = false;
    // A longer line comes back in pieces of this many bytes; 0 for no limit. A line of
    // exactly this length keeps its own line end, so no empty line follows it.
    std::size_t maxLength = 0;
    // The length of the part of a full line to hand back when the whole would split a
    // character (the rest starts the next line); nullptr cuts at maxLength.
    std::size_t (*wholeCharacters)(std::string_view line) = nullptr;
};

// Text and configuration files: CR, CR LF or LF; Ctrl-Z dropped; 255 bytes at most; NUL
// bytes are text.
inline constexpr LineRules textFileRules{.maxLength = 255};
// A stored or packed message text: lines end at CR (a CR LF is one line end); every other
// byte is text, however long the line.
inline constexpr LineRules storedTextRules{.loneLfEndsLine = false, .dropControlZ = false};

// Splits bytes handed to it block by block, so that a line end or a line may span blocks.
class LineSplitter final {
  public:
    explicit LineSplitter(const LineRules& rules) : rules(rules) {}

    struct Step {
        std::size_t taken;  // bytes of the block taken
        bool lineComplete;  // a line was completed into the caller's line
    };
    // Takes bytes from the start of block until a line is complete (moved into line) or the
    // block is used up. The bytes not taken are to be handed again.
    Step feed(std::string_view block, std::string& line);
    // At the end of the text: the line after the last line end, if it has any byte.
    bool finish(std::string& line);
    // The last completed line stopped at maxLength with more of the same line to come.
    bool lineWasCut() const { return lastCut; }
    // The NUL bytes dropped since the start (or the last reset).
    std::uint64_t droppedNuls() const { return nulCount; }
    // Back to the start of a text.
    void reset();

  private:
    bool complete(std::string& line, bool cut);

    LineRules rules;
    std::string current;   // the line so far
    bool afterCr = false;  // an LF that follows belongs to the CR that ended the last line
    bool full = false;     // current has maxLength bytes; the next byte decides how it ends
    bool lastCut = false;
    std::uint64_t nulCount = 0;
};

// Every line of a whole text.
std::vector<std::string> splitLines(std::string_view text, const LineRules& rules);

}  // namespace quillon
