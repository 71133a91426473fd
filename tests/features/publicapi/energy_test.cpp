// The energy-label routes on small tgdata.db files: the raw inputs and the
// type-approval path of "/energylabel", the card image probed on its
// decoded pixels, and the drift table with its consumption list.
#include "features/publicapi/energy.hpp"

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "fixture.hpp"
#include "image/image.hpp"
#include "imgcard/fonts.hpp"

namespace movantra::features::publicapi {
namespace {

using tgdata::testing::Row;
using tgdata::testing::TGFile;

// Tests that look up a type call publish() first. The raw-input tests leave it out and run on the
// default DB from SetUp.
class PublicEnergy : public testing::PublicAPI {
 protected:
  // 1PW001: petrol 2015 (NEFZ 7.1, WLTP 6.5, kerb 1400) with the office's class C;
  // 1OLD02: the same first registered 2002; 1WLT01: WLTP figures only and no class of
  // its own, so no class in 2015 but one today; 1VAN01: a van; 1CNG01: natural gas;
  // 1BARE1: no figures at all.
  void publish() {
    // Fields left out keep the defaults of Row, so a line shows just what sets its type apart from
    // 1PW001. The NEFZ figures are zeroed by the SQL at the end.
    tg_.add({.code = "1PW001"})
        .add({.code = "1OLD02", .year = 2002})
        .add({.code = "1WLT01", .efficiency = ""})
        .add({.code = "1VAN01", .kind = "LIEFERWAGEN"})
        .add({.code = "1CNG01", .fuel = "N", .year = 2021, .efficiency = ""})
        .add({.code = "1BARE1", .efficiency = "", .consWltp = 0})
        .sql("UPDATE tg_specs SET cons_nefz = 0 WHERE tg_code IN ('1BARE1', '1WLT01');\n");
    tgdata::Publish(tg_.open());
  }
  TGFile tg_;
};

TEST_F(PublicEnergy, RawInputs) {
  struct Case {
    std::string query;
    std::string message;    // "" for none
    bool found;             // classified
    nlohmann::json energy;  // members that must hold; null: no block at all
  };
  // Neighbouring cases change one thing at a time. Natural gas is counted in m3 in 2024 and in kg
  // in 2025. NEFZ in 2015 asks for the kerb weight, while WLTP in 2021 is classified without it.
  // For an electric car with cons=0 the 15.5 of elec becomes the primary figure; petrol with both
  // keeps 1.5 as primary and 14 as secondary.
  const Case cases[] = {
      {"year=2024&fuel=electric&cons=0&elec=15.5", "", true, {{"cons_primary", 15.5}, {"unit", "kWh/100km"}}},
      {"year=2024&fuel=petrol&cons=1,5&elec=14",
       "",
       true,
       {{"cons_primary", 1.5}, {"cons_secondary", 14}, {"elec_kwh100km", 14}, {"rule", "Anh. 4.1 Ziff. 8.2"}}},
      {"year=2015&fuel=petrol&cons=6&cycle=NEFZ", "kerb_required", false, nullptr},
      {"year=2021&fuel=petrol&cons=6", "", true, {{"label_year", 2021}, {"cycle", "wltp"}}},
      {"year=2024&fuel=cng&cons=4", "", true, {{"unit", "m3/100km"}}},
      {"year=2025&fuel=CNG&cons=4", "", true, {{"unit", "kg/100km"}}},
      {"year=2024&fuel=petrol&cons=%206,5%20", "", true, {{"cons_primary", 6.5}, {"unit", "l/100km"}}},
      {"year=2012&fuel=petrol&cons=6&kerb=1300&cycle=nefz", "", true, {{"hedged", true}, {"cycle", "nefz"}}},
      {"year=2011&fuel=petrol&cons=6&kerb=1300&cycle=nefz", "", true, {{"label_year", 2011}}},
      {"year=2024&fuel=petrol&cons=5&fuel2=lpg&cons2=7",
       "",
       true,
       {{"cons_secondary", 7}, {"rule", "Anh. 4.1 Ziff. 8.1"}}},
      {"year=&fuel=petrol&cons=6", "year_required", false, nullptr},
      {"year=abc&fuel=petrol&cons=6", "year_required", false, nullptr},
      {"year=2031&fuel=petrol&cons=6", "year_uncovered", false, nullptr},
      {"year=2024&fuel=kerosene&cons=6", "fuel_unknown", false, nullptr},
      {"year=2024&fuel=petrol&cons=x", "cons_required", false, nullptr},
      // WLTP figures have no scale in the weight-relative years.
      {"year=2015&fuel=petrol&cons=6&kerb=1300", "not_classifiable", false, {{"cons_primary", 6}, {"cycle", "wltp"}}},
  };
  for (const auto& c : cases) {
    auto w = get("/energylabel?" + c.query);
    // Input that can't be classified is still answered with 200; the reason is in the message.
    ASSERT_EQ(w.code, 200) << c.query;
    auto j = json(w);
    EXPECT_EQ(j["query"]["kind"], "raw");
    EXPECT_EQ(j["covered_from"], 2003);
    EXPECT_EQ(j["covered_to"], 2027);
    // A missing message reads as "", so the cases without one accept both forms.
    EXPECT_EQ(j.value("message", ""), c.message) << c.query;
    EXPECT_EQ(j["found"], c.found) << c.query;
    // Input that could not be read leaves the block out. The last case differs: its figures are
    // fine and are shown, though no class follows from them.
    if (c.energy.is_null()) {
      EXPECT_FALSE(j.contains("energy")) << c.query;
      continue;
    }
    EXPECT_EQ(j["energy"].contains("class_label_year"), c.found) << c.query;
    // Just the listed members are compared, so others in the block don't disturb the test.
    for (auto& [k, v] : c.energy.items()) EXPECT_EQ(j["energy"][k], v) << c.query << " " << k;
    EXPECT_FALSE(j["energy"].contains("class_current")) << "the raw path knows no current class";
    EXPECT_FALSE(j["energy"].contains("grades_lost"));
  }
  // Not hedged outside 2012..2016; the query keeps the fuel exactly as sent.
  auto j = json(get("/energylabel?year=2011&fuel=%20Petrol&cons=6&kerb=1300&cycle=nefz"));
  EXPECT_FALSE(j["energy"].contains("hedged"));
  EXPECT_EQ(j["query"]["value"], " Petrol");
}

TEST_F(PublicEnergy, TypeApprovalPath) {
  publish();
  auto w = get("/energylabel?tg=%201pw001%20&year=2021");
  ASSERT_EQ(w.code, 200);
  // The order of the members is checked below, and plain nlohmann::json would have sorted them by
  // name.
  auto j = ordered(w);
  // The echoed value loses its blanks but keeps its lower case, while the vehicle carries the
  // stored spelling.
  EXPECT_EQ(j["query"], nlohmann::ordered_json({{"kind", "tg"}, {"value", "1pw001"}}));
  EXPECT_EQ(j["vehicle"]["tg_code"], "1PW001");
  EXPECT_EQ(j["energy"]["label_year"], 2021);
  EXPECT_EQ(j["energy"]["class_current"], "C");
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_version", "found", "query", "vehicle", "energy", "covered_from",
                                            "covered_to", "source_note", "provenance"}));

  // first_reg wins over year; a year out of 1901..2199 falls back to the first year.
  EXPECT_EQ(json(get("/energylabel?tg=1PW001&first_reg=2018-06-01&year=2021"))["energy"]["label_year"], 2018);
  EXPECT_EQ(json(get("/energylabel?tg=1PW001&year=1900"))["energy"]["label_year"], 2015);
  EXPECT_EQ(json(get("/energylabel?tg=1PW001&year=2200"))["energy"]["label_year"], 2015);
  // Month 13 makes no date, and with no year given to fall back on the type's own 2015 is used.
  EXPECT_EQ(json(get("/energylabel?tg=1PW001&first_reg=2018-13-01"))["energy"]["label_year"], 2015);

  auto old = json(get("/energylabel?tg=1OLD02"));
  EXPECT_EQ(old["found"], true);
  // "found" says that the type is known, not that it has a class: 2002 lies before 2003, the first
  // year covered.
  EXPECT_EQ(old["energy"]["message"], "before_label");

  auto bare = get("/energylabel?tg=1BARE1");
  EXPECT_EQ(bare.code, 200);
  EXPECT_EQ(json(bare)["found"], true);
  // A known type without figures loses just its energy block and stays a 200; the unknown type
  // below is a 404.
  EXPECT_FALSE(json(bare).contains("energy"));

  auto unknown = get("/energylabel?tg=9ZZ999");
  EXPECT_EQ(unknown.code, 404);
  auto u = json(unknown);
  EXPECT_EQ(u["found"], false);
  EXPECT_FALSE(u.contains("vehicle") || u.contains("energy") || u.contains("message"));
  EXPECT_EQ(u["source_note"], "Quelle: ASTRA / opendata.swiss");
}

