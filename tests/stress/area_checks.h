// Helpers of the stress and fault tests: read an area back through the registry and the
// reading side, and check a base on disk against its format's invariants (counts against
// index entries, index entries against headers, chains, text ranges). Each check returns the
// problems it found as texts, empty for a sound base.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/ezycom/ezycom_records.h"
#include "formats/hudson/hudson_records.h"
#include "formats/jam/jam_records.h"
#include "formats/pkt/pkt_records.h"
#include "formats/register_all.h"
#include "formats/squish/squish_records.h"
#include "msgbase/area_handle.h"
#include "msgbase/format_registry.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {

using Problems = std::vector<std::string>;

using testing::le16;
using testing::le32;

inline std::string lowerName(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The bytes of dir/name, the name matched without regard to case ("" when missing).
inline std::string readFolded(const std::string& dir, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (lowerName(entry.path().filename().string()) == lowerName(name)) {
            return testing::readWholeFile(entry.path().string());
        }
    }
    return {};
}

// Every regular file below dir (relative name -> bytes): two equal snapshots are one base.
inline std::map<std::string, std::string> snapshotTree(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        files[std::filesystem::relative(entry.path(), dir).string()] =
            testing::readWholeFile(entry.path().string());
    }
    return files;
}

inline const FormatRegistry& allFormats() {
    static const FormatRegistry registry = [] {
        FormatRegistry r;
        (void)registerAllFormats(r);
        return r;
    }();
    return registry;
}

// Creates an empty base for the formats that need one before the first post (JAM, Squish).
inline ErrorCode createArea(const std::string& areaId) {
    AreaHandle handle;
    if (!quillon::createArea(handle, allFormats(), areaId)) return ErrorCode::invalidFunction;
    return handle.get().createBase(0, 0);
}

struct ReadMessage {
    std::int32_t msgNum = 0;
    std::string subject;
    std::vector<std::string> lines;
};

struct ReadBack {
    bool opened = false;
    std::vector<ReadMessage> messages;
};

// Every message of the area through the registry: seekFirst/seekNext, readHeader, readLine
// until atTextEnd. Bounded, so that a damaged chain shows as too many messages, not a hang.
inline ReadBack readArea(const std::string& areaId) {
    ReadBack back;
    AreaHandle handle;
    if (!openArea(handle, allFormats(), areaId)) return back;
    back.opened = true;
    MessageBase& base = handle.get();
    base.seekFirst(1);
    for (int guard = 0; guard < 100000 && base.seekFound(); ++guard) {
        base.readHeader();
        ReadMessage m{base.getMsgNum(), base.getSubject(), {}};
        for (int line = 0; line < 10000 && !base.atTextEnd(); ++line) {
            m.lines.push_back(base.readLine(255));
        }
        back.messages.push_back(std::move(m));
        base.seekNext();
    }
    (void)closeArea(handle);
    return back;
}

// The lines of all messages that start with prefix, each once per message it appears in.
inline std::multiset<std::string> linesStartingWith(const ReadBack& back,
                                                    const std::string& prefix) {
    std::multiset<std::string> found;
    for (const ReadMessage& m : back.messages) {
        for (const std::string& line : m.lines) {
            if (line.starts_with(prefix)) found.insert(line);
        }
    }
    return found;
}

// Text ranges [start, start + length) must lie inside the file and must not overlap.
inline void checkRanges(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                        std::uint64_t fileSize, const std::string& what, Problems& problems) {
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first + ranges[i].second > fileSize) {
            problems.push_back(what + " range beyond the file at " +
                               std::to_string(ranges[i].first));
        }
        if (i + 1 < ranges.size() && ranges[i].first + ranges[i].second > ranges[i + 1].first) {
            problems.push_back(what + " ranges overlap at " + std::to_string(ranges[i].first));
        }
    }
}

