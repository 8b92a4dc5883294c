#pragma once
// A value or a failure text. Back-end failures travel as values, never as exceptions between threads.
//
// Reading the value of a failure, or the error of a success, is a programming error: it ends the process
// with a message in every build instead of handing out a default-made value.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace launcher {

template <class E = std::string>
struct Fail {
  explicit Fail(E e) : error(std::move(e)) {}
  template <class F>
  requires(std::is_constructible_v<E, F&&> && !std::is_same_v<std::remove_cvref_t<F>, E>) explicit Fail(F&& e)
      : error(std::forward<F>(e)) {}
  E error;
};
Fail(const char*)->Fail<std::string>;
Fail(std::string)->Fail<std::string>;

template <class X>
inline constexpr bool is_fail_v = false;
template <class X>
inline constexpr bool is_fail_v<Fail<X>> = true;

namespace detail {
[[noreturn]] inline void bad_result_access(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}
struct Success {};
}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
  using Stored = std::conditional_t<std::is_void_v<T>, detail::Success, T>;

 public:
  // Only a Result<void> (a Status) has a default: success.
  Result() requires std::is_void_v<T> : state_(std::in_place_index<0>) {}
  template <class U = T>
  requires(!std::is_void_v<T> && !is_fail_v<std::remove_cvref_t<U>> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_constructible_v<T, U&&>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Fail<F> failure)
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const E& error() const {
    if (ok()) detail::bad_result_access("the error of a successful result was read");
    return std::get<1>(state_);
  }
  E& error() {
    if (ok()) detail::bad_result_access("the error of a successful result was read");
    return std::get<1>(state_);
  }

  template <class U = T>
  requires(!std::is_void_v<U>) U& value() {
    if (!ok()) detail::bad_result_access(failed_value_message());
    return std::get<0>(state_);
  }
  template <class U = T>
  requires(!std::is_void_v<U>) const U& value() const {
    if (!ok()) detail::bad_result_access(failed_value_message());
    return std::get<0>(state_);
  }
  template <class U = T>
  requires(!std::is_void_v<U>) U* operator->() { return &value(); }
  template <class U = T>
  requires(!std::is_void_v<U>) const U* operator->() const { return &value(); }

 private:
  const char* failed_value_message() const {
    if constexpr (std::is_same_v<E, std::string>) {
      std::fprintf(stderr, "fatal: the value of a failed result was read (its error: %s)\n",
                   std::get<1>(state_).c_str());
    }
    return "the value of a failed result was read";
  }

  std::variant<Stored, E> state_;
};

using Status = Result<void>;

}  // namespace launcher
