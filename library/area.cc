// Area: the library's open area over the engine's MessageBase, and its message ranges.
#include <quillon/area.h>

#include <array>
#include <charconv>
#include <utility>

#include "formats/register_all.h"
#include "library/area_state.h"
#include "library/message_writer.h"
#include "platform/clock.h"
#include "platform/system_error.h"
#include "support/control_codes.h"

namespace quillon {

namespace {

const FormatRegistry& formats() {
    static const FormatRegistry registry = [] {
        FormatRegistry r;
        (void)registerAllFormats(r);  // the letters are fixed and distinct
        return r;
    }();
    return registry;
}

// The engine's failure as the library's, with the system's cause it was made with.
Error errorOf(const BaseFailure& failure, char letter) {
    return Error(failure.code, failure.file, letter, failure.systemError);
}

// The failure the base noted, else the code an operation returned (and its cause, when that
// is still the latest the platform noted).
Error failureOf(const BaseFailure& failure, ErrorCode fallback, char letter) {
    if (failure.isFailure()) return errorOf(failure, letter);
    return Error(fallback, std::string(), letter, platform::systemCauseOf(fallback));
}

bool isMissing(ErrorCode code) {
    return code == ErrorCode::fileNotFound || code == ErrorCode::pathNotFound ||
           code == ErrorCode::readFileMissing;
}

// A failure the base reports now that it did not report before: the engine keeps its last
// failure until the next one, so only a change is news.
bool newFailure(const BaseFailure& before, const BaseFailure& after) {
    return after.isFailure() && (after.code != before.code || after.file != before.file);
}

int number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : -1;
}

// MM-DD-YY and HH:MM or HH:MM:SS, as the engine gives them (a two-digit year below 80 is
// 20YY); empty when the date is not one.
std::optional<std::chrono::local_seconds> parseWritten(std::string_view date,
                                                       std::string_view time) {
    using namespace std::chrono;
    if (date.size() != 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
    const int mm = number(date.substr(0, 2));
    const int dd = number(date.substr(3, 2));
    const int yy = number(date.substr(6, 2));
    if (mm < 0 || dd < 0 || yy < 0) return std::nullopt;
    const year_month_day ymd{year{yy < 80 ? 2000 + yy : 1900 + yy},
                             month{static_cast<unsigned>(mm)}, day{static_cast<unsigned>(dd)}};
    if (!ymd.ok()) return std::nullopt;
    // The hour may come without its leading zero ("9:05"); a missing part counts as 0.
    int parts[3] = {0, 0, 0};
    for (int& part : parts) {
        const std::size_t colon = time.find(':');
        std::string_view piece = time.substr(0, colon);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        part = std::max(0, number(piece));
        if (colon == std::string_view::npos) break;
        time.remove_prefix(colon + 1);
    }
    const auto [hh, mi, ss] = parts;
    return local_days{ymd} + hours{hh} + minutes{mi} + seconds{ss};
}

std::chrono::local_seconds localNow() {
    using namespace std::chrono;
    const platform::LocalTime now = platform::localNow();
    const year_month_day ymd{year{now.year}, month{static_cast<unsigned>(now.month)},
                             day{static_cast<unsigned>(now.day)}};
    return local_days{ymd} + hours{now.hour} + minutes{now.minute} + seconds{now.second};
}

// "+0100", "-0500", "0100": the writer's offset from UTC.
std::optional<std::chrono::minutes> parseUtcOffset(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.size() != 4) return std::nullopt;
    const int hh = number(value.substr(0, 2));
    const int mm = number(value.substr(2, 2));
    if (hh < 0 || mm < 0 || mm > 59) return std::nullopt;
    const std::chrono::minutes offset{hh * 60 + mm};
    return negative ? -offset : offset;
}

// Formats that write INTL, FMPT and TOPT from the addresses as they are set: an appended
// message's own copies of them would stand twice in the text.
bool writesAddressingLines(Format format) {
    return format == Format::fido || format == Format::hudson || format == Format::packet;
}

// A point the format's header has no room for (Hudson) comes from the FMPT/TOPT line.
void pointsFromControlLines(Message& m) {
    for (const char* tag : {"FMPT", "TOPT"}) {
        std::uint16_t& point = tag[0] == 'F' ? m.orig.point : m.dest.point;
        if (point != 0) continue;
        if (const std::optional<std::string_view> value = m.controlLine(tag)) {
            const int n = number(*value);
            if (n > 0 && n <= 0xFFFF) point = static_cast<std::uint16_t>(n);
        }
    }
}

// The attribute each getter reads (append's setters are in the program's order, in
// stageMessage).
struct AttributeAccess {
    Attribute attribute;
    bool (MessageBase::*get)();
};

constexpr std::array<AttributeAccess, 13> attributeAccess{{
    {Attribute::privateMail, &MessageBase::isPrivate},
    {Attribute::crash, &MessageBase::isCrash},
    {Attribute::received, &MessageBase::isReceived},
    {Attribute::sent, &MessageBase::isSent},
    {Attribute::fileAttach, &MessageBase::isFileAttach},
    {Attribute::killSent, &MessageBase::isKillSent},
    {Attribute::local, &MessageBase::isLocal},
    {Attribute::fileRequest, &MessageBase::isFileRequest},
    {Attribute::receiptRequest, &MessageBase::isReceiptRequest},
    {Attribute::isReceipt, &MessageBase::isReceipt},
    {Attribute::auditRequest, &MessageBase::isAuditRequest},
    {Attribute::deleted, &MessageBase::isDeleted},
    {Attribute::echoPending, &MessageBase::isEchoPending},
}};

// The message the base's seek found, header and text. The text is read byte by byte up to
// its end (the line reader would add an empty last line); the control lines ahead of it are
// taken apart from it. False with the error when the base reports a failure.
// before: the base's failure when the step began.
bool readCurrent(MessageBase& base, const BaseFailure& before, char letter, Message& m,
                 Error& error) {
    base.readHeader();
    m.number = base.getMsgNum();
    m.from = base.getFromName();
    m.to = base.getToName();
    m.subject = base.getSubject();
    m.orig = {};
    m.dest = {};
    base.getOrigAddress(m.orig);
    base.getDestAddress(m.dest);
    m.attributes = {};
    for (const AttributeAccess& a : attributeAccess) {
        if ((base.*a.get)()) m.attributes.set(a.attribute);
    }
    m.dateText = base.getDate();
    m.timeText = base.getTime();
    m.written = parseWritten(m.dateText, m.timeText);
    m.replyTo = base.getReplyTo();
    m.seeAlso = base.getSeeAlso();
    m.cost = base.getCost();

    std::string& bytes = m.text;
    bytes.clear();
    for (;;) {
        const char c = base.readChar();
        if (base.atTextEnd()) break;
        bytes.push_back(c);
    }
    m.controlLines.clear();
    m.utcOffset.reset();
    std::size_t start = 0;
    while (start < bytes.size() && bytes[start] == controlA) {
        std::size_t end = bytes.find(carriageReturn, start);
        if (end == std::string::npos) end = bytes.size();
        m.controlLines.emplace_back(bytes, start + 1, end - start - 1);
        start = end < bytes.size() ? end + 1 : end;
    }
    if (start > 0) bytes.erase(0, start);
    if (const std::optional<std::string_view> tz = m.controlLine("TZUTC")) {
        m.utcOffset = parseUtcOffset(*tz);
    }
    pointsFromControlLines(m);

    const BaseFailure after = base.lastFailure();
    if (!newFailure(before, after)) return true;
    error = errorOf(after, letter);
    return false;
}

// Seeks a message by number; false when the area has no such message. The seek finds the
// first message from the number on, and the number is the message's once its header is read.
bool seekNumber(MessageBase& base, std::int32_t number) {
    base.seekFirst(number);
    if (!base.seekFound()) return false;
    base.readHeader();
    return base.getMsgNum() == number && !base.isDeleted();
}

}  // namespace

