// The cost kinds' labels against the catalogues and the import's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "embed/embed.hpp"
#include "i18n/catalogue.hpp"
#include "model/kinds.hpp"

using namespace movantra;

namespace {

// Lower case for the labels' letters: ASCII and the accented Latin-1 capitals.
std::string lower(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
    if (c == 0xC3 && i + 1 < out.size()) {
      auto n = static_cast<unsigned char>(out[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) out[i + 1] = static_cast<char>(n + 32);
      ++i;
    }
  }
  return out;
}

bool isSynonym(const model::KindInfo& k, std::string_view word) {
  return std::find(k.synonyms.begin(), k.synonyms.end(), word) != k.synonyms.end();
}

}  // namespace

// Every kind's label key has a text in each language. The German label and,
// for the kinds the import dialog shows, the German and English texts, once
// lowercased, are among the kind's own import words (not all French and
// Italian texts are: fr "Garage", it "Modifica/investimento").
TEST(KindTable, LabelsAreInTheCataloguesAndReadBackAsTheirKind) {
  auto cats = i18n::ParseCatalogues(embed::WithPrefix("i18n/"));
  ASSERT_TRUE(cats) << cats.error().message;
  for (auto lang : {"de", "fr", "it", "en"}) ASSERT_TRUE(cats->contains(lang)) << lang;
  for (const auto& k : model::Kinds()) {
    if (!k.synonyms.empty()) {
      EXPECT_TRUE(isSynonym(k, lower(k.germanLabel))) << k.id << ": " << k.germanLabel;
    }
    for (const auto& [lang, cat] : *cats) {
      auto it = cat.messages.find(std::string(k.labelKey));
      ASSERT_NE(it, cat.messages.end()) << lang << ": " << k.labelKey;
      if ((k.offers & model::kOfferEntryForm) && (lang == "de" || lang == "en")) {
        EXPECT_TRUE(isSynonym(k, lower(it->second.other))) << lang << " " << k.id << ": " << it->second.other;
      }
    }
  }
}