// The decoded card, 0xRRGGBB per pixel.
struct CardPixels {
  // If the image can't be decoded, the size stays 0 and px empty. Colour probes then read 0, which
  // is none of the colours expected of the card, so they fail instead of reading past the end.
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  explicit CardPixels(const std::string& png) {
    auto img = image::decodeImageBytes(png);
    EXPECT_TRUE(img.has_value());
    if (!img) return;
    w = img->width();
    h = img->height();
    px = argb32Pixels(*img).value_or(std::vector<uint32_t>{});
  }
  // Pixels lie row after row: on a card 1200 wide, (600, 5) is element 5 * 1200 + 600 = 6600. The
  // mask drops alpha. x and y are not checked against the size, so callers must stay inside the
  // card.
  uint32_t at(int x, int y) const { return px.empty() ? 0 : px[size_t(y) * size_t(w) + size_t(x)] & 0xffffff; }
};

// Arrows start at x = 72 and follow every 134 pixels, with the centre 64 further in: arrow 2 has
// it at 72 + 268 + 64 = 404.
int centreOf(int i) { return 72 + 134 * i + 64; }
// A point inside arrow i clear of its letter and of the point of the arrow before.
uint32_t arrowAt(const CardPixels& p, int i) { return p.at(72 + 134 * i + 12, 306); }