std::string_view formatName(Format format) noexcept {
    switch (format) {
        case Format::fido:
            return "Fido *.MSG";
        case Format::packet:
            return "type 2+ packet";
        case Format::jam:
            return "JAM";
        case Format::squish:
            return "Squish";
        case Format::hudson:
            return "Hudson";
        case Format::ezycom:
            return "Ezycom";
    }
    return {};
}

Area adoptArea(std::unique_ptr<Area::State> state) { return Area(std::move(state)); }

Area::Area(std::unique_ptr<State> s) : state(std::move(s)) {}
Area::Area(Area&&) noexcept = default;
Area& Area::operator=(Area&&) noexcept = default;
Area::~Area() {
    if (state && !state->handle.isEmpty()) (void)closeArea(state->handle);
}

Expected<Area> Area::open(Format format, std::string_view path, OpenMode mode) {
    std::string areaId(1, static_cast<char>(format));
    areaId += path;
    return open(areaId, mode);
}

Expected<Area> Area::open(std::string_view areaId, OpenMode mode) {
    const FormatRegistry& registry = formats();
    const FormatEntry* entry = areaId.empty() ? nullptr : registry.find(areaId.front());
    if (entry == nullptr) return Error(ErrorCode::invalidFunction);
    const char letter = entry->letter;
    const bool creatable = entry->canRead;  // the formats with files of their own

    // A base that must be there (or be made) is looked at first without changing anything:
    // a read-write open would make the files of a missing base.
    if (mode != OpenMode::readOnly && entry->canRead) {
        AreaHandle probe;
        BaseFailure failure;
        if (openArea(probe, registry, areaId, BaseAccess::readOnly, &failure)) {
            (void)closeArea(probe);
        } else if (mode == OpenMode::createIfMissing && isMissing(failure.code)) {
            AreaHandle maker;
            if (!createArea(maker, registry, areaId)) return Error(ErrorCode::notEnoughMemory);
            const ErrorCode made = maker.get().createBase(0, 0);
            const BaseFailure makeFailure = maker.get().lastFailure();
            destroyArea(maker);
            if (made != ErrorCode::none) return failureOf(makeFailure, made, letter);
        } else {
            return failureOf(failure, ErrorCode::fileNotFound, letter);
        }
    }

    auto s = std::make_unique<State>();
    BaseFailure failure;
    const BaseAccess access =
        mode == OpenMode::readOnly ? BaseAccess::readOnly : BaseAccess::readWrite;
    if (!openArea(s->handle, registry, areaId, access, &failure)) {
        return failureOf(failure, ErrorCode::fileNotFound, letter);
    }
    s->format = static_cast<Format>(letter);
    s->readable = entry->canRead;
    s->creatable = creatable;
    if (mode != OpenMode::readOnly && s->base().setBatchedCommits(true)) {
        s->batchable = s->base().setBatchedCommits(false);
    }
    return Area(std::move(s));
}

