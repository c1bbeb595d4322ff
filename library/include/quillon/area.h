// quillon::Area: one open message area of any format, its messages read, appended, removed
// and walked as ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quillon/error.h>
#include <quillon/expected.h>
#include <quillon/mail_type.h>
#include <quillon/message.h>

namespace quillon {

// The storage formats, each with the letter that starts its area identifiers.
enum class Format : char {
    fido = 'F',    // F<directory>: one *.MSG file per message
    packet = 'P',  // P<outbound directory>: type 2+ packets, written only
    jam = 'J',     // J<path/base>: base.jhr, .jdt, .jdx, .jlr
    squish = 'S',  // S<path/base>: base.sqd, .sqi, .sql
    hudson = 'H',  // H<3-digit board><directory>: the MSG*.BBS files
    ezycom = 'E',  // E<4-digit board><directory>: MSGH/MSGT per board group
};

// The format's name: "Fido *.MSG", "JAM", ...
std::string_view formatName(Format format) noexcept;

class Area;
struct PostOptions;
struct PostSources;
struct PacketFields;  // library internal

// The messages of an area in number order, as an input range: from a number on, or only
// those addressed to a name. The range reads one message per step into the value its
// iterator shows (valid until the next step). A read error ends the walk early; the range
// and its area keep it (error()), so a loop checks it afterwards:
//     for (const Message& m : area.messages()) use(m);
//     if (area.walkError().isFailure()) ...
// An area has one read position: one range walks it at a time, and read, append, remove and
// markReceived in the loop's body move that position (the walk then goes on from the
// position they leave).
class MessageRange {
  public:
    class iterator {
      public:
        using value_type = Message;
        using difference_type = std::ptrdiff_t;
        using reference = const Message&;
        using iterator_concept = std::input_iterator_tag;

        iterator() = default;
        const Message& operator*() const { return range->current; }
        const Message* operator->() const { return &range->current; }
        iterator& operator++() {
            range->advance();
            return *this;
        }
        void operator++(int) { range->advance(); }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.atEnd(); }

      private:
        friend class MessageRange;
        explicit iterator(MessageRange* owner) : range(owner) {}
        bool atEnd() const { return range == nullptr || range->finished; }
        MessageRange* range = nullptr;
    };

    MessageRange(MessageRange&&) noexcept = default;
    MessageRange& operator=(MessageRange&&) noexcept = default;
    MessageRange(const MessageRange&) = delete;
    MessageRange& operator=(const MessageRange&) = delete;

    // Seeks the first message; a range is walked once.
    iterator begin();
    std::default_sentinel_t end() const { return {}; }
    // The error that ended the walk early; Error{} while it goes well.
    const Error& error() const { return failure; }

  private:
    friend class Area;
    MessageRange(Area& owner, std::int32_t from, std::string name, bool byName,
                 bool keepDeleted)
        : area(&owner),
          first(from),
          toName(std::move(name)),
          addressedTo(byName),
          withDeleted(keepDeleted) {}
    void advance() { step(false); }
    // Seeks the first or next message and reads it; finishes at the end or on a failure.
    void step(bool first);

    Area* area;
    std::int32_t first;
    std::string toName;
    bool addressedTo;
    bool withDeleted;
    bool started = false;
    bool finished = false;
    Message current;
    Error failure;
};

// An open area. Move-only; closes in its destructor (a pending batch is undone then); a
// moved-from area may only be assigned or destroyed. Used by one thread at a time. A range
// refers to its area: the area outlives the range and is not moved while it walks.
class Area {
  public:
    enum class OpenMode {
        readOnly,         // changes nothing; a missing base is an error
        readWrite,        // the base must exist (packets: the directory)
        createIfMissing,  // readWrite, creating an empty base first when there is none
    };
    using enum OpenMode;

