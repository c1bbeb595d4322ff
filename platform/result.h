// Result<T>: a value or an ErrorCode other than none, returned by functions that produce a
// value. Errors are values; nothing in the system throws.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "platform/error_code.h"

namespace quillon {

template <class T>
class [[nodiscard]] Result final {
public:
    Result(T value) : content(std::move(value)) {}  // NOLINT: implicit by design
    Result(ErrorCode error) : content(error) {      // NOLINT: implicit by design
        assert(error != ErrorCode::none);
    }

    bool ok() const { return std::holds_alternative<T>(content); }
    explicit operator bool() const { return ok(); }

    // ErrorCode::none when the result holds a value.
    ErrorCode error() const { return ok() ? ErrorCode::none : std::get<ErrorCode>(content); }

    // Require ok().
    T& value() & { return std::get<T>(content); }
    const T& value() const& { return std::get<T>(content); }
    T&& value() && { return std::get<T>(std::move(content)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, ErrorCode> content;
};

}  // namespace quillon
