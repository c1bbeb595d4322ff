// Directory search and number index of the Fido *.MSG files.
#include "formats/fido/msg_file_list.h"

#include <algorithm>

#include "formats/fido/fido_records.h"
#include "platform/file_system.h"
#include "support/work_file.h"

namespace quillon::fido {

// Turns the file names of a directory into a list sorted by message number, one entry per number,
// and answers nearest-number queries on it by binary search. Both scans pass their names to
// takeNames, which parses each with msgNumFromName and replaces the old list; a failed search
// empties the list instead. The lookups rely on that order. The pointers they return point into
// the list, so they must not be kept across another scan.
std::optional<std::int32_t> msgNumFromName(std::string_view fileName) {
    const std::string_view stem = fileName.substr(0, fileName.find('.'));
    // Five digits are enough for 65535 and keep value at 99999 or less, so the loop cannot
    // overflow. Leading zeros count towards the length: "00012" gives 12, "000012" is refused.
    if (stem.empty() || stem.size() > 5) return std::nullopt;
    std::int32_t value = 0;
    for (const char c : stem) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > maxMsgNum) return std::nullopt;
    return value;
}

namespace {

// What matching messagePattern ("*.MSG") comes to: the extension after the last dot is MSG
// in any case.
bool hasMessageExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4) return false;
    const auto is = [&](std::size_t i, char upper) { return (name[i] & ~0x20) == upper; };
    return is(dot + 1, 'M') && is(dot + 2, 'S') && is(dot + 3, 'G');
}

}  // namespace

void AreaTop::clear() {
    highestMsgNum = 0;
    highestTaken = 0;
    highestFileName.clear();
}

void AreaTop::takeName(std::string_view name, bool isMessage) {
    const auto msgNum = msgNumFromName(name);
    if (!msgNum) return;
    highestTaken = std::max(highestTaken, *msgNum);
    if (!isMessage || *msgNum < highestMsgNum) return;
    if (*msgNum == highestMsgNum && name >= highestFileName) return;
    highestMsgNum = *msgNum;
    highestFileName.assign(name);  // reuses its buffer: no allocation for most names
}

ErrorCode AreaTop::scan(std::string_view dirPath, std::vector<std::string>* workFiles) {
    clear();
    if (workFiles != nullptr) workFiles->clear();
    // Every name, in one read and without a stat for ordinary entries: the message files by
    // their type, anything else called N.MSG only for the numbering. The names are sorted
    // out here, where a number and an extension are cheaper to test than a wildcard.
    std::string pattern(dirPath);
    pattern += "*";
    constexpr std::uint8_t notMessages =
        platform::attr::hidden | platform::attr::system | platform::attr::directory;
    const ErrorCode e = platform::visitFileNames(
        pattern, searchAttributes | notMessages,
        [&](std::string_view name, std::uint8_t attributes) {
            const bool plainFile =
                (attributes & (platform::attr::directory | platform::attr::system)) == 0;
            if (workFiles != nullptr && isWorkFileName(name)) {
                if (plainFile) workFiles->emplace_back(name);
            } else if (hasMessageExtension(name)) {
                // A numbered name never begins with a dot (hidden): a plain file is a message.
                takeName(name, plainFile);
            }
        });
    if (e != ErrorCode::none) clear();
    return e;
}

ErrorCode MsgFileList::scan(std::string_view dirPath) {
    std::string pattern(dirPath);
    pattern += messagePattern;
    // Names only: the numbering, the seeks and the counts need nothing else, and a search
    // that stats every message would cost one call per message on every post.
    auto found = platform::findFileNames(pattern, searchAttributes);
    if (!found) {
        entries.clear();
        files = 0;
        return found.error();
    }
    takeNames(*found);
    return ErrorCode::none;
}

ErrorCode MsgFileList::scan(std::string_view dirPath, std::vector<std::string>& workFiles) {
    workFiles.clear();
    std::string pattern(dirPath);
    pattern += "*";
    auto found = platform::findFileNames(pattern, searchAttributes | platform::attr::hidden);
    if (!found) {
        entries.clear();
        files = 0;
        return found.error();
    }
    std::vector<std::string> messages;
    // The work file test comes first, so a name that passes both tests never becomes a message.
    // Moving names one by one keeps their order, on which takeNames relies for choosing between
    // spellings.
    for (std::string& name : *found) {
        if (isWorkFileName(name)) {
            workFiles.push_back(std::move(name));
        } else if (platform::matchesWildcard(messagePattern, name)) {
            messages.push_back(std::move(name));
        }
    }
    takeNames(messages);
    return ErrorCode::none;
}

void MsgFileList::takeNames(std::vector<std::string>& names) {
    entries.clear();
    files = 0;
    for (std::string& name : names) {
        const auto msgNum = msgNumFromName(name);
        if (!msgNum) continue;
        ++files;
        entries.push_back({*msgNum, std::move(name)});
    }
    // The names come in byte order; a stable sort keeps the first spelling of a number first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.msgNum < b.msgNum; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.msgNum == b.msgNum; }),
                  entries.end());
}

const MsgFileList::Entry* MsgFileList::firstAtLeast(std::int32_t msgNum) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), msgNum,
                               [](const Entry& e, std::int32_t n) { return e.msgNum < n; });
    return it == entries.end() ? nullptr : &*it;
}

const MsgFileList::Entry* MsgFileList::lastAtMost(std::int32_t msgNum) const {
    auto it = std::upper_bound(entries.begin(), entries.end(), msgNum,
                               [](std::int32_t n, const Entry& e) { return n < e.msgNum; });
    // The search stops at the first entry above msgNum, so the answer is the one before it. With
    // 2, 5 and 9 in the list, 6 stops at 9 and gives 5, while 1 stops at the beginning and gives
    // nullptr.
    return it == entries.begin() ? nullptr : &*std::prev(it);
}

const MsgFileList::Entry* MsgFileList::find(std::int32_t msgNum) const {
    const Entry* e = firstAtLeast(msgNum);
    return e != nullptr && e->msgNum == msgNum ? e : nullptr;
}

}  // namespace quillon::fido
