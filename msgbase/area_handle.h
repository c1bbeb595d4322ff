// AreaHandle and the factory: an area identifier becomes an open MessageBase of the class
// its first letter names, and is closed and destroyed again.
#pragma once

#include <memory>
#include <string_view>

#include "msgbase/area_id.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"

namespace quillon {

// Holds at most one base and owns it: emptying the handle destroys the object first.
class AreaHandle final {
  public:
    AreaHandle() = default;
    AreaHandle(AreaHandle&&) noexcept = default;
    AreaHandle& operator=(AreaHandle&&) noexcept;
    ~AreaHandle();

    bool isEmpty() const { return base == nullptr; }
    // Requires !isEmpty().
    MessageBase& get() { return *base; }
    void hold(std::unique_ptr<MessageBase> object);
    // Destroys the object (destroy(), then frees it) and empties the handle.
    void reset();

  private:
    std::unique_ptr<MessageBase> base;
};

// Longest area identifier; the part handed to setBasePath is at most one shorter.
constexpr std::size_t maxAreaIdLength = 128;

// Creates the object named by the identifier's first letter (a-z folded) and gives it the
// rest of the identifier. False when the letter names no class or creation failed (the
// handle is then empty).
bool createArea(AreaHandle& handle, const FormatRegistry& registry, std::string_view areaId);
// The same for an identifier already read: false only when creation failed.
bool createArea(AreaHandle& handle, const AreaId& areaId);
// createArea, then openBase with the given access and lock wait (setLockWait); on failure
// the object is destroyed and the handle is empty. With failure, the reason is stored there:
// the class's lastFailure() (its openBase error when the class knows no more), or
// invalidFunction with an empty file when the letter names no class.
bool openArea(AreaHandle& handle, const FormatRegistry& registry, std::string_view areaId,
              BaseAccess access = BaseAccess::readWrite, BaseFailure* failure = nullptr);
bool openArea(AreaHandle& handle, const AreaId& areaId, BaseAccess access = BaseAccess::readWrite,
              BaseFailure* failure = nullptr, const LockWait& wait = {});
// closeBase, then destroyArea; true when closeBase returned none. False on an empty handle.
bool closeArea(AreaHandle& handle);
void destroyArea(AreaHandle& handle);

}  // namespace quillon