TEST_F(PublicEnergy, CardImage) {
  publish();
  auto label = json(get("/energylabel?tg=1PW001"));
  // ClassRank counts from 1 and the arrows from 0. A rank of 0 would become -1, which the check
  // below stops before L is used as an index.
  int L = energylabel::ClassRank(label["energy"]["class_label_year"].get<std::string>()) - 1;
  const int N = 2;  // the office's C
  ASSERT_GE(L, 0);
  // With one class for both, the last marker probe below would find the label-year marker where it
  // expects paper.
  ASSERT_NE(L, N) << "the fixture needs two distinct classes";

  auto w = get("/energylabel/card.png?tg=1PW001&eyebrow=Energieetikette&now=heute&drift=Zwei%20Klassen");
  ASSERT_EQ(w.code, 200) << w.body;
  EXPECT_EQ(w.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(w.headers.get("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(w.headers.get("X-Source-Note"), "Quelle: ASTRA / opendata.swiss");
  CardPixels p(w.body);
  // The size is asserted before the first probe, because at() relies on it.
  ASSERT_EQ(p.w, 1200);
  ASSERT_EQ(p.h, 630);
  EXPECT_EQ(p.at(600, 5), 0x1f4d3au) << "top band";
  EXPECT_EQ(p.at(600, 20), 0xfaf9f5u) << "paper";
  EXPECT_EQ(p.at(600, 507), 0xe2ded5u) << "rule";
  for (int i = 0; i < 7; ++i) {
    // The two marked classes keep the full ramp colour and the other five are washed out. The
    // comparison is exact, so arrowAt has to hit a flat area and not a blended edge.
    uint32_t want = i == L || i == N ? kEffCardRamp[i] : effCardWash(kEffCardRamp[i], 0.34);
    EXPECT_EQ(arrowAt(p, i), want) << "arrow " << i;
  }
  // The label-year marker points up under L, today's points down over N.
  EXPECT_EQ(p.at(centreOf(L), 394), 0x1f4d3au);
  // Paper 30 pixels beside the centre shows that the marker is a narrow shape there and not a band
  // across the card.
  EXPECT_EQ(p.at(centreOf(L) - 30, 394), 0xfaf9f5u);
  EXPECT_EQ(p.at(centreOf(N), 282), 0x574f46u);
  EXPECT_EQ(p.at(centreOf(N) - 30, 282), 0xfaf9f5u);
  EXPECT_EQ(p.at(centreOf(N), 394), 0xfaf9f5u) << "no label-year marker under today's class";

  // Only today's class: one arrow in full colour and no marker under the bar.
  auto one = get("/energylabel/card.png?tg=1WLT01");
  ASSERT_EQ(one.code, 200) << one.body;
  CardPixels q(one.body);
  // Full-colour arrows are counted, so the test doesn't depend on which class 1WLT01 gets today.
  int full = 0;
  for (int i = 0; i < 7; ++i) {
    if (arrowAt(q, i) == kEffCardRamp[i]) ++full;
    EXPECT_EQ(q.at(centreOf(i), 394), 0xfaf9f5u) << i;
  }
  EXPECT_EQ(full, 1);

  struct Err {
    std::string target, body;
  };
  // The first two types are known but have no class; a request without tg is answered like one for
  // an unknown type.
  for (const auto& e : {Err{"/energylabel/card.png?tg=1VAN01", "no efficiency class for this type"},
                        Err{"/energylabel/card.png?tg=1BARE1", "no efficiency class for this type"},
                        Err{"/energylabel/card.png?tg=9ZZ999", "unknown type approval"},
                        Err{"/energylabel/card.png", "unknown type approval"}}) {
    auto r = get(e.target);
    EXPECT_EQ(r.code, 404) << e.target;
    // Only the start of the body is compared, so a line end after the text doesn't matter.
    EXPECT_EQ(r.body.substr(0, e.body.size()), e.body) << e.target;
    // The one-day cache time and the source note go with the image and must not appear on an
    // error.
    EXPECT_EQ(r.headers.get("Cache-Control"), "") << e.target;
    EXPECT_EQ(r.headers.get("X-Source-Note"), "") << e.target;
    EXPECT_NE(r.headers.get("Content-Type"), "image/png");
  }
}

TEST(EnergyCard, WashAndFit) {
  struct Wash {
    uint32_t cls, washed;
  };
  // The expected values are 34% of the class colour over 66% of the paper colour 0xfaf9f5, with
  // the fraction cut off in each channel. For the first class, blue 0x24 gives 36 * 0.34 + 245 *
  // 0.66 = 173.94, so 173 or 0xad; rounding to the nearest would give 0xae.
  for (auto [cls, washed] : {Wash{0x215e24, 0xb0c4ad}, Wash{0x477825, 0xbdcdae}, Wash{0x6b791d, 0xc9cdab},
                             Wash{0x8a7019, 0xd3caaa}, Wash{0x995e17, 0xd9c4a9}, Wash{0xa1441a, 0xdbbbaa},
                             Wash{0xa21f1f, 0xdcaeac}})
    EXPECT_EQ(effCardWash(cls, 0.34), washed) << std::hex << cls;

  // The test measures text itself, so the fonts have to be loaded before the first width is taken.
  ASSERT_TRUE(imgcard::loadShareFonts());
  imgcard::Face title{imgcard::Family::Display, 64, 0};
  EXPECT_EQ(effCardFit(title, "VW GOLF", 1056), "VW GOLF");
  // "M" takes one byte in UTF-8 and "Ä" two, so the second round catches a cut made in the middle
  // of a character.
  for (std::string unit : {"M", "Ä"}) {
    std::string model;
    for (int i = 0; i < 200; ++i) model += unit;
    std::string fit = effCardFit(title, "VW " + model, 1056);
    ASSERT_TRUE(fit.ends_with("…")) << unit;
    EXPECT_LE(imgcard::TextWidth(title, fit), 1056);
    std::string kept = fit.substr(0, fit.size() - std::string("…").size());
    // One more character before the ellipsis must be too wide. Without this check a result cut far
    // too short would pass as well.
    EXPECT_GT(imgcard::TextWidth(title, kept + unit + "…"), 1056) << "the longest run that fits";
    // The 3 bytes of "VW " are taken off first. In the "Ä" round an odd remainder would mean half
    // a character.
    EXPECT_EQ((kept.size() - 3) % unit.size(), 0u) << "whole characters";
  }
  // Even a width too small for a single character gives one, without an ellipsis, and not an empty
  // string.
  EXPECT_EQ(effCardFit(title, "ÄBC", 5), "Ä") << "the first character alone";
  auto png = renderEnergyCard({.title = "VW " + std::string(200, 'M'), .labelYear = 2015, .classLabelYear = "B",
                               .classCurrent = "B"});
  ASSERT_TRUE(png.has_value());
  CardPixels p(*png);
  // Arrow 1 is B. It carries both markers, one below the bar and one above it, and the overlong
  // title must not stop the drawing.
  EXPECT_EQ(arrowAt(p, 1), kEffCardRamp[1]) << "one class for both markers";
  EXPECT_EQ(p.at(centreOf(1), 394), 0x1f4d3au);
  EXPECT_EQ(p.at(centreOf(1), 282), 0x574f46u);
}

// The rows, from first to last, where two renderings of the card differ:
// the ink of what one of them draws and the other does not.
std::pair<int, int> inkRows(const CardPixels& a, const CardPixels& b) {
  // Two equal renderings give {-1, -1}. The callers assert that the first row is at least 0, which
  // proves that the line in question was drawn at all.
  int first = -1, last = -1;
  for (int y = 0; y < std::min(a.h, b.h); ++y)
    for (int x = 0; x < std::min(a.w, b.w); ++x)
      if (a.at(x, y) != b.at(x, y)) {
        if (first < 0) first = y;
        last = y;
        // One differing pixel settles the row, so the rest of it is skipped. Differences in rows
        // 40 to 90 give {40, 90}, even if rows between them are equal.
        break;
      }
  return {first, last};
}

TEST(EnergyCard, TextLinesKeepClearOfEachOther) {
  ASSERT_TRUE(imgcard::loadShareFonts());
  // Descenders and accents in every line, the class of today marked.
  const EnergyCard full{.title = "Pegy Jupyg \u00c4gypt", .now = "heute: Gjq \u00c4", .labelYear = 2015,
                        .drift = "\u00c4 Gypsy-Klasse gjpq 2015 \u2192 heute", .classLabelYear = "B",
                        .classCurrent = "D"};
  auto render = [](EnergyCard c) {
    auto png = renderEnergyCard(c);
    EXPECT_TRUE(png.has_value());
    return CardPixels(png.value_or(std::string()));
  };
  // Each line's ink: the card with it against the card without it (today's
  // caption alone, since the drift line's place depends on it).
  EnergyCard noDrift = full, noNow = full, noTitle = full, bare = full;
  noDrift.drift.clear();
  noNow.now.clear();
  noTitle.title.clear();
  bare.drift.clear();
  bare.now.clear();
  const CardPixels both = render(full), withoutDrift = render(noDrift);
  auto [titleTop, titleBottom] = inkRows(both, render(noTitle));
  auto [driftTop, driftBottom] = inkRows(both, withoutDrift);
  auto [nowTop, nowBottom] = inkRows(withoutDrift, render(bare));
  ASSERT_GE(titleTop, 0);
  ASSERT_GE(driftTop, 0);
  ASSERT_GE(nowTop, 0);
  // Rows count downwards, so a bottom smaller than the next top means that the two lines share no
  // row.
  EXPECT_LT(titleBottom, driftTop) << "the title above the drift line";
  EXPECT_LT(driftBottom, nowTop) << "the drift line above today's caption";
  // CardImage finds today's marker at row 282, so the caption has to end a little above it.
  EXPECT_LT(nowBottom, 278) << "the caption above today's marker";

  // Without today's caption the drift line keeps its place and size.
  auto [aloneTop, aloneBottom] = inkRows(render(noNow), render(bare));
  EXPECT_GE(aloneTop, 222);
  // Drawn without the caption, the line is taller than with it: it has to shrink when both share
  // the space.
  EXPECT_GT(aloneBottom - aloneTop, driftBottom - driftTop);
}

TEST_F(PublicEnergy, DriftRaw) {
  auto w = get("/energylabel/drift");
  ASSERT_EQ(w.code, 200);
  auto j = ordered(w);
  // With no query the answer falls back to WLTP, petrol, the eight years from 2020 and seven fixed
  // consumptions.
  EXPECT_EQ(j["cycle"], "wltp");
  EXPECT_EQ(j["fuel"], "petrol");
  EXPECT_EQ(j["years"], nlohmann::ordered_json({2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027}));
  ASSERT_EQ(j["rows"].size(), 7u);
  std::vector<double> cons;
  for (const auto& row : j["rows"]) {
    cons.push_back(row["consumption"]);
    EXPECT_EQ(row["classes"].size(), 8u);
    // These members describe figures that change from year to year, which the drift of a type has
    // and a fixed consumption has not.
    EXPECT_FALSE(row.contains("cycles") || row.contains("figures") || row.contains("units") || row.contains("hedged"));
    EXPECT_TRUE(row.contains("grades_lost"));
  }
  EXPECT_EQ(cons, (std::vector<double>{4.5, 5, 6, 6.5, 7.5, 9, 10}));
  EXPECT_TRUE(j["recalibrations"].is_array() || j["recalibrations"].is_null());
  EXPECT_EQ(j["source_note"], "Quelle: ASTRA / opendata.swiss; Energieetikette-Skala: BFE");

  struct Case {
    std::string cons;
    int status;
    std::string message;
    std::vector<double> rows;
  };
  std::string v24, v25;
  for (int i = 1; i <= 25; ++i) {
    (i < 25 ? v24 : v25) += std::to_string(i) + ",";
  }
  // v24 reads "1,2,...,24," and v25 is built anew from it with "25" at the end. The comma left at
  // the end of v24 must not count as an entry, or the last check of this test would not get its 24
  // rows.
  v25 = v24 + "25";
  // The comma separates entries here, so "6,5" is two rows and not 6.5 as in /energylabel. In the
  // first case 6.999 and 7.004 fall together with 7, and the rows come back sorted. A list of
  // blanks counts as no list and gives the defaults.
  const Case cases[] = {
      {"7,%206.999,7.004,0.5", 200, "", {0.5, 7}},
      {"6,5", 200, "", {5, 6}},
      {"%20,%20,", 200, "", {4.5, 5, 6, 6.5, 7.5, 9, 10}},
      {"0", 400, "bad_consumption", {}},
      {"101", 400, "bad_consumption", {}},
      {"5,abc", 400, "bad_consumption", {}},
      {v25, 400, "too_many_rows", {}},
  };
  for (const auto& c : cases) {
    auto r = get("/energylabel/drift?cycle=NEFZ&cons=" + c.cons);
    EXPECT_EQ(r.code, c.status) << c.cons;
    auto d = json(r);
    EXPECT_EQ(d.value("message", ""), c.message) << c.cons;
    // The cycle comes back in lower case, and refused requests name cycle and fuel too.
    EXPECT_EQ(d["cycle"], "nefz");
    EXPECT_EQ(d["fuel"], "petrol");
    std::vector<double> rows;
    // A refused request may have no row list; that counts as empty.
    if (d["rows"].is_array())
      for (const auto& row : d["rows"]) rows.push_back(row["consumption"]);
    EXPECT_EQ(rows, c.rows) << c.cons;
  }
  EXPECT_EQ(json(get("/energylabel/drift?cons=" + v24))["rows"].size(), 24u);
}

TEST(EnergyDrift, SpanAndRecalibrations) {
  const std::vector<int> years{2020, 2021, 2022, 2023};
  struct Case {
    std::vector<std::string> classes;
    int64_t lost;
    std::vector<int> recal;
  };
  // The span runs from the first class to the last, passing over empty years: B to D loses 2
  // grades, and D to A loses -3, a gain. A recalibration is a loss of two grades between
  // neighbouring years, so B, B, D, D gives 2022 while B, C, D gives none. The empty year in A,
  // "", D, E hides its jump from the list, yet the span still counts 4. The gain from D to B is
  // not listed either.
  for (const auto& c : {Case{{"B", "B", "D", "D"}, 2, {2022}}, Case{{"B", "C", "D", ""}, 2, {}},
                        Case{{"", "", "", ""}, 0, {}}, Case{{"A", "", "D", "E"}, 4, {}},
                        Case{{"D", "B", "B", "A"}, -3, {}}}) {
    EXPECT_EQ(driftSpan(c.classes), c.lost);
    EXPECT_EQ(driftReanchors(years, c.classes), c.recal);
  }
  // The step from A to C falls in 2021; F has no year to go with it and is left out.
  EXPECT_EQ(driftReanchors({2020, 2021}, {"A", "C", "F"}), (std::vector<int>{2021})) << "the shorter list";
}

TEST_F(PublicEnergy, DriftByType) {
  publish();
  // A type brings its own figures, so the cycle and the consumption in this query have no effect.
  auto w = get("/energylabel/drift?tg=1PW001&cycle=nefz&cons=5");
  ASSERT_EQ(w.code, 200);
  auto j = json(w);
  EXPECT_EQ(j["cycle"], "wltp") << "NEFZ until 2019, WLTP from 2020";
  EXPECT_EQ(j["fuel"], "Benzin");
  EXPECT_EQ(j["vehicle"]["tg_code"], "1PW001");
  // The years run from 2003 to 2027, so an index is the year less 2003: 9 is 2012 and 24 is 2027.
  ASSERT_EQ(j["years"].size(), 25u);
  EXPECT_EQ(j["years"][0], 2003);
  const auto& row = j["rows"][0];
  ASSERT_EQ(row["classes"].size(), 25u);
  EXPECT_EQ(row["cycles"][0], "nefz");
  EXPECT_EQ(row["cycles"][24], "wltp");
  EXPECT_EQ(row["figures"][0], 7.1);
  EXPECT_EQ(row["figures"][24], 6.5);
  EXPECT_EQ(row["units"][24], "l/100km");
  // The row is named after its first year's figure, 7.1, and not after the 5 in the query.
  EXPECT_EQ(row["consumption"], 7.1);
  EXPECT_EQ(row["hedged"][9], true) << "2012";
  EXPECT_EQ(row["hedged"][8], false) << "2011";
  EXPECT_FALSE(j.contains("message"));

  auto gas = json(get("/energylabel/drift?tg=1CNG01"));
  EXPECT_EQ(gas["message"], "gaseous_unit");
  ASSERT_EQ(gas["rows"][0]["classes"].size(), 25u);
  // The years keep their places with empty classes, so the columns still line up; without classes
  // the span is 0 and there is no recalibration list.
  for (const auto& c : gas["rows"][0]["classes"]) EXPECT_EQ(c, "");
  EXPECT_EQ(gas["rows"][0]["grades_lost"], 0);
  EXPECT_EQ(gas["cycle"], "");
  EXPECT_TRUE(gas["recalibrations"].is_null());

  auto missing = get("/energylabel/drift?tg=9ZZ999&cycle=nefz");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(json(missing)["message"], "not_found");
  // The cycle asked for is not echoed when the type is unknown.
  EXPECT_EQ(json(missing)["cycle"], "");
}

}  // namespace
}  // namespace movantra::features::publicapi
