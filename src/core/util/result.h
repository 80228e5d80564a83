// Value-or-failure-text results. Every fallible operation of the launcher answers either its value
// or one final text that names what failed; no exception crosses a command boundary.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace telvar {

// A type of its own, so that a Result<std::string> can tell a failure text from a string value.
struct Err {
  std::string text;
};

inline Err fail(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Picks the alternative by position, not by type. Left implicit so that a function can return a
  // plain value or fail(...) directly.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}        // NOLINT
  // Lets a value convert on return, such as a string literal for Result<std::string>. T and Err
  // are shut out, so they go to the constructors above.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Err>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access while an Err is held, so check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Err take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : err_(std::move(e)) {}  // NOLINT
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Dereferences the optional unchecked: call it only after ok() gave false.
  const std::string& error() const { return err_->text; }
  Err take_error() { return std::move(*err_); }

 private:
  std::optional<Err> err_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace telvar

// The extra level lets __LINE__ expand before ## pastes it; otherwise the pasted name would
// contain the word __LINE__ itself.
#define TELVAR_CONCAT_INNER(a, b) a##b
#define TELVAR_CONCAT(a, b) TELVAR_CONCAT_INNER(a, b)

// TRY(auto x, expr): evaluates a Result; on failure returns its Err from the enclosing function.
#define TRY(decl, expr) TRY_IMPL(TELVAR_CONCAT(try_result_, __LINE__), decl, expr)
// Expands to several statements in the caller's scope, so the variable in decl stays visible
// afterwards; it cannot be the body of an unbraced if.
#define TRY_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return tmp.take_error(); \
  decl = std::move(tmp).value()

// TRY_STATUS(expr): for Result<void> / Status.
#define TRY_STATUS(expr)                                                                                      \
  do {                                                                                                        \
    auto TELVAR_CONCAT(try_status_, __LINE__) = (expr);                                                       \
    if (!TELVAR_CONCAT(try_status_, __LINE__).ok()) return TELVAR_CONCAT(try_status_, __LINE__).take_error(); \
  } while (0)
