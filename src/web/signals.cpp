/*
 * Reads the page signals a request carries and copies them into typed variables. ReadSignals takes
 * the JSON text from the query or the body, Signals::Parse turns it into a tree, and has, read and
 * json look values up in that tree by dotted path. A missing signal is not an error, while a value
 * of the wrong JSON type is one, reported under kBadSignals with the signal's path.
 */
#include "web/signals.hpp"

#include "core/jsonread.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace movantra::web {

// Starting as an empty object rather than null lets a default Signals answer lookups like a
// request that sent no signals.
struct Signals::Impl {
  nlohmann::json root = nlohmann::json::object();
};

namespace {

// Follows a dotted path one object at a time: a.b takes member a of root, then member b of that.
// The result is nullptr when a member is missing or a step lands on something other than an
// object, so lists cannot be indexed and a key with a dot in it cannot be reached. The pointer
// refers into root and lives no longer than it.
const nlohmann::json* find(const nlohmann::json& root, std::string_view path) {
  const nlohmann::json* cur = &root;
  while (true) {
    auto dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string_view::npos) return cur;
    path.remove_prefix(dot + 1);
  }
}

// Names a value for an error message; numbers are spelled out, but the content of texts, lists and
// objects is not repeated.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "the number " + dumpJSON(v);
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    default: return "null";
  }
}

// A text sent for year reads: signal "year": want a whole number, got a text.
std::unexpected<Error> wrongType(std::string_view path, std::string_view want, const nlohmann::json& v) {
  return failKind(std::string(kBadSignals), "signal \"{}\": want {}, got {}", path, want, describe(v));
}

// A whole number in [lo, hi]; an integral float such as 3.0 counts.
Result<std::int64_t> wholeNumber(std::string_view path, const nlohmann::json& v, std::int64_t lo, std::int64_t hi) {
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= lo && n <= hi) return n;
  } else if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(n);
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.5 is a wrong type, not a range error, since no limits would admit it.
    if (std::trunc(d) != d) return wrongType(path, "a whole number", v);
    // The largest int64 rounds up to 2^63 as a double, so d <= hi alone would let 2^63 through and
    // the cast would overflow. The strict comparison shuts it out.
    if (d >= static_cast<double>(lo) && d <= static_cast<double>(hi) && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  } else {
    return wrongType(path, "a whole number", v);
  }
  return failKind(std::string(kBadSignals), "signal \"{}\": {} is out of range", path, dumpJSON(v));
}

// The pointer type held by target decides which JSON type is accepted. Nothing is converted from
// text, so "3" does not fill an int. The variable is assigned only after its value has passed the
// checks.
Result<void> readInto(std::string_view path, const nlohmann::json& v, const Signals::Target& target) {
  return std::visit(
      [&](auto* out) -> Result<void> {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) return wrongType(path, "a text", v);
          *out = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_boolean()) return wrongType(path, "a boolean", v);
          *out = v.get<bool>();
        } else if constexpr (std::is_same_v<T, int>) {
          auto n = MOVANTRA_TRY(wholeNumber(path, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
          *out = static_cast<int>(n);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          auto n = MOVANTRA_TRY(
              wholeNumber(path, v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
          *out = n;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!v.is_number()) return wrongType(path, "a number", v);
          *out = v.get<double>();
        } else {
          if (!v.is_array()) return wrongType(path, "a list of texts", v);
          // Collected aside so that a bad entry leaves the target list untouched. The error names
          // the entry by its index from zero: a number in third place of tags is reported as
          // tags[2].
          std::vector<std::string> items;
          items.reserve(v.size());
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string()) return wrongType(std::string(path) + "[" + std::to_string(i) + "]", "a text", v[i]);
            items.push_back(v[i].get<std::string>());
          }
          *out = std::move(items);
        }
        return ok();
      },
      target);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: a%20b+c becomes a b c. A % without two hex digits after it stays as it is,
// so 100% comes back unchanged.
std::string decodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Signals::Signals() : impl_(std::make_shared<Impl>()) {}

Result<Signals> Signals::Parse(std::string_view json) {
  bool tooDeep = false;
  auto j = readJSON(json, &tooDeep);
  // Asked before the general check so that too deep nesting gets its own message.
  if (tooDeep)
    return failKind(std::string(kBadSignals), "read signals: nested deeper than {} levels", kMaxJSONDepth);
  if (j.is_discarded()) return failKind(std::string(kBadSignals), "read signals: body is not valid JSON");
  // Lookups go by member name, so a list or a bare value at the top is refused here.
  if (!j.is_object()) return failKind(std::string(kBadSignals), "read signals: want a JSON object, got {}", describe(j));
  auto impl = std::make_shared<Impl>();
  impl->root = std::move(j);
  Signals s;
  s.impl_ = std::move(impl);
  return s;
}

// null counts as absent, as it does in read(); false, 0 and an empty text count as present.
bool Signals::has(std::string_view path) const {
  const auto* v = find(impl_->root, path);
  return v && !v->is_null();
}

// A missing or null signal leaves its variable alone, so callers set their defaults beforehand.
// Reading stops at the first error, and fields earlier in the list have been written by then.
Result<void> Signals::read(std::initializer_list<Field> fields) const {
  for (const Field& f : fields) {
    const auto* v = find(impl_->root, f.path);
    if (!v || v->is_null()) continue;
    if (auto r = readInto(f.path, *v, f.target); !r) return r;
  }
  return ok();
}

// An empty path gives the whole tree. A missing signal gives an empty string, while one that is
// null is still dumped.
std::string Signals::json(std::string_view path) const {
  if (path.empty()) return dumpJSON(impl_->root);
  const auto* v = find(impl_->root, path);
  return v ? dumpJSON(*v) : std::string();
}

// The first match wins: a=1&a=2 gives 1 for a. Splitting comes before decoding, so an encoded & or
// = stays inside its value. A missing parameter and one without a value both give an empty string.
std::string queryParam(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    auto eq = pair.find('=');
    if (decodeComponent(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : decodeComponent(pair.substr(eq + 1));
  }
  return {};
}

// GET without the parameter yields empty signals, but for other methods an empty body is an error.
Result<Signals> ReadSignals(const http::Request& req) {
  if (req.method == "GET") {
    std::string q = queryParam(req.rawQuery, "datastar");
    if (q.empty()) return Signals();
    return Signals::Parse(q);
  }
  if (req.body.empty()) return failKind(std::string(kBadSignals), "read signals: empty body");
  return Signals::Parse(req.body);
}

}  // namespace movantra::web
