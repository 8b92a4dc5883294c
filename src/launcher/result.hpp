/*
 * Holds either a success, with a value unless T is void, or a failure carrying an E, with ok_
 * telling which. Both members are always stored, so value() on a failure returns a default-built T
 * and error() on a success returns a default-built E. A failure is built only from a Fail wrapper,
 * which keeps a string error apart from a string value when T and E are the same type.
 */
#pragma once
// A value or a failure text. Back-end failures travel as values, never as exceptions between threads.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace launcher {

template <class E = std::string>
struct Fail {
  E error;
};
// Lets Fail("text") and Fail(some_string) deduce Fail<std::string> without naming the type.
Fail(const char*) -> Fail<std::string>;
Fail(std::string) -> Fail<std::string>;

template <class X>
inline constexpr bool is_fail_v = false;
template <class X>
inline constexpr bool is_fail_v<Fail<X>> = true;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // A success holding a default value (asio and nested results need one).
  Result()
    requires(std::is_void_v<T> || std::is_default_constructible_v<T>)
      : ok_(true) {}
  // Excludes Fail arguments, so a Fail always selects the failure constructor below, even when T
  // could be built from it.
  template <class U = T>
    requires(!std::is_void_v<T> && !is_fail_v<std::remove_cvref_t<U>> && std::is_constructible_v<T, U &&>)
  Result(U&& value) : ok_(true), value_(std::forward<U>(value)) {}
  template <class F>
    requires std::is_constructible_v<E, F &&>
  Result(Fail<F> failure) : ok_(false), error_(std::move(failure.error)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const { return error_; }
  E& error() { return error_; }

  template <class U = T>
    requires(!std::is_void_v<U>)
  U& value() { return value_; }
  template <class U = T>
    requires(!std::is_void_v<U>)
  const U& value() const { return value_; }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U* operator->() { return &value_; }
  template <class U = T>
    requires(!std::is_void_v<U>)
  const U* operator->() const { return &value_; }

 private:
  struct Empty {};
  bool ok_;
  // For void T this is the empty placeholder type, so Status needs no value member of its own.
  std::conditional_t<std::is_void_v<T>, Empty, T> value_{};
  E error_{};
};

using Status = Result<void>;

}  // namespace launcher
