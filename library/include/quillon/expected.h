// quillon::Expected<T>: what an operation of the library returns, a value or the Error that
// kept it from one. Nothing in the library throws. (The engine below has its own Result<T>,
// which carries a bare ErrorCode; Expected carries the file and format too.)
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include <quillon/error.h>

namespace quillon {

template <class T>
class [[nodiscard]] Expected final {
  public:
    Expected(T value) : content(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Expected(Error error) : content(std::in_place_index<1>, std::move(error)) {  // NOLINT
        assert(std::get<1>(content).isFailure());
    }
    Expected(ErrorCode code) : Expected(Error(code)) {}  // NOLINT: implicit

    bool ok() const noexcept { return content.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Error{} (no failure) when the result holds a value.
    Error error() const { return ok() ? Error{} : std::get<1>(content); }

    // Require ok().
    T& value() & { return std::get<0>(content); }
    const T& value() const& { return std::get<0>(content); }
    T&& value() && { return std::get<0>(std::move(content)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, Error> content;
};

// An operation that gives no value: success or the Error.
template <>
class [[nodiscard]] Expected<void> final {
  public:
    Expected() = default;
    Expected(Error error) : failure(std::move(error)) {}  // NOLINT: implicit
    Expected(ErrorCode code) : failure(code) {}           // NOLINT: implicit

    bool ok() const noexcept { return !failure.isFailure(); }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const noexcept { return failure; }

  private:
    Error failure;
};

}  // namespace quillon
