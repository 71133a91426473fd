#include "catalog.hpp"

#include <nlohmann/json.hpp>

#include "embed/embed.hpp"

namespace movantra::web::testing {

CatalogText::CatalogText(const std::string& lang) {
  for (const auto& f : embed::WithPrefix("i18n/" + lang + "/")) {
    auto j = nlohmann::json::parse(f.data);
    for (auto it = j.begin(); it != j.end(); ++it) messages_[it.key()] = it.value().is_string() ? it.value().get<std::string>() : it.value().value("other", std::string());
  }
}

std::string CatalogText::T(std::string_view key) const {
  auto it = messages_.find(key);
  return it == messages_.end() ? std::string(key) : it->second;
}

}  // namespace movantra::web::testing
