#pragma once
// A small tgdata.db made with the type-approval writer, for the census and
// rarity builders: two Golf codes under one EU approval (first year 2004),
// a BMW code without one, and a Fiat code of a second approval.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "files.hpp"
#include "tgbuild/tgwriter.hpp"

namespace movantra::tgbuild::testing {

inline std::string writeRarityTGData(const std::string& dir) {
  const std::string out = dir + "/tgdata.db";
  auto db = openSpecDB(out);
  EXPECT_TRUE(db) << db.error().message;
  struct Code {
    const char *code, *make, *model, *eu;
    int64_t year;
  };
  for (auto c : {Code{"1VA001", "VW", "Golf 1.4", "e1*2001/116*0234*00", 2004},
                 Code{"1VA002", "VW", "Golf GTI", "e1*2001/116*0234*01", 2005},
                 Code{"1BM001", "BMW", "320i", "", 1999},
                 Code{"1FI001", "FIAT", "Panda", "e3*2001/116*0099*00", 2004}}) {
    EXPECT_TRUE(db->add({.TGCode = c.code, .Make = c.make, .Model = c.model, .Fahrzeugart = "Personenwagen",
                         .VehicleClass = "M1", .FirstYear = c.year}));
    if (*c.eu) {
      EXPECT_TRUE(db->addEU(c.eu, c.code));
    }
  }
  auto n = db->finalize("fixture", std::chrono::system_clock::now());
  EXPECT_TRUE(n) << n.error().message;
  db->close();
  return out;
}

// The generation key of a code in a built tgdata.db.
inline std::string genOf(const std::string& tgdata, const std::string& code) {
  return value(tgdata, "SELECT gen_key FROM tg_gen WHERE tg_code = '" + code + "'");
}

// A census file with the usual headings; each row gives code, kind code,
// first year, status, canton and fuel.
inline std::string censusFile(const std::vector<std::vector<std::string>>& rows) {
  std::string out =
      "Typengenehmigungs-Nr\tFahrzeugart_Code\tErstinverkehrsetzung_Jahr\tInverkehrsetzung_Status_Code\t"
      "Inverkehrsetzung_Kanton\tTreibstoff_Code\n";
  for (const auto& cells : rows) {
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "\t" : "") + cells[i];
    out += "\n";
  }
  return out;
}

}  // namespace movantra::tgbuild::testing
