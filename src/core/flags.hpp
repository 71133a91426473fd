#pragma once
// Command-line flags in the single-dash style: "-name value", "-name=value",
// a boolean alone as "-name", two dashes working as one, "--" ending the
// flags, and parsing stopping at the first argument that is not a flag.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void boolVar(bool* target, std::string name, bool def, std::string usage);
  void int64Var(int64_t* target, std::string name, int64_t def, std::string usage);
  void stringVar(std::string* target, std::string name, std::string def, std::string usage);
  void durationVar(Duration* target, std::string name, Duration def, std::string usage);

  // Parses args (without the program name). Errors have kind "help" for -h
  // or -help, "flag" for an undefined flag or a malformed value.
  Result<void> parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }

  // Whether the flag was given on the command line.
  bool isSet(std::string_view name) const;

  // "Usage of <program>:" and every flag sorted by name with its help text.
  std::string usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string defText;
    bool isBool = false;
    bool isString = false;
    std::function<bool(std::string_view)> set;
  };
  const Flag* find(std::string_view name) const;

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::vector<std::string> given_;
};

// Boolean text as accepted by flags and the environment: 1 t T TRUE true True
// and 0 f F FALSE false False.
std::optional<bool> parseBool(std::string_view s);

// A signed 64-bit decimal integer with an optional sign; nothing else.
std::optional<int64_t> parseInt64(std::string_view s);

}  // namespace movantra
