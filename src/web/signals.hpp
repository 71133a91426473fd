#pragma once
// Reading the page's signals from a request of the front-end library: the
// JSON body, or for GET the query parameter "datastar". Values are read into
// typed fields; a value of the wrong type is an error naming the signal,
// never a silent conversion (12.5 is not a whole number, "12" is not a number).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::web {

// Errors of reading signals have this kind; answer them with 400.
inline constexpr std::string_view kBadSignals = "bad_signals";

class Signals {
 public:
  using Target = std::variant<std::string*, bool*, int*, std::int64_t*, double*, std::vector<std::string>*>;
  struct Field {
    std::string_view path;  // "name" or "nested.name"
    Target target;
  };

  Signals();  // no signals
  // A JSON object; anything else is an error.
  static Result<Signals> Parse(std::string_view json);

  bool has(std::string_view path) const;
  // Reads each present, non-null signal into its target; absent and null
  // signals leave the target as it is. Stops at the first wrong value.
  Result<void> read(std::initializer_list<Field> fields) const;
  // One value, or fallback when the signal is absent or null.
  template <class T>
  Result<T> get(std::string_view path, T fallback = T{}) const {
    T v = std::move(fallback);
    auto r = read({{path, &v}});
    if (!r) return std::unexpected(r.error());
    return v;
  }
  // The JSON text of a value (for records read with a JSON library), empty
  // when absent.
  std::string json(std::string_view path = {}) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The signals of a request: GET reads the "datastar" query parameter (none
// gives no signals), every other method the body.
Result<Signals> ReadSignals(const http::Request& req);

// The value of one query parameter of a raw query string, decoded.
std::string queryParam(std::string_view rawQuery, std::string_view name);

}  // namespace movantra::web
