#pragma once
// Files compiled into the executable: resources/static, resources/i18n, the
// database migrations and the front-end packages copied in at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace movantra::embed {

struct File {
  std::string_view name;  // e.g. "static/movantra.css"
  std::string_view data;
};

// The file embedded under name, if any.
std::optional<std::string_view> Find(std::string_view name);

// Every embedded file, sorted by name.
std::span<const File> All();

// The embedded files whose names start with prefix, sorted by name.
std::span<const File> WithPrefix(std::string_view prefix);

}  // namespace movantra::embed