Format Area::format() const { return state->format; }
bool Area::canRead() const { return state->readable; }
bool Area::canCreate() const { return state->creatable; }
bool Area::canBatch() const { return state->batchable; }
void Area::setMailType(MailType type) { state->mailType = type; }
const Error& Area::walkError() const { return state->walkError; }

std::int32_t Area::highestNumber() { return state->base().getHighMsgNum(); }
std::int32_t Area::count() { return state->base().getActiveCount(); }

Expected<Message> Area::read(std::int32_t number) {
    if (!state->readable) return Error(ErrorCode::invalidFunction, {}, letterOf());
    MessageBase& base = state->base();
    const BaseFailure before = base.lastFailure();
    base.seekFirst(number);
    if (!base.seekFound()) return Error(ErrorCode::fileNotFound, {}, letterOf());
    Message m;
    Error error;
    if (!readCurrent(base, before, letterOf(), m, error)) return error;
    if (m.number != number || m.attributes.has(Attribute::deleted)) {
        return Error(ErrorCode::fileNotFound, {}, letterOf());
    }
    return m;
}

Expected<std::int32_t> Area::append(const Message& m) {
    return appendWith(m, nullptr);
}

Expected<std::int32_t> Area::appendWith(const Message& m, const PacketFields* packet) {
    MessageBase& base = state->base();
    const BaseFailure before = base.lastFailure();
    // A packet gets the program's product fields (and the post's link password).
    const PacketFields none;
    MessageWrite how{.mailType = state->mailType,
                     .packet = state->format == Format::packet ? (packet ? packet : &none)
                                                               : nullptr,
                     .skipAddressingLines = writesAddressingLines(state->format),
                     .dateAndTime = [] { return engineDateAndTime(localNow()); }};
    (void)stageMessage(base, m, how);  // no body feed: it cannot fail
    const ErrorCode written = base.writeMessage();
    if (written != ErrorCode::none) {
        const BaseFailure after = base.lastFailure();
        return failureOf(newFailure(before, after) ? after : BaseFailure{}, written, letterOf());
    }
    const std::int32_t number = base.getMsgNum();
    if (state->batchOpen) state->batchNumbers.push_back(number);
    return number;
}

Expected<void> Area::remove(std::int32_t number) {
    return changeMessage(number, [](MessageBase& base) { base.deleteMessage(); });
}

Expected<void> Area::markReceived(std::int32_t number) {
    // A *.MSG file's header is not rewritten in place by the engine.
    if (state->format == Format::fido) return Error(ErrorCode::invalidFunction, {}, letterOf());
    return changeMessage(number, [](MessageBase& base) {
        base.setReceived(true);
        base.rewriteHeader();
    });
}

