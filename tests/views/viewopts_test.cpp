/*
 * Follows the view options from a request into ViewOpts and back out as the JSON signals of a page
 * section. Sorting and toggles are read from the query string, toggles also from JSON signals in a
 * POST body or in a GET parameter. Input that is missing or not spelled exactly leaves the
 * default, and segmentToggles supplies the defaults of the toggles.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "views/viewopts.hpp"

namespace movantra::views {
namespace {

// The query is stored still percent-encoded, so the parser under test does the decoding.
http::Request query(std::string q) {
  http::Request r;
  r.method = "GET";
  r.rawQuery = std::move(q);
  return r;
}

TEST(ViewOpts, QueryDefaultsAndExactSpellings) {
  auto v = parseViewOpts(query(""));
  EXPECT_EQ(v.SortField, "all_in");
  EXPECT_FALSE(v.SortDesc);
  EXPECT_EQ(v.ListSortField, "buy_date");
  EXPECT_TRUE(v.ListSortDesc);
  for (const auto& row : segmentToggles) EXPECT_EQ(On(v, row.Key), row.Default) << row.Key;

  // Empty fields count as absent, and "TRUE", "0" and "1" are not accepted as booleans, so of
  // these six parameters only seg_energy=false changes anything.
  v = parseViewOpts(query("sort_field=&list_sort_field=&sort_desc=TRUE&list_sort_desc=0&seg_capital=1&seg_energy=false"));
  EXPECT_EQ(v.SortField, "all_in");
  EXPECT_EQ(v.ListSortField, "buy_date");
  EXPECT_FALSE(v.SortDesc);     // only "true" turns it on
  EXPECT_TRUE(v.ListSortDesc);  // only "false" turns it off
  EXPECT_FALSE(On(v, "seg_capital"));
  EXPECT_FALSE(On(v, "seg_energy"));

  // The first value of a parameter counts; unknown metrics are kept for the sorter to judge.
  v = parseViewOpts(query("seg_capital=true&seg_capital=false&sort_field=cost_per_day&sort_desc=true&list_sort_desc=false"));
  EXPECT_TRUE(On(v, "seg_capital"));
  EXPECT_EQ(v.SortField, "cost_per_day");
  EXPECT_TRUE(v.SortDesc);
  EXPECT_FALSE(v.ListSortDesc);
}

TEST(ViewOpts, OnFallsBackToTheTableDefault) {
  ViewOpts v;
  v.Toggles.clear();
  EXPECT_TRUE(On(v, "seg_depreciation"));
  EXPECT_FALSE(On(v, "seg_capital"));
  // A key missing from both the map and the table is off.
  EXPECT_FALSE(On(v, "seg_unknown"));
  v.Toggles["seg_depreciation"] = false;
  EXPECT_FALSE(On(v, "seg_depreciation"));
}

TEST(ViewOpts, ToggleSignalsTakeOnlyJSONBooleans) {
  http::Request r;
  r.method = "POST";
  // Energy, upkeep and invest are on by default and get a string, a number and a null, so they
  // must stay on; fixed and capital get real booleans that reverse their defaults.
  r.body = R"({"seg_energy":"false","seg_fixed":false,"seg_capital":true,"seg_upkeep":0,"seg_invest":null})";
  auto m = parseToggleSignals(r);
  EXPECT_TRUE(m.at("seg_energy"));  // a JSON string leaves the default
  EXPECT_FALSE(m.at("seg_fixed"));
  EXPECT_TRUE(m.at("seg_capital"));
  EXPECT_TRUE(m.at("seg_upkeep"));
  EXPECT_TRUE(m.at("seg_invest"));
  // The result has an entry for each row of the table, including the two toggles the body leaves
  // out.
  EXPECT_EQ(m.size(), segmentToggles.size());

  r.body = "not json";
  EXPECT_EQ(parseToggleSignals(r), defaultToggles());
  // The live stream's GET carries its signals in the "datastar" parameter.
  auto g = query("datastar=%7B%22seg_depreciation%22%3Afalse%7D");
  EXPECT_FALSE(parseToggleSignals(g).at("seg_depreciation"));
}

TEST(ViewOpts, SectionSignalsInOrder) {
  ViewOpts v;
  // Compared as text, so the order of the keys counts. The toggles stand in table order, which
  // ToggleTitle relies on too when it takes rows 0 and 5.
  EXPECT_EQ(sectionSignals("T1", "vergleich", "", "overview", 2024, "C1", v),
            R"({"tabId":"T1","view":"vergleich","chart":"","detailTab":"overview","year":2024,"carId":"C1",)"
            R"("sort_field":"all_in","sort_desc":false,"seg_depreciation":true,"seg_upkeep":true,"seg_invest":true,)"
            R"("seg_fixed":true,"seg_energy":true,"seg_capital":false,"seg_appreciation":false,)"
            R"("list_sort_field":"buy_date","list_sort_desc":true})");

  // Values from the query stay valid JSON, whatever they hold.
  auto q = parseViewOpts(query("sort_field=a%22b%5Cc%0A&list_sort_field=%3C%2Fscript%3E"));
  // parse throws on malformed JSON, so the quote, backslash and newline decoded from the query
  // must have been escaped.
  auto j = nlohmann::json::parse(sectionSignals("t", "v", "x\"y", "", -1, "", q));
  EXPECT_EQ(j["sort_field"], "a\"b\\c\n");
  EXPECT_EQ(j["chart"], "x\"y");
  EXPECT_EQ(j["list_sort_field"], "</script>");
  EXPECT_EQ(j["year"], -1);
}

TEST(ViewOpts, ToggleTitle) {
  i18n::Localizer de("de");
  // The flag is the current state, and the closing hint names what a click would do: a hidden
  // segment offers to be included.
  EXPECT_EQ(toggleTitle(de, segmentToggles[5], false),
            "Kapitalkosten: kalkulatorischer Zins auf das im Fahrzeug gebundene Geld (entgangene Rendite). · "
            "ausgeblendet – klicken zum Einbeziehen");
  EXPECT_EQ(toggleTitle(de, segmentToggles[0], true),
            "Wertverlust: Kaufpreis minus Restwert. · einbezogen – klicken zum Ausblenden");
}

}  // namespace
}  // namespace movantra::views