// JAM: the active count against the index, each index entry naming a whole header with its
// own number, texts inside the .jdt and apart. With strict, every header of the .jhr must be
// indexed (a header nobody indexes is a message no reader finds).
inline Problems checkJam(const std::string& path, bool strict = true) {
    using H = JamMsgHeaderLayout;
    Problems problems;
    const std::string jhr = testing::readWholeFile(path + ".jhr");
    const std::string jdx = testing::readWholeFile(path + ".jdx");
    const std::string jdt = testing::readWholeFile(path + ".jdt");
    if (jhr.size() < JamBaseHeaderLayout::sizeBytes || jhr.compare(0, 4, "JAM\0", 4) != 0) {
        problems.push_back("no base header");
        return problems;
    }
    if (jdx.size() % JamIndexLayout::sizeBytes != 0) problems.push_back("torn index entry");
    const std::uint32_t baseMsgNum = le32(jhr, JamBaseHeaderLayout::baseMsgNum);
    std::uint32_t active = 0;
    std::set<std::uint32_t> indexed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> texts;
    for (std::size_t k = 0; (k + 1) * JamIndexLayout::sizeBytes <= jdx.size(); ++k) {
        const std::uint32_t at =
            le32(jdx, k * JamIndexLayout::sizeBytes + JamIndexLayout::headerOffset);
        if (at & jamNoHeaderBit) continue;
        const std::string entry = "index entry " + std::to_string(k) + ": ";
        if (at < JamBaseHeaderLayout::sizeBytes || std::size_t{at} + H::sizeBytes > jhr.size()) {
            problems.push_back(entry + "header outside the file");
            continue;
        }
        if (jhr.compare(at, 4, "JAM\0", 4) != 0) problems.push_back(entry + "no signature");
        if (le32(jhr, at + H::msgNum) != baseMsgNum + k) problems.push_back(entry + "number");
        if (std::size_t{at} + H::sizeBytes + le32(jhr, at + H::subfieldLength) > jhr.size()) {
            problems.push_back(entry + "subfields beyond the file");
        }
        if (!(le32(jhr, at + H::attributes) & JamAttr::deleted)) ++active;
        indexed.insert(at);
        texts.emplace_back(le32(jhr, at + H::textOffset), le32(jhr, at + H::textLength));
    }
    checkRanges(texts, jdt.size(), "text", problems);
    if (le32(jhr, JamBaseHeaderLayout::activeMsgs) != active) {
        problems.push_back("active count " +
                           std::to_string(le32(jhr, JamBaseHeaderLayout::activeMsgs)) + ", index " +
                           std::to_string(active));
    }
    if (strict) {
        std::size_t at = JamBaseHeaderLayout::sizeBytes;
        while (at + H::sizeBytes <= jhr.size() && jhr.compare(at, 4, "JAM\0", 4) == 0) {
            if (!indexed.count(static_cast<std::uint32_t>(at))) {
                problems.push_back("header at " + std::to_string(at) + " not indexed");
            }
            at += H::sizeBytes + le32(jhr, at + H::subfieldLength);
        }
        if (at != jhr.size()) problems.push_back("header file ends in a torn header");
    }
    return problems;
}

// Squish: both frame chains against the header and the index (the Squish tests' walker).
inline Problems checkSquish(const std::string& path) {
    return testing::checkSquishBase(path).problems;
}

// Hudson: index and recipient index one record per header, the info counts against the
// headers, message numbers ascending and unique, text blocks inside the file and apart.
inline Problems checkHudson(const std::string& dir) {
    Problems problems;
    const std::string info = readFolded(dir, std::string(infoFileName));
    const std::string hdr = readFolded(dir, std::string(headerFileName));
    const std::string idx = readFolded(dir, std::string(indexFileName));
    const std::string toIdx = readFolded(dir, std::string(toIndexFileName));
    const std::string txt = readFolded(dir, std::string(textFileName));
    if (info.size() != infoRecordBytes) {
        problems.push_back("info file of " + std::to_string(info.size()) + " bytes");
        return problems;
    }
    if (hdr.size() % headerRecordBytes != 0) problems.push_back("torn header record");
    const std::size_t records = hdr.size() / headerRecordBytes;
    if (idx.size() != records * indexRecordBytes) problems.push_back("index size");
    if (toIdx.size() != records * toIndexRecordBytes) problems.push_back("recipient index size");
    if (txt.size() % textBlockBytes != 0) problems.push_back("torn text block");
    HudsonInfoBytes rawInfo{};
    std::copy(info.begin(), info.end(), rawInfo.begin());
    const HudsonInfo counts = decodeHudsonInfo(rawInfo);
    HudsonInfo seen{};
    seen.lowMsg = counts.lowMsg;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    std::uint16_t previous = 0;
    for (std::size_t r = 0; r < records; ++r) {
        HudsonHeaderBytes raw{};
        std::copy_n(hdr.begin() + static_cast<std::ptrdiff_t>(r * headerRecordBytes), raw.size(),
                    raw.begin());
        const HudsonMsgHeader h = decodeHudsonHeader(raw);
        const std::string record = "header " + std::to_string(r) + ": ";
        if (h.msgNum <= previous) problems.push_back(record + "number not ascending");
        previous = h.msgNum;
        if ((r + 1) * indexRecordBytes <= idx.size()) {
            const bool deleted = h.msgAttr & hudsonMsgAttr::deleted;
            const std::uint16_t indexNum = le16(idx, r * indexRecordBytes);
            if (indexNum != (deleted ? hudsonDeletedMsgNum : h.msgNum) ||
                static_cast<std::uint8_t>(idx[r * indexRecordBytes + hudsonIndexAt::board]) !=
                    h.board) {
                problems.push_back(record + "index entry disagrees");
            }
        }
        if (h.board < 1 || h.board > hudsonBoardCount) {
            problems.push_back(record + "board " + std::to_string(h.board));
            continue;
        }
        if (!(h.msgAttr & hudsonMsgAttr::deleted)) {
            ++seen.totalActive;
            ++seen.boardActive[h.board - 1];
            seen.highMsg = std::max(seen.highMsg, h.msgNum);
        }
        blocks.emplace_back(h.startBlock, h.blockCount);
    }
    checkRanges(blocks, txt.size() / textBlockBytes, "text block", problems);
    if (counts.totalActive != seen.totalActive || counts.boardActive != seen.boardActive) {
        problems.push_back("info counts disagree with the headers (total " +
                           std::to_string(counts.totalActive) + ", headers " +
                           std::to_string(seen.totalActive) + ")");
    }
    if (counts.highMsg < seen.highMsg) problems.push_back("info high number below a header");
    for (const std::string& list :
         {std::string(echoExportFileName), std::string(netExportFileName)}) {
        const std::string bytes = readFolded(dir, list);
        for (std::size_t at = 0; at + exportRecordBytes <= bytes.size(); at += exportRecordBytes) {
            if (le16(bytes, at) >= records) problems.push_back(list + " names no header");
        }
    }
    return problems;
}

