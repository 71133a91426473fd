// The data-sheet tab: its census and energy-label figures and the whole
// panel as HTML, for a rich and a lean sheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "features/refdata/datasheet.hpp"
#include "features/refdata/datasheet_tab.hpp"
#include "tgdata/sheet.hpp"

namespace movantra::features::refdata {
namespace {

// Runs one render function on a fresh buffer and returns its markup. An empty text therefore means
// that the function wrote nothing at all.
std::string html(auto&& fn) {
  web::Html h;
  fn(h);
  return h.str();
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Builds on a source directory fixed at compile time, so the tests find the files from any working
// directory, and an update writes into the source tree.
std::string goldenPath(const std::string& name) {
  return std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/refdata/golden/" + name;
}
// The golden file's bytes; MOVANTRA_UPDATE_GOLDEN=1 writes got first.
std::string golden(const std::string& name, const std::string& got) {
  // Only the exact value "1" updates. The stream is a temporary that closes at the end of the
  // statement, so the read below already sees all the bytes. After an update the comparison
  // compares got with itself and passes.
  if (const char* u = std::getenv("MOVANTRA_UPDATE_GOLDEN"); u && std::string(u) == "1")
    std::ofstream(goldenPath(name), std::ios::binary) << got;
  // Opened in binary mode so that line ends stay untouched. If the file is missing, the result is
  // an empty text and the comparison fails.
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The option attribute of the first chart element, unescaped and parsed.
nlohmann::json optionOf(const std::string& out) {
  auto at = out.find("option=\"");
  // Without a chart the result is a JSON null. Indexing it by key gives null again, so the checks
  // of a caller fail with a message instead of ending in a parse error.
  if (at == std::string::npos) return nullptr;
  // Skips the eight characters of the attribute name, the equals sign and the opening quote.
  at += 8;
  // The first plain quote ends the value, because quotes inside it are written as entities.
  std::string raw = out.substr(at, out.find('"', at) - at), text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      text += raw[i];
      continue;
    }
    auto semi = raw.find(';', i);
    std::string ent = raw.substr(i, semi - i + 1);
    // For "&#34;" the part from index 2 is "34;". stoi stops at the semicolon and gives 34, which
    // is the quote character. The cast to char suits ASCII codes only. An unknown named entity is
    // copied as it stands.
    if (ent.starts_with("&#")) text += char(std::stoi(ent.substr(2)));
    else text += ent == "&amp;" ? "&" : ent == "&lt;" ? "<" : ent == "&gt;" ? ">" : ent;
    // Moves to the semicolon; the loop's increment then steps past the entity.
    i = semi;
  }
  return nlohmann::json::parse(text);
}

// Gives the dates falling counts: the first gets 100, the second 99, and so on. A point can thus
// be recognised by its count.
std::vector<views::CensusPoint> points(std::initializer_list<const char*> dates) {
  std::vector<tgdata::StockPoint> stock;
  int64_t n = 100;
  for (const char* d : dates) stock.push_back({d, n--});
  tgdata::RaritySignals s{.Stock = stock};
  return views::censusCurvePoints(i18n::NewLocalizer("en"), &s);
}

TEST(CensusCurve, ThreePointsDrawTheFigureAndBothMonthsAddTheNote) {
  auto loc = i18n::NewLocalizer("en");
  // Two readings are too few for a curve, and nothing is written, not even an empty figure.
  EXPECT_EQ(html([&](web::Html& h) { refdata::CensusCurve(h, loc, points({"20110101", "20120101"}), "S", false); }),
            "");
  std::string out = html([&](web::Html& h) {
    refdata::CensusCurve(h, loc, points({"20110101", "20120101", "20130101"}), "Cars \"<on>\"", false);
  });
  EXPECT_TRUE(has(out, "<figure class=\"census-curve\"><figcaption class=\"census-curve__title\">On the road since 2011"))
      << out;
  EXPECT_TRUE(has(out, "<qv-echarts class=\"census-curve__chart\" option=\""));
  EXPECT_TRUE(has(out, "<figcaption class=\"census-curve__note\">ASTRA vehicle census, one reading per count since "
                       "2011.</figcaption></figure>"))
      << "a January-only series has no seasonal sentence: " << out;
  auto o = optionOf(out);
  EXPECT_EQ(o["kind"], "census");
  EXPECT_EQ(o["name"], "Cars \"<on>\"") << "the name survives attribute escaping";
  ASSERT_EQ(o["points"].size(), 3u);
  // The time is in milliseconds since 1970, here midnight UTC on 1 January 2011. The count of 100
  // confirms that the first date stayed first.
  EXPECT_EQ(o["points"][0]["t"], 1293840000000LL);
  EXPECT_EQ(o["points"][0]["n"], 100);
  EXPECT_TRUE(o["points"][0]["tip"].is_string());

  // The seasonal sentence follows the flag passed in, not the points, so the flag is worked out
  // here from a series with both months.
  std::string seasonal = html([&](web::Html& h) {
    auto p = points({"20110101", "20110701", "20120101"});
    refdata::CensusCurve(h, loc, p, "S", views::censusIsSeasonalOf({{"20110101", 1}, {"20110701", 1}}));
  });
  EXPECT_TRUE(has(seasonal, "since 2011. January counts sit below July ones")) << seasonal;
  // Both January and July have to occur in the series. The counts play no part: here they only
  // rise, and the series is still seasonal.
  EXPECT_TRUE(views::censusIsSeasonalOf({{"20110101", 1}, {"20110701", 2}, {"20120101", 3}}));
  EXPECT_FALSE(views::censusIsSeasonalOf({{"20110701", 1}, {"20120701", 2}, {"20130701", 3}}));
}

TEST(EnergyLabelChart, MarkTodayAndDriftCaption) {
  auto loc = i18n::NewLocalizer("de");
  // One known class is enough for the figure. The caption needs two classes that differ, as with B
  // and D. When both are C, today's class is sent empty, so the chart gets one mark instead of two
  // on the same row.
  struct Case {
    std::string mark, label, today;
    bool figure, caption;
    std::string sentToday;
  } cases[] = {
      {"B", "2019", "D", true, true, "D"},
      {"C", "2019", "C", true, false, ""},
      {"", "", "E", true, false, "E"},
      {"", "", "", false, false, ""},
      {"A", "", "", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark + "/" + c.today);
    std::string out = html([&](web::Html& h) { refdata::EnergyLabelChart(h, loc, c.mark, c.label, c.today, "heute"); });
    EXPECT_EQ(has(out, "<figure class=\"energy-label\"><qv-echarts class=\"energy-label__chart\""), c.figure) << out;
    EXPECT_EQ(has(out, "<figcaption class=\"energy-label__caption\">Die Skala wird jährlich neu geeicht"), c.caption)
        << out;
    // Without a figure there is no option to parse, and the output has to be completely empty.
    if (!c.figure) {
      EXPECT_EQ(out, "");
      continue;
    }
    auto o = optionOf(out);
    EXPECT_EQ(o["mark"], c.mark);
    EXPECT_EQ(o["today"], c.sentToday);
    EXPECT_EQ(o["markLabel"], c.label);
    EXPECT_EQ(o["todayLabel"], "heute");
  }
  // Compares the serialized text as a whole, so the key order and the full list of classes count
  // as well as the values.
  EXPECT_EQ(refdata::buildEnergyLabelConfig("B", "2019", "D", "today"),
            R"({"classes":["A","B","C","D","E","F","G"],"kind":"energylabel","mark":"B","markLabel":"2019",)"
            R"("today":"D","todayLabel":"today"})");
  // 0 stands for an unknown year and gives no label, where printing it would show "0" as a year.
  EXPECT_EQ(refdata::EnergyLabelYear(0), "");
  EXPECT_EQ(refdata::EnergyLabelYear(2019), "2019");
}

// The ID is fixed, as links and element ids on the panel are built from it.
model::CarAnalysis car(std::string efficiency, std::optional<model::Time> firstReg) {
  model::CarAnalysis a;
  a.Car.ID = "c7";
  a.Car.EfficiencyClass = std::move(efficiency);
  a.Car.FirstRegistration = firstReg;
  return a;
}

// A TAS-backed sheet of a collectible, preserved generation.
tgdata::SpecSheet richSheet() {
  tgdata::SpecSheet s;
  s.Make = "VW";
  s.Model = "GOLF GTI <16V>";
  s.TGCode = "1VC123";
  s.Rich = true;
  s.EfficiencyClass = "D";
  s.Version = 3;
  s.GenYearFrom = 1984;
  s.GenYearTo = 1991;
  s.GenBestand = 1234;
  s.Sections = {{"specsheet.identity", {{"specsheet.make", "VW"}, {"specsheet.type", "19E & Co"}}},
                {"specsheet.engine", {{"specsheet.power", "82 kW (112 PS)"}}}};
  s.Rarity = tgdata::RaritySignals{
      .RegsTotal = 1234,
      .Stock = {{"20110101", 900}, {"20110701", 950}, {"20120101", 890}},
      .Produced = 1500000,
  };
  return s;
}

// A lean sheet: no model, no version, no rarity.
tgdata::SpecSheet leanSheet() {
  tgdata::SpecSheet s;
  s.Make = "FIAT";
  s.TGCode = "2FI1";
  s.Rich = false;
  s.Sections = {{"specsheet.key_facts", {{"specsheet.fuel", "Benzin"}}}};
  return s;
}

// The whole markup is compared byte for byte, so any change of the panel, even in whitespace,
// needs new golden files. A null sheet writes nothing.
TEST(DataSheetPanel, GoldenRichAndLean) {
  auto loc = i18n::NewLocalizer("de");
  auto rich = richSheet();
  std::string r = html(
      [&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("B", model::dateOf(2019, 3, 1)), &rich, true); });
  EXPECT_EQ(r, golden("werksdatenblatt_rich_de.html", r));
  auto lean = leanSheet();
  std::string l = html([&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("", {}), &lean, false); });
  EXPECT_EQ(l, golden("werksdatenblatt_lean_de.html", l));
  EXPECT_EQ(html([&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("B", {}), nullptr, true); }), "");
}

