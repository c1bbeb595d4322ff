// What every message-base fuzz target does with a base: open it through the registry, walk
// it with every reading operation, then store one message into it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"

namespace quillon::fuzz {

// The registry with every format, built once per process.
const FormatRegistry& allFormats();

// Opens the area (a base that does not open ends the input quietly: refusing damage is
// right), then: seekFirst/seekNext over every message with readHeader, every getter and the
// text by readLine (several widths) or readChar until atTextEnd; seekPrior from the highest
// number; seekFirst at odd numbers; seekFirstTo/seekNextTo for the first message's names;
// getActiveCount, getHighMsgNum, getLastRead; then writeMessage of a small message, and,
// when that reports success, a reopen that must succeed and a second walk.
//
// inputSize bounds the walks: a base made of n bytes holds fewer than n messages and lines,
// so a walk beyond that bound has met a cycle and fails the input (as a hang would).
//
// Cases of the walk that a format is known to fail are switched off in options, each for a
// finding listed in docs/fuzzing.md, until the format is fixed.
struct WalkOptions {
    // seekFirst(INT32_MIN): the number before it overflows in a format that computes it.
    bool seekMostNegative = true;
};
void exerciseArea(std::string_view areaId, std::size_t inputSize, const WalkOptions& options);

// A message for the seeds, posted in the driver's order of calls.
struct SampleMessage {
    std::string from = "Sysop";
    std::string to = "All";
    std::string subject = "Fuzz seed";
    FidoAddress orig{2, 250, 10, 0};
    FidoAddress dest{2, 250, 20, 0};
    std::vector<std::string> controlLines = {"\x01MSGID: 2:250/10 0badf00d",
                                             "\x01PID: Quillon v1.11"};
    std::vector<std::string> lines = {"First line of the seed", "", "Third line"};
    MailType type = MailType::echo;
    bool isPrivate = false;
    // Packets only: the AREA line, which the driver appends before the addresses.
    std::string areaTag;
};

ErrorCode postSample(MessageBase& base, const SampleMessage& m);

// Creates the area's base (createBase) when create is set, opens it, posts the messages, deletes
// the messages whose ordinal (1-based, in posting order) is listed, sets last-read pointers for
// users 0 and 1, and closes it. False when a step failed (the seed is then left out).
bool writeSampleArea(std::string_view areaId, bool create,
                     const std::vector<SampleMessage>& messages,
                     const std::vector<int>& deleteOrdinals = {});

// A text of n lines of mixed lengths (one longer than 255 bytes, so readers split it).
std::vector<std::string> sampleLines(int n);

}  // namespace quillon::fuzz
