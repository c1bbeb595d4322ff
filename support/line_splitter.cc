// LineSplitter: the rules of LineRules over blocks of bytes. Runs of plain text are copied
// whole; only line ends, Ctrl-Z and NUL bytes are looked at one by one.
#include "support/line_splitter.h"

#include "support/control_codes.h"

namespace quillon {

namespace {

constexpr char nul = '\0';

constexpr bool needsALook(char c) {
    return c == carriageReturn || c == lineFeed || c == controlZ || c == nul;
}

}  // namespace

bool LineSplitter::complete(std::string& line, bool cut) {
    line = std::move(current);
    current.clear();
    lastCut = cut;
    return true;
}

LineSplitter::Step LineSplitter::feed(std::string_view block, std::string& line) {
    std::size_t at = 0;
    while (at < block.size()) {
        const char c = block[at];
        // Dropped before the line rules see them, so that they change no line and no line end.
        if (c == controlZ && rules.dropControlZ) {
            ++at;
            continue;
        }
        if (c == nul && rules.dropNul) {
            ++nulCount;
            ++at;
            continue;
        }
        if (full) {
            full = false;
            if (c == carriageReturn) {
                afterCr = true;
                return {at + 1, complete(line, false)};
            }
            if (c == lineFeed && rules.loneLfEndsLine) return {at + 1, complete(line, false)};
            afterCr = false;
            return {at, complete(line, true)};  // c starts the rest of the line
        }
        if (c == lineFeed && afterCr) {  // the second half of a CR LF that ended the last line
            afterCr = false;
            ++at;
            continue;
        }
        afterCr = false;
        if (c == carriageReturn) {
            afterCr = true;
            return {at + 1, complete(line, false)};
        }
        if (c == lineFeed && rules.loneLfEndsLine) return {at + 1, complete(line, false)};
        // Text: this byte and the plain bytes after it, up to the line's maximum length.
        std::size_t end = at + 1;
        const std::size_t room =
            rules.maxLength == 0 ? block.size() : rules.maxLength - current.size();
        while (end < block.size() && end - at < room && !needsALook(block[end])) ++end;
        current.append(block.substr(at, end - at));
        at = end;
        if (rules.maxLength == 0 || current.size() < rules.maxLength) continue;
        if (rules.wholeCharacters != nullptr) {
            const std::size_t whole = rules.wholeCharacters(current);
            if (whole < current.size()) {
                std::string rest = current.substr(whole);
                current.resize(whole);
                complete(line, true);
                current = std::move(rest);
                return {at, true};
            }
        }
        full = true;
    }
    return {at, false};
}

bool LineSplitter::finish(std::string& line) {
    if (!full && current.empty()) return false;
    full = false;
    return complete(line, false);
}

void LineSplitter::reset() {
    current.clear();
    afterCr = false;
    full = false;
    lastCut = false;
    nulCount = 0;
}

std::vector<std::string> splitLines(std::string_view text, const LineRules& rules) {
    std::vector<std::string> lines;
    LineSplitter splitter(rules);
    std::string line;
    while (!text.empty()) {
        const LineSplitter::Step step = splitter.feed(text, line);
        text.remove_prefix(step.taken);
        if (step.lineComplete) lines.push_back(std::move(line));
    }
    if (splitter.finish(line)) lines.push_back(std::move(line));
    return lines;
}

}  // namespace quillon
