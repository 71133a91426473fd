/*
 * Fills message templates in one pass from left to right; Tf looks up the message with T and hands
 * it to fillTemplate.
 */
#include "web/text.hpp"

namespace movantra::web {

std::string Text::Tf(std::string_view key, std::span<const NamedValue> values) const {
  return fillTemplate(T(key), values);
}

std::string fillTemplate(std::string_view tmpl, std::span<const NamedValue> values) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    auto open = tmpl.find("{{.", i);
    if (open == std::string_view::npos) break;
    auto end = tmpl.find("}}", open + 3);
    if (end == std::string_view::npos) break;
    // In "Hi {{.Name}}!" open is 3 and end is 10, so the name is the 4 characters from 6 and i
    // moves on to 12. Inserted values are not scanned again.
    std::string_view name = tmpl.substr(open + 3, end - open - 3);
    out.append(tmpl.substr(i, open - i));
    bool found = false;
    for (const auto& [n, v] : values) {
      if (n == name) {
        out.append(v);
        found = true;
        break;
      }
    }
    if (!found) out.append(tmpl.substr(open, end + 2 - open));
    i = end + 2;
  }
  out.append(tmpl.substr(i));
  return out;
}

}  // namespace movantra::web
