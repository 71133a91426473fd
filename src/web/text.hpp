#pragma once
// What components need of the message catalogues: the text of a key in the
// request's language. The catalogue lookup implements this interface.
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace movantra::web {

using NamedValue = std::pair<std::string_view, std::string_view>;

class Text {
 public:
  virtual ~Text() = default;
  // The message of key; the key itself when the catalogue lacks it.
  virtual std::string T(std::string_view key) const = 0;
  // The message with its {{.Name}} placeholders filled from values; an
  // unknown placeholder stays as written.
  virtual std::string Tf(std::string_view key, std::span<const NamedValue> values) const;
};

// Fills the {{.Name}} placeholders of a message template.
std::string fillTemplate(std::string_view tmpl, std::span<const NamedValue> values);

}  // namespace movantra::web
