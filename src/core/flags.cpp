/*
 * Registering a flag writes its default to the caller's variable and stores a setter holding that
 * pointer, so the variable must stay alive until parsing is over. parse() walks the arguments from
 * left to right, separates names from values and passes each value's text to the matching setter.
 * Values are written as it goes, so an error leaves the earlier flags already changed. The names
 * of accepted flags collect in given_ for isSet(), and the remaining arguments go to rest_.
 */
#include "core/flags.hpp"

#include <algorithm>
#include <charconv>

namespace movantra {

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::optional<int64_t> parseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Without this check "+-5" would pass, since the plus is stripped below and from_chars accepts
  // the minus itself.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  // from_chars reads a leading minus but not a leading plus.
  std::string_view parseFrom = s[0] == '+' ? s.substr(1) : s;
  auto [p, ec] = std::from_chars(parseFrom.data(), parseFrom.data() + parseFrom.size(), v);
  // Catches values out of range, such as 9223372036854775808.
  if (ec != std::errc() || p != parseFrom.data() + parseFrom.size()) return std::nullopt;
  return v;
}

void FlagSet::boolVar(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  flags_.push_back({std::move(name), std::move(usage), def ? "true" : "false", true, false,
                    [target](std::string_view v) {
                      auto b = parseBool(v);
                      // A refused value leaves the target as it was; parse() turns the false into
                      // an error.
                      if (!b) return false;
                      *target = *b;
                      return true;
                    }});
}

void FlagSet::int64Var(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  flags_.push_back({std::move(name), std::move(usage), std::to_string(def), false, false,
                    [target](std::string_view v) {
                      auto n = parseInt64(v);
                      if (!n) return false;
                      *target = *n;
                      return true;
                    }});
}

void FlagSet::stringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = def;
  flags_.push_back({std::move(name), std::move(usage), def, false, true, [target](std::string_view v) {
                      *target = std::string(v);
                      return true;
                    }});
}

void FlagSet::durationVar(Duration* target, std::string name, Duration def, std::string usage) {
  *target = def;
  flags_.push_back({std::move(name), std::move(usage), formatDuration(def), false, false,
                    [target](std::string_view v) {
                      auto d = parseDuration(v);
                      if (!d) return false;
                      *target = *d;
                      return true;
                    }});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  // The first registration wins if a name is registered twice.
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

bool FlagSet::isSet(std::string_view name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

Result<void> FlagSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    // An empty argument or a lone "-" is not a flag, so it ends the flags and stays in rest_.
    if (a.size() < 2 || a[0] != '-') break;
    int dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags
        // Steps past the "--" so that it does not appear in rest_.
        ++i;
        break;
      }
    }
    std::string_view name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failKind("flag", "bad flag syntax: {}", a);
    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=", so "-a=b=c" gives a the value "b=c", and "-a=" counts as an
    // explicit empty value.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      // Tested only after the lookup fails, so a program can define its own h or help flag.
      if (name == "h" || name == "help") return failKind("help", "flag: help requested");
      return failKind("flag", "flag provided but not defined: -{}", name);
    }
    if (f->isBool) {
      // A boolean never takes the next argument: "-v false" sets v to true, and "false" then ends
      // the flags.
      if (!hasValue) value = "true";
      if (!f->set(value)) return failKind("flag", "invalid boolean value \"{}\" for -{}: parse error", value, name);
    } else {
      if (!hasValue) {
        if (i + 1 >= args.size()) return failKind("flag", "flag needs an argument: -{}", name);
        // The next argument is taken whatever it looks like, so "-n -5" passes "-5" as the value.
        // The increment also keeps the loop from reading it as a flag.
        value = args[++i];
      }
      if (!f->set(value)) return failKind("flag", "invalid value \"{}\" for flag -{}: parse error", value, name);
    }
    // Recorded only after the setter succeeds. A repeated flag is stored again, and its last value
    // stands.
    given_.emplace_back(name);
  }
  // Here i is at the first non-flag, just past "--", or at the end, which leaves rest_ empty.
  rest_.assign(args.begin() + long(i), args.end());
  return ok();
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  // Pointers are sorted so that flags_ keeps its registration order and no setter is copied.
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (!f->isBool) out += f->isString ? " string" : " value";
    out += "\n    \t" + f->usage;
    // Defaults that read as empty or zero are left out of the help text.
    bool zero = f->defText.empty() || f->defText == "false" || f->defText == "0" || f->defText == "0s";
    if (!zero) out += f->isString ? " (default \"" + f->defText + "\")" : " (default " + f->defText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace movantra
