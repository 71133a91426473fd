#pragma once
// Errors are values. A function that can fail returns Result<T>; the error
// carries a message in the short lower-case style "open database: disk full"
// and an optional kind so callers can test for a particular cause the way
// one would compare against a sentinel error.
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace movantra {

struct Error {
  std::string message;
  std::string kind;  // empty, or a stable tag such as "not_found"

  Error() = default;
  explicit Error(std::string msg, std::string k = {}) : message(std::move(msg)), kind(std::move(k)) {}

  const std::string& what() const { return message; }
  bool is(std::string_view k) const { return !kind.empty() && kind == k; }
};

// A value or the Error that stopped it. A std::expected that the compiler
// will not let a caller drop: every call whose Result is ignored is a
// warning (an error in builds with MOVANTRA_WERROR). A caller that really
// means to ignore one writes `(void)call();` or `std::ignore = call();`.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  using Base::operator=;

  constexpr Result() = default;
  constexpr Result(const Result&) = default;
  constexpr Result(Result&&) = default;
  constexpr Result& operator=(const Result&) = default;
  constexpr Result& operator=(Result&&) = default;
  // What and_then, transform and the other members of std::expected return.
  constexpr Result(const Base& b) : Base(b) {}
  constexpr Result(Base&& b) : Base(std::move(b)) {}
};

// Evaluates expr (a Result); on an error returns it from the enclosing
// function, which must return a Result, else yields the value:
//   auto car = MOVANTRA_TRY(q.GetCar(id));
//   MOVANTRA_TRY(tx.exec(sql));            // Result<void>
#define MOVANTRA_TRY(...)                                                                       \
  ({                                                                                            \
    auto movantra_try_result_ = (__VA_ARGS__);                                                  \
    if (!movantra_try_result_) return std::unexpected(std::move(movantra_try_result_).error()); \
    ::movantra::detail::tryValue(std::move(movantra_try_result_));                              \
  })

namespace detail {
// The value of a Result that holds one, moved out; nothing for Result<void>.
template <class R>
auto tryValue(R&& r) {
  using T = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return T(std::forward<R>(r).value());
  }
}
}  // namespace detail

// Builds an unexpected value from a format string: return fail("bad port {}", p);
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Same, with a kind that callers can test with Error::is.
template <class... Args>
std::unexpected<Error> failKind(std::string kind, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...), std::move(kind)));
}

// Prefixes context: wrap(err, "open database") gives "open database: <err>".
inline Error wrap(Error err, std::string_view context) {
  err.message = fmt::format("{}: {}", context, err.message);
  return err;
}
inline std::unexpected<Error> wrapErr(const Error& err, std::string_view context) {
  return std::unexpected(wrap(err, context));
}

// Result<void> success value: `return ok();`
inline Result<void> ok() { return {}; }

}  // namespace movantra