inline std::string ezycomBoardFile(const std::string& prefix, int board) {
    std::string digits = std::to_string(board);
    while (digits.size() < ezycomBoardDigits) digits.insert(digits.begin(), '0');
    return prefix + digits + ".bbs";
}

inline std::string ezycomAreaDir(const std::string& base, int board) {
    return base + "/AREA" + std::to_string((board - 1) / ezycomBoardsPerAreaDir + 1);
}

// Ezycom: per board the stored count against its header records, every header's text inside
// the text file, apart from the others and ended by CR and a zero byte; the fast index names
// each (board, number) once and only numbers that exist.
inline Problems checkEzycom(const std::string& base, const std::vector<int>& boards) {
    Problems problems;
    const std::string counts = readFolded(base, std::string(ezycomCountFileName));
    const std::string fast = readFolded(base, std::string(ezycomFastIndexFileName));
    std::map<int, std::size_t> records;
    for (int board : boards) {
        const std::string where = "board " + std::to_string(board) + ": ";
        const std::string area = ezycomAreaDir(base, board);
        const std::string hdr = readFolded(area, ezycomBoardFile("MsgH", board));
        const std::string txt = readFolded(area, ezycomBoardFile("MsgT", board));
        if (hdr.size() % ezycomHeaderBytes != 0) problems.push_back(where + "torn header");
        records[board] = hdr.size() / ezycomHeaderBytes;
        const std::uint16_t stored = le16(counts, (board - 1) * ezycomCountRecordBytes);
        if (stored != records[board]) {
            problems.push_back(where + "count " + std::to_string(stored) + ", headers " +
                               std::to_string(records[board]));
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> texts;
        for (std::size_t r = 0; r < records[board]; ++r) {
            const std::size_t at = r * ezycomHeaderBytes;
            const std::int32_t start =
                static_cast<std::int32_t>(le32(hdr, at + ezycomHeaderAt::textStart));
            const std::int32_t length =
                static_cast<std::int32_t>(le32(hdr, at + ezycomHeaderAt::textLength));
            if (start < 0 || length < 2 || std::size_t(start) + std::size_t(length) > txt.size()) {
                problems.push_back(where + "header " + std::to_string(r) + " text outside");
                continue;
            }
            if (txt.compare(std::size_t(start) + std::size_t(length) - 2, 2, "\r\0", 2) != 0) {
                problems.push_back(where + "text " + std::to_string(r) + " not ended by CR NUL");
            }
            texts.emplace_back(start, length);
        }
        checkRanges(texts, txt.size(), where + "text", problems);
    }
    if (fast.size() % ezycomFastIndexBytes != 0) problems.push_back("torn fast index entry");
    std::set<std::pair<int, int>> named;
    for (std::size_t at = 0; at + ezycomFastIndexBytes <= fast.size(); at += ezycomFastIndexBytes) {
        const int board = le16(fast, at + ezycomFastAt::board);
        const int number = le16(fast, at + ezycomFastAt::msgNum);
        if (!named.insert({board, number}).second) {
            problems.push_back("fast index names " + std::to_string(board) + "/" +
                               std::to_string(number) + " twice");
        }
        if (records.count(board) && (number < 1 || std::size_t(number) > records[board])) {
            problems.push_back("fast index names a missing message " + std::to_string(number));
        }
    }
    return problems;
}

// Fido *.MSG: every message file holds at least a whole header, names are numbers.
inline Problems checkFido(const std::string& dir) {
    Problems problems;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string lower = lowerName(name);
        if (!lower.ends_with(".msg")) {
            problems.push_back("stray file " + name);  // a work file left behind
            continue;
        }
        const std::string stem = lower.substr(0, lower.size() - 4);
        if (stem.empty() || !std::all_of(stem.begin(), stem.end(), ::isdigit)) {
            problems.push_back("not a message number: " + name);
        }
        if (testing::readWholeFile(dir + "/" + name).size() < 190) {
            problems.push_back(name + " shorter than a header");
        }
    }
    return problems;
}