    // areaId as the quillon program takes it: the format's letter, then the path
    // ("J/bases/echo", "H001/bases/hudson").
    [[nodiscard]] static Expected<Area> open(std::string_view areaId, OpenMode mode);
    // The same with the format named: path is the rest of the identifier (for Hudson and
    // Ezycom the board number comes first: "001/bases/hudson").
    [[nodiscard]] static Expected<Area> open(Format format, std::string_view path,
                                             OpenMode mode);

    Area(Area&&) noexcept;
    Area& operator=(Area&&) noexcept;
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    ~Area();

    Format format() const;
    // What the format can do, so that a caller asks instead of trying.
    bool canRead() const;    // read, the ranges, remove, markReceived, last-read
    bool canCreate() const;  // createIfMissing makes an empty base
    bool canBatch() const;   // beginBatch groups appends into one commit (not read-only)

    // The kind of mail appended from now on (local unless set): a format files its export
    // mark (Attribute::echoPending) for echo and net mail by it.
    void setMailType(MailType type);

    // The highest message number in use (0 for an empty area).
    [[nodiscard]] std::int32_t highestNumber();
    // How many messages the area holds (deleted ones not counted).
    [[nodiscard]] std::int32_t count();

    [[nodiscard]] Expected<Message> read(std::int32_t number);
    // Stores the message; the result is the number it got (0 for a packet: packed messages
    // have no numbers). Inside a batch the message is saved only once commitBatch succeeds,
    // and the number is the one it is meant to have: final where the batch locks the base
    // (JAM, Squish, Hudson, Ezycom), provisional for *.MSG, which has no lock: another
    // program that creates that n.msg before the commit sends the message, and those after
    // it in the batch, to higher numbers. committedNumbers() then has the numbers they got.
    [[nodiscard]] Expected<std::int32_t> append(const Message& message);
    [[nodiscard]] Expected<void> remove(std::int32_t number);
    [[nodiscard]] Expected<void> markReceived(std::int32_t number);

    // The last message a user (by record number) has read.
    [[nodiscard]] std::int32_t lastRead(std::int32_t user);
    [[nodiscard]] Expected<void> setLastRead(std::int32_t user, std::int32_t number);

    // Appends until commitBatch are committed together (one durability barrier, the base
    // locked from the first append to the commit). Where the format does not batch
    // (canBatch() false) beginBatch succeeds and every append commits on its own. Keep
    // batches short: other programs wait for the lock. A failed commit undoes the whole batch.
    [[nodiscard]] Expected<void> beginBatch();
    [[nodiscard]] Expected<void> commitBatch();
    // After a commitBatch that succeeded: the number each message appended since beginBatch
    // got, in append order (the ones append returned, except where a *.MSG message had to
    // move on; zeros for packets). Empty after a failed commit; a commitBatch with no batch
    // begun (postText may have committed it) leaves them as they were.
    const std::vector<std::int32_t>& committedNumbers() const;

    // Every message from number `from` on (1: all of them).
    [[nodiscard]] MessageRange messages(std::int32_t from = 1);
    // The same with the deleted messages a format keeps until a purge (Ezycom) among them,
    // Attribute::deleted set: for a program that shows a base as it is stored.
    [[nodiscard]] MessageRange messagesWithDeleted(std::int32_t from = 1);
    // The messages addressed to a name (the format's comparison: case-insensitive).
    [[nodiscard]] MessageRange messagesTo(std::string_view name);
    // The error that ended the last range's walk early; Error{} when it ran to the end.
    const Error& walkError() const;

    struct State;  // the engine's base behind the area (library internal)

  private:
    friend class MessageRange;
    explicit Area(std::unique_ptr<State> state);
    friend Area adoptArea(std::unique_ptr<State> state);
    friend Expected<std::int32_t> post(Area&, const PostOptions&, std::string_view,
                                       const PostSources&);
    // append with a packet format's header fields (null: the program's product fields).
    Expected<std::int32_t> appendWith(const Message& message, const PacketFields* packet);
    char letterOf() const;
    template <class Change>
    Expected<void> changeMessage(std::int32_t number, Change change);

    std::unique_ptr<State> state;
};

}  // namespace quillon
