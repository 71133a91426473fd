#pragma once
// The settings keys in one table: each key's value type and validation, its
// seeded value and the value its readers use when it is absent, whose it is
// (one profile's, the installation's, or per profile with the profile
// "default" as baseline), and whether the settings save may write it or its
// value is secret. The key sets of the store, the settings page's starting
// values and the server-key rule of the save all come from here.
#include <optional>
#include <span>
#include <string_view>

namespace movantra::settings {

inline constexpr std::string_view kUpdateCheckEnabled = "update_check_enabled";

enum class ValueType { Text, Number, Whole, Boolean, Choice, Time };

enum class Scope {
  PerProfile,    // a profile's own row, else the profile "default"'s
  ProfileOwn,    // the profile's own row only
  Installation,  // stored on the profile "default" and changed by it alone
};

struct KeyRange {
  double min, max;  // inclusive
};

struct KeyDef {
  std::string_view key;
  ValueType type;
  // The values Set accepts, in the order its refusal lists them; empty: any.
  std::span<const std::string_view> values;
  std::optional<KeyRange> range;  // what Set accepts of a number
  std::optional<std::string_view> seeded;  // the migrations' row for "default"
  std::optional<std::string_view> absent;  // what readers take without a row
  bool pageStart;                          // the settings page starts from `absent`
  Scope scope;
  bool editable;  // the settings save may write it
  bool secret;    // never leaves the server
};

// Every key, in the order the settings page lists its starting values.
std::span<const KeyDef> Keys();
// The key's row, or null for a key outside the table.
const KeyDef* FindKeyDef(std::string_view key);
// Whether the key acts for the whole installation. A key outside the table
// counts as one when it belongs to the mail or backup family ("smtp_",
// "backup_"), as every key of those families does.
bool IsInstallationKey(std::string_view key);

}  // namespace movantra::settings