// These checks do not read the golden files, so they still hold the conditions after those files
// have been rewritten from the current output.
TEST(DataSheetPanel, ShowsEachPartOnlyUnderItsCondition) {
  auto loc = i18n::NewLocalizer("de");
  auto rich = richSheet();
  std::string r = html(
      [&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("B", model::dateOf(2019, 3, 1)), &rich, true); });
  EXPECT_TRUE(has(r, "<p class=\"wdb-model\">GOLF GTI &lt;16V&gt;</p>"));
  EXPECT_TRUE(has(r, "href=\"/api/cars/c7/tg-pdf\" target=\"_blank\" rel=\"noopener\""));
  EXPECT_TRUE(has(r, ">TAS v3</text>"));
  // The car's ID ends each element id, and the references use the same ending. If the two
  // differed, the links inside the drawing would lead nowhere.
  EXPECT_TRUE(has(r, "id=\"wdb-arc-top-c7\"") && has(r, "href=\"#wdb-arc-bot-c7\"") && has(r, "url(#wdb-mono-c7)"));
  EXPECT_TRUE(has(r, "<dd class=\"wdb-item__value\">19E &amp; Co</dd>"));
  // Production badge, then the preserved one; the count plain, the figure grouped.
  auto prod = r.find("wdb-badge--collectible\">\xE2\x89\x88" "1&#39;500&#39;000 weltweit gebaut");
  // The literal above is split after \x88 because a hex escape takes in every hex digit that
  // follows, and would otherwise swallow the 1 of the number.
  auto kept = r.find("wdb-badge--preserved\">Bestand erhalten");
  ASSERT_NE(prod, std::string::npos) << r;
  ASSERT_NE(kept, std::string::npos) << r;
  EXPECT_LT(prod, kept);
  EXPECT_TRUE(has(r, "In der Schweiz zugelassen: 1234<")) << r;
  EXPECT_TRUE(has(r, "Baujahre 1984"));
  EXPECT_FALSE(has(r, "wdb-limited"));
  EXPECT_TRUE(has(r, "census-curve__note") && has(r, "Januar-Zählungen"));
  EXPECT_TRUE(has(r, "energy-label__caption")) << "B at registration against D today";

  auto lean = leanSheet();
  std::string l = html([&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("", {}), &lean, false); });
  EXPECT_FALSE(has(l, "wdb-model"));
  EXPECT_FALSE(has(l, "tg-pdf"));
  EXPECT_TRUE(has(l, "/api/cars/c7/werksdatenblatt.pdf"));
  EXPECT_FALSE(has(l, "TAS v"));
  EXPECT_FALSE(has(l, "wdb-badge"));
  EXPECT_FALSE(has(l, "census-curve")) << "no rarity signals: no points";
  EXPECT_FALSE(has(l, "energy-label")) << "neither class known";
  EXPECT_TRUE(has(l, "wdb-limited") && has(l, "wdb-source"));

  // Mark 1 shows only the rare badge; mark 2 without preserved signals only the production badge.
  auto rare = leanSheet();
  // The vehicle class is set along with a count of 5, as a small count alone does not make a car
  // rare: the mark also depends on the kind of vehicle.
  rare.Category = "M1";
  rare.Rarity = tgdata::RaritySignals{.RegsTotal = 5};
  rare.GenBestand = 5;
  std::string m1 = html([&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("C", {}), &rare, false); });
  EXPECT_TRUE(has(m1, "wdb-badge--rare\">Selten in der Schweiz")) << m1;
  EXPECT_FALSE(has(m1, "wdb-badge--collectible"));
  auto lost = richSheet();
  // 50 of 900 are left, under six percent, so the stock no longer counts as preserved. The
  // production figure is untouched and keeps its badge.
  lost.Rarity->Stock = {{"20110101", 900}, {"20120101", 100}, {"20130101", 50}};
  std::string m2 = html([&](web::Html& h) { refdata::carDataSheetPanel(h, loc, car("C", {}), &lost, false); });
  EXPECT_TRUE(has(m2, "wdb-badge--collectible"));
  EXPECT_FALSE(has(m2, "wdb-badge--preserved"));
  // The census chart comes first on the panel and also has an option. optionOf reads the first one
  // it finds, so the text is cut to begin at the energy chart.
  auto o = optionOf(m2.substr(m2.find("energy-label__chart")));
  EXPECT_EQ(o["markLabel"], "") << "no first registration: no label year";
}

}  // namespace
}  // namespace movantra::features::refdata
