#pragma once
// Errors are values. A function that can fail returns Result<T>; the error
// carries a message in the short lower-case style "open database: disk full"
// and an optional kind so callers can test for a particular cause the way
// one would compare against a sentinel error.
#include <expected>
#include <string>
#include <string_view>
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

template <class T>
using Result = std::expected<T, Error>;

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
