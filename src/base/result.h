#pragma once

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace tallyport::base {

// A value or the error that prevented it. A small stand-in for std::expected,
// which clang 14 cannot compile against libstdc++ 12.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : data_(std::in_place_index<0>, value) {}
  Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(const E& error) : data_(std::in_place_index<1>, error) {}
  Result(E&& error) : data_(std::in_place_index<1>, std::move(error)) {}
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& value)
      : data_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

// Ends the program: a success was asked for its error.
[[noreturn]] void unchecked_error();

// Success with nothing to return.
struct Ok {
  bool operator==(const Ok&) const = default;
};

// The error lives behind a pointer, so a success is one null pointer to make, move and
// destroy: statuses pass through every level of the hot readers.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}
  Result(const E& error) : error_(std::make_unique<E>(error)) {}
  Result(E&& error) : error_(std::make_unique<E>(std::move(error))) {}
  Result(const Result& other)
      : error_(other.error_ ? std::make_unique<E>(*other.error_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(const Result& other) {
    if (this != &other) error_ = other.error_ ? std::make_unique<E>(*other.error_) : nullptr;
    return *this;
  }
  Result& operator=(Result&&) noexcept = default;

  bool has_value() const { return error_ == nullptr; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(!error_); }
  // Only a failure has an error; asking a success for one is a programming error and stops
  // the program, in every build.
  E& error() & { return held(); }
  const E& error() const& { return held(); }
  E&& error() && { return std::move(held()); }

 private:
  E& held() const {
    if (!error_) unchecked_error();
    return *error_;
  }
  std::unique_ptr<E> error_;
};

using Status = Result<void>;

}  // namespace tallyport::base

// Propagates the error of an expression returning Result; on success yields nothing.
#define TP_TRY_STATUS(expr)                                        \
  do {                                                             \
    auto tp_try_result_ = (expr);                                  \
    if (!tp_try_result_) return std::move(tp_try_result_).error(); \
  } while (0)

#define TP_CONCAT_INNER(a, b) a##b
#define TP_CONCAT(a, b) TP_CONCAT_INNER(a, b)
// Assigns the value of a Result expression to `lhs`, or returns its error.
#define TP_TRY_ASSIGN(lhs, expr) TP_TRY_ASSIGN_IMPL(TP_CONCAT(tp_try_, __LINE__), lhs, expr)
#define TP_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
