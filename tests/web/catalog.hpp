#pragma once
// A Text over the embedded catalogue files of one language, for tests.
#include <map>
#include <string>

#include "web/text.hpp"

namespace movantra::web::testing {

class CatalogText : public Text {
 public:
  explicit CatalogText(const std::string& lang);
  std::string T(std::string_view key) const override;
  const std::map<std::string, std::string, std::less<>>& messages() const { return messages_; }

 private:
  std::map<std::string, std::string, std::less<>> messages_;
};

}  // namespace movantra::web::testing