// The text of a packet's one message, or why it does not parse (as a tosser reads it).
struct ParsedPacket {
    std::string problem;
    std::string area;
    std::vector<std::string> lines;
};

inline ParsedPacket parsePacket(const std::string& bytes) {
    ParsedPacket p;
    if (bytes.size() < pkt::headerTextsOffset + 5) {
        p.problem = "shorter than a packet header and a message";
        return p;
    }
    if (le16(bytes, pkt::packetTypeOffset) != pkt::packetType ||
        le16(bytes, pkt::messageTypeOffset) != pkt::messageType) {
        p.problem = "wrong packet or message type";
        return p;
    }
    if (bytes[pkt::dateTimeOffset + 19] != '\0') p.problem = "date field not terminated";
    std::size_t at = pkt::headerTextsOffset;
    for (std::size_t limit : {pkt::maxNameChars, pkt::maxNameChars, pkt::maxSubjectChars}) {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos || end - at > limit) {
            p.problem = "header text not terminated in its width";
            return p;
        }
        at = end + 1;
    }
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) {
        p.problem = "text not terminated";
        return p;
    }
    // After the message's zero byte the packet ends with a zero message type. A short
    // message leaves more zero bytes of the packet's initial zero fill behind it, which
    // tossers never read.
    if (bytes.size() < end + 3 || bytes.find_first_not_of('\0', end + 1) != std::string::npos) {
        p.problem = "no packet end after the message";
    }
    std::string line;
    for (std::size_t i = at; i < end; ++i) {
        if (bytes[i] == '\r') {
            if (line.starts_with("AREA:")) {
                p.area = line.substr(5);
            } else {
                p.lines.push_back(line);
            }
            line.clear();
        } else if (bytes[i] != '\n') {
            line.push_back(bytes[i]);
        }
    }
    if (!line.empty()) p.lines.push_back(line);
    return p;
}

// Every file of the directory is a packet of one message of the area STRESS.TEST that
// parses as a tosser reads it; the serial lines of their texts.
inline std::multiset<std::string> readPackets(const std::string& dir, Problems& problems) {
    std::multiset<std::string> serials;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 12 || !name.ends_with(".PKT")) {
            problems.push_back("not a packet name: " + name);
            continue;
        }
        const ParsedPacket p = parsePacket(testing::readWholeFile(entry.path().string()));
        if (!p.problem.empty()) problems.push_back(name + ": " + p.problem);
        if (p.area != "STRESS.TEST") problems.push_back(name + ": area line " + p.area);
        for (const std::string& line : p.lines) {
            if (line.starts_with("Serial ")) serials.insert(line);
        }
    }
    return serials;
}

// The checks above for the base of one format in baseDir, laid out as the stress and fault
// tests lay it out: JAM base "news", Squish base "area", Hudson and Ezycom in the directory
// itself (Ezycom with the given boards), Fido messages and packets directly in it.
inline Problems checkFormat(char format, const std::string& baseDir,
                            const std::vector<int>& boards = {1}) {
    switch (format) {
        case 'J':
            return checkJam(baseDir + "/news");
        case 'S':
            return checkSquish(baseDir + "/area");
        case 'H':
            return checkHudson(baseDir);
        case 'E':
            return checkEzycom(baseDir, boards);
        case 'F':
            return checkFido(baseDir);
        default:
            return {};
    }
}

}  // namespace quillon::stress
