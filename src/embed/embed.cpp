#include "embed/embed.hpp"

#include <algorithm>

namespace movantra::embed {
namespace detail {
extern const File kFiles[];
extern const std::size_t kFileCount;
}  // namespace detail

std::span<const File> All() { return {detail::kFiles, detail::kFileCount}; }

std::optional<std::string_view> Find(std::string_view name) {
  auto files = All();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const File& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->data;
}

std::span<const File> WithPrefix(std::string_view prefix) {
  auto files = All();
  auto lo = std::lower_bound(files.begin(), files.end(), prefix,
                             [](const File& f, std::string_view n) { return f.name < n; });
  auto hi = lo;
  while (hi != files.end() && hi->name.starts_with(prefix)) ++hi;
  return {lo, hi};
}

}  // namespace movantra::embed