std::int32_t Area::lastRead(std::int32_t user) {
    return state->readable ? state->base().getLastRead(user) : 0;
}

Expected<void> Area::setLastRead(std::int32_t user, std::int32_t number) {
    if (!state->readable) return Error(ErrorCode::invalidFunction, {}, letterOf());
    MessageBase& base = state->base();
    const BaseFailure before = base.lastFailure();
    base.setLastRead(user, number);
    const BaseFailure after = base.lastFailure();
    if (newFailure(before, after)) return errorOf(after, letterOf());
    return {};
}

Expected<void> Area::beginBatch() {
    if (state->batchOpen) return {};
    if (state->batchable && !state->batching) {
        if (!state->base().setBatchedCommits(true)) {
            return Error(ErrorCode::invalidFunction, {}, letterOf());
        }
        state->batching = true;
    }
    state->batchOpen = true;
    state->batchNumbers.clear();
    return {};
}

Expected<void> Area::commitBatch() {
    if (!state->batchOpen && !state->batching) return {};
    state->committedNumbers.clear();
    std::vector<std::int32_t> numbers = std::move(state->batchNumbers);
    state->batchNumbers.clear();
    state->batchOpen = false;
    if (!state->batching) {
        // Every append committed on its own: its number was final when it returned.
        state->committedNumbers = std::move(numbers);
        return {};
    }
    MessageBase& base = state->base();
    const BaseFailure before = base.lastFailure();
    const ErrorCode committed = base.commitBatch();
    state->batching = !base.setBatchedCommits(false);
    if (committed != ErrorCode::none) {
        const BaseFailure after = base.lastFailure();
        return failureOf(newFailure(before, after) ? after : BaseFailure{}, committed,
                         letterOf());
    }
    // A format whose batch takes no lock says where its messages went; for the others the
    // numbers append returned were kept for them.
    std::vector<std::int32_t> given = base.committedNumbers();
    state->committedNumbers = given.size() == numbers.size() ? std::move(given)
                                                             : std::move(numbers);
    return {};
}

const std::vector<std::int32_t>& Area::committedNumbers() const {
    return state->committedNumbers;
}

MessageRange Area::messages(std::int32_t from) {
    return MessageRange(*this, from, {}, false, false);
}

MessageRange Area::messagesWithDeleted(std::int32_t from) {
    return MessageRange(*this, from, {}, false, true);
}

MessageRange Area::messagesTo(std::string_view name) {
    return MessageRange(*this, 0, std::string(name), true, false);
}

char Area::letterOf() const { return static_cast<char>(state->format); }

template <class Change>
Expected<void> Area::changeMessage(std::int32_t number, Change change) {
    if (!state->readable) return Error(ErrorCode::invalidFunction, {}, letterOf());
    MessageBase& base = state->base();
    if (!seekNumber(base, number)) return Error(ErrorCode::fileNotFound, {}, letterOf());
    const BaseFailure before = base.lastFailure();
    change(base);
    const BaseFailure after = base.lastFailure();
    if (newFailure(before, after)) return errorOf(after, letterOf());
    return {};
}

MessageRange::iterator MessageRange::begin() {
    if (!started) {
        started = true;
        area->state->walkError = {};
        step(true);
    }
    return iterator(this);
}

void MessageRange::step(bool firstStep) {
    Area::State& s = *area->state;
    const char letter = area->letterOf();
    if (!s.readable) {
        failure = Error(ErrorCode::invalidFunction, {}, letter);
        s.walkError = failure;
        finished = true;
        return;
    }
    MessageBase& base = s.base();
    const BaseFailure before = base.lastFailure();
    bool found = false;
    // A format that keeps deleted messages until a purge (Ezycom) shows them to the seek;
    // the walk passes over them.
    for (bool seekFirst = firstStep;; seekFirst = false) {
        if (addressedTo) {
            seekFirst ? base.seekFirstTo(toName, {}) : base.seekNextTo();
        } else {
            seekFirst ? base.seekFirst(first) : base.seekNext();
        }
        found = addressedTo ? base.seekToFound() : base.seekFound();
        if (!found) break;
        if (!readCurrent(base, before, letter, current, failure)) break;
        if (withDeleted || !current.attributes.has(Attribute::deleted)) return;
    }
    if (!found) {
        const BaseFailure after = base.lastFailure();
        if (newFailure(before, after)) failure = errorOf(after, letter);
    }
    s.walkError = failure;
    finished = true;
}

}  // namespace quillon
