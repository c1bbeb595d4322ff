// AreaHandle and the factory functions createArea, openArea, closeArea and destroyArea.
#include "msgbase/area_handle.h"

#include <optional>
#include <utility>

namespace quillon {

// Turns an area identifier into an owned, opened base and takes it down again. The text overloads
// parse the identifier and pass on to the AreaId ones, openArea builds on createArea, and every
// teardown goes through reset(), so destroy() runs before the object is freed. The handle is
// emptied before anything new is tried, so a failed create or open leaves it empty.
AreaHandle& AreaHandle::operator=(AreaHandle&& other) noexcept {
    // Without this check a self-move would destroy the base the handle still holds.
    if (this != &other) {
        reset();
        base = std::move(other.base);
    }
    return *this;
}

AreaHandle::~AreaHandle() { reset(); }

void AreaHandle::hold(std::unique_ptr<MessageBase> object) {
    reset();
    base = std::move(object);
}

void AreaHandle::reset() {
    if (base == nullptr) return;
    base->destroy();
    base.reset();
}

bool createArea(AreaHandle& handle, const FormatRegistry& registry, std::string_view areaId) {
    handle.reset();
    const std::optional<AreaId> id = AreaId::parse(registry, areaId);
    return id && createArea(handle, *id);
}

bool createArea(AreaHandle& handle, const AreaId& areaId) {
    // An object still held is destroyed rather than dropped: the handle owns it, and a base
    // left without destroy() could keep a file or a half-built packet behind.
    handle.reset();
    std::unique_ptr<MessageBase> object = areaId.format().create();
    if (object == nullptr) return false;
    // Keeps at most 127 characters, since the letter counts towards the 128.
    object->setBasePath(areaId.afterLetter().substr(0, maxAreaIdLength - 1));
    handle.hold(std::move(object));
    return true;
}

bool openArea(AreaHandle& handle, const FormatRegistry& registry, std::string_view areaId,
              BaseAccess access, BaseFailure* failure) {
    const std::optional<AreaId> id = AreaId::parse(registry, areaId);
    if (!id) {
        handle.reset();
        if (failure != nullptr) {
            *failure = {};
            failure->code = ErrorCode::invalidFunction;
        }
        return false;
    }
    return openArea(handle, *id, access, failure);
}

bool openArea(AreaHandle& handle, const AreaId& areaId, BaseAccess access, BaseFailure* failure,
              const LockWait& wait) {
    if (failure != nullptr) *failure = {};
    if (!createArea(handle, areaId)) {
        if (failure != nullptr) failure->code = ErrorCode::invalidFunction;
        return false;
    }
    // Access and lock wait come before openBase because they govern how it opens files and waits
    // for locks.
    handle.get().setAccess(access);
    handle.get().setLockWait(wait);
    if (const ErrorCode opened = handle.get().openBase(); opened != ErrorCode::none) {
        // The reason is taken before destroy() clears the object's state.
        if (failure != nullptr) {
            *failure = handle.get().lastFailure();
            // When the class recorded no failure, openBase's own code fills in and the rest of the
            // record stays.
            if (!failure->isFailure()) failure->code = opened;
        }
        destroyArea(handle);
        return false;
    }
    return true;
}

bool closeArea(AreaHandle& handle) {
    if (handle.isEmpty()) return false;
    // The result is taken before the object is freed; a failed close still empties the handle.
    const ErrorCode closed = handle.get().closeBase();
    destroyArea(handle);
    return closed == ErrorCode::none;
}

void destroyArea(AreaHandle& handle) { handle.reset(); }

}  // namespace quillon
