/*
 * Checks the car reports at three levels. The model tests fill a car analysis by hand or read it
 * from a test database, pass it to the report builders and compare the finished texts, cost rows
 * and curve points. The PDF tests render such models and read the words back with their positions
 * in millimetres, so layout is tested on the page itself. The download tests call the HTTP handler
 * through a fixture whose profile, clock, scan and page renderer are replaced by lambdas. Builders
 * and handler get the same fixed day as now, which keeps printed dates and the curve's end stable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "features/ledger/fixture.hpp"
#include "features/reports/report.hpp"
#include "features/reports/readback.hpp"
#include "i18n/i18n.hpp"
#include "image/image.hpp"
#include "model/civil.hpp"

namespace movantra::features::reports {
namespace {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using ledger::testing::Recorder;
using namespace readback;

// The localizer is built on the first call and lives until the program ends, so the returned
// reference can be used freely by the tests that share it.
const i18n::Localizer& de() {
  static const i18n::Localizer loc("de");
  return loc;
}
model::Time day(int y, int m, int d) { return model::dateOf(y, m, d); }
const model::Time kNow = day(2025, 6, 1);

std::string repeat(char c, size_t n) { return std::string(n, c); }

// ---- the model --------------------------------------------------------------

TEST(ReportModel, TextsAndServiceRows) {
  model::CarAnalysis a;
  a.Car.Make = "Alba";
  a.Car.Model = "Nova GT";
  a.Car.ModelYear = 2015;
  a.Car.NewPrice = 30000;
  a.Car.Drivetrain = "lpg";
  a.YearsHeld = 0.09;
  model::ServiceVisit v38, v39, none;
  v38.Date = v39.Date = none.Date = day(2020, 3, 4);
  v38.Title = repeat('a', 38);
  // The two titles straddle the length limit: 38 characters stay whole, while 39 are cut to 37
  // plus an ellipsis, which makes 38 again.
  v39.Title = repeat('b', 39);
  v39.Km = 12345;
  v39.HasKm = true;
  // Expected back as "Garage " with 16 x and an ellipsis: 7 + 16 + 1 = 24 characters, so the
  // vendor column has a shorter limit than the title.
  v39.Vendor = "Garage " + repeat('x', 20);  // 27 characters
  // The third visit has neither title nor mileage. Its type must become a dash, while its mileage
  // cell stays blank instead of showing 0.
  a.ServiceVisits = {v38, v39, none};

  auto m = buildMaintenanceReport(de(), a, kNow);
  EXPECT_EQ(m.Brand, "MOVANTRA");
  EXPECT_EQ(m.CarName, "Alba Nova GT \u00b7 2015");
  EXPECT_EQ(m.PerKmUnit, "CHF/km");
  EXPECT_EQ(m.TotalLine, "CHF 0");  // 0.09 years and no km: no holding note
  EXPECT_TRUE(m.Costs.empty());     // nothing spent: no rows, the total alone
  EXPECT_EQ(m.TotalValue, "CHF 0  \u00b7  0.00 CHF/km");
  EXPECT_EQ(m.Generated, de().T("report.generated") + " 01.06.2025");
  EXPECT_EQ(m.Footer, "MOVANTRA \u00b7 " + m.Generated);
  ASSERT_EQ(m.Data.size(), 1u);
  EXPECT_EQ(m.Data[0].Value, "lpg");
  ASSERT_EQ(m.Services.size(), 3u);
  EXPECT_EQ(m.Services[0].Type, repeat('a', 38));
  EXPECT_EQ(m.Services[1].Type, repeat('b', 37) + "\u2026");
  EXPECT_EQ(m.Services[1].Km, "12'345");
  EXPECT_EQ(m.Services[1].Vendor, ("Garage " + repeat('x', 16)) + "\u2026");
  EXPECT_EQ(m.Services[2].Type, "\u2013");
  EXPECT_EQ(m.Services[2].Km, "");
  EXPECT_FALSE(m.Appraisal);

  // The model year alone starts the curve on 1 January.
  ASSERT_TRUE(m.Curve);
  EXPECT_EQ(reportCurveStart(a), day(2015, 1, 1));
  EXPECT_EQ(m.Curve->StartLabel, "2015");
  EXPECT_EQ(m.Curve->EndLabel, "2025");
  // 41 points are both ends of 40 equal steps between the start of the curve and now.
  EXPECT_EQ(m.Curve->Points.size(), 41u);
}

// "CHF 1'716  ·  0.08 CHF/km" as its amount and per-km figure.
std::pair<double, double> costFigures(const std::string& value) {
  // A value in another form adds a failure and gives back NAN twice. Comparisons with NAN are
  // false, so the caller's checks fail as well instead of passing on a made-up number.
  std::smatch m;
  // The middle dot is matched as its two UTF-8 bytes, because std::regex works on single chars
  // here. Two spaces stand on both sides of it, as in the printed value.
  static const std::regex form(R"(^CHF (-?[0-9']+)  \xC2\xB7  (-?[0-9]+\.[0-9]{2}) CHF/km$)");
  if (!std::regex_match(value, m, form)) {
    ADD_FAILURE() << "not a cost value: " << value;
    return {NAN, NAN};
  }
  std::string amount = m[1];
  // std::stod stops at the first character that is not part of a number, so "1'716" would be read
  // as 1 if the separators stayed in.
  std::erase(amount, '\'');
  return {std::stod(amount), std::stod(m[2])};
}

// Runs real analyses from the database through both builders and checks that the printed rows, the
// total and the per-km figure agree with each other. The expected amounts follow from the entries
// inserted below.
TEST(ReportModel, CostRowsOfTheReadSidesAnalysisAddUpToTheTotal) {
  DB g;
  // Bought 24'500 at 31'000 km and estimated at 17'000 after 21'340 km; one
  // that gained value; one sold; one without an estimate.
  g.must("INSERT INTO cars (id, name, make, model, owner_profile_id, current_km, estimated_sell_price) VALUES "
         "('kept', 'Kept', 'Alba', 'Kept', 'anna', 52340, 17000), "
         "('gain', 'Gain', 'Alba', 'Gain', 'anna', 90000, 30000), "
         "('sold', 'Sold', 'Alba', 'Sold', 'anna', NULL, NULL), "
         "('bare', 'Bare', 'Alba', 'Bare', 'anna', 15000, NULL)");
  // Loss of value is 24500 - 17000 = 7500. The two workshop entries make 1000 + 715.5 = 1715.5,
  // printed as 1'716.
  g.entry("k1", "kept", "2024-06-10", "buy", 24500, 31000);
  g.entry("k2", "kept", "2024-11-02", "werkstatt", 1000, 38000);
  g.entry("k3", "kept", "2025-05-20", "werkstatt", 715.5, 45000);
  g.entry("k4", "kept", "2025-06-01", "fuel", 80, 45500);
  // One yearly and one monthly charge, which share a single row for tax and insurance. Its amount
  // is not compared with a fixed text, only included in the sum.
  g.must("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
         "('c1', 'kept', 'insurance', 900, 'year', '2024-06-10'), ('c2', 'kept', 'tax', 30, 'month', '2024-06-10')");
  // The estimate of 30000 lies above the purchase price of 10000, so no row for loss of value may
  // appear.
  g.entry("g1", "gain", "2015-03-01", "buy", 10000, 60000);
  g.entry("g2", "gain", "2020-03-01", "werkstatt", 2000, 75000);
  g.entry("g3", "gain", "2021-03-01", "upgrade", 1200, 80000);
  // The sale price takes the place of an estimate: 20000 - 15000 = 5000 lost. current_km is NULL,
  // so the distance has to come from the odometer readings of the entries.
  g.entry("s1", "sold", "2019-01-10", "buy", 20000, 10000);
  g.entry("s2", "sold", "2020-01-10", "tires", 500, 20000);
  g.entry("s3", "sold", "2020-06-10", "upgrade", 800, 25000);
  g.entry("s4", "sold", "2021-01-10", "sell", 15000, 40000);
  // With neither a sale nor an estimate the whole purchase price of 8000 counts as loss of value.
  g.entry("b1", "bare", "2023-01-10", "buy", 8000, 5000);
  g.entry("b2", "bare", "2024-01-10", "cleaning", 120, 9000);

  struct Case {
    // The rows are listed in the order in which the report must print them. An energy row is
    // expected for the cars without a fuel entry too, but its amount is left open.
    std::string car;
    std::vector<std::pair<std::string, std::string>> rows;  // label, amount as printed; "" = not checked
    bool gained;
  } cases[] = {
      {"kept", {{"Wertverlust", "7'500"}, {"Unterhalt", "1'716"}, {"Steuer und Versicherung", ""}, {"Energie", ""}},
       false},
      {"gain", {{"Unterhalt", "2'000"}, {"Investitionen", "1'200"}, {"Energie", ""}}, true},
      {"sold", {{"Wertverlust", "5'000"}, {"Unterhalt", "500"}, {"Investitionen", "800"}, {"Energie", ""}}, false},
      {"bare", {{"Wertverlust", "8'000"}, {"Unterhalt", "120"}, {"Energie", ""}}, false},
  };
  ledger::Queries q(*g.writer);
  for (const auto& c : cases) {
    std::optional<model::CarAnalysis> a;
    // The lambda can only return success or an error, so the analysis is moved out through the
    // captured optional and outlives the transaction.
    ASSERT_TRUE(q.readTx([&](ledger::Queries& tx) -> Result<void> {
      auto got = MOVANTRA_TRY(tx.GetCarWithAnalysis(c.car));
      a = std::move(got);
      return {};
    }));
    ASSERT_TRUE(a && a->KmDriven > 0) << c.car;
    // Both reports must show the same costs, so each one goes through the same checks. The list in
    // braces keeps the two models alive for the whole loop.
    for (const auto& m : {buildMaintenanceReport(de(), *a, kNow), buildAppraisalDossier(de(), *a, kNow)}) {
      std::string printed;
      for (const auto& r : m.Costs) printed += r.Label + ": " + r.Value + "\n";
      // This has to stop the test on a mismatch, because the loop below indexes c.rows with
      // positions of m.Costs.
      ASSERT_EQ(m.Costs.size(), c.rows.size()) << c.car << "\n" << printed;
      double sum = 0;
      for (size_t i = 0; i < m.Costs.size(); ++i) {
        EXPECT_EQ(m.Costs[i].Label, c.rows[i].first) << c.car;
        auto [amount, perKm] = costFigures(m.Costs[i].Value);
        if (!c.rows[i].second.empty()) {
          // The space after the amount closes the comparison; without it an expected "500" would
          // also accept "500'000".
          EXPECT_TRUE(m.Costs[i].Value.starts_with("CHF " + c.rows[i].second + " "))
              << c.car << ": " << m.Costs[i].Value;
        }
        // A row that would print as CHF 0 must not be in the list at all.
        EXPECT_GE(amount, 1) << c.car << ": " << m.Costs[i].Value;
        EXPECT_GE(perKm, 0) << c.car << ": " << m.Costs[i].Value;
        sum += amount;
      }
      auto [total, totalPerKm] = costFigures(m.TotalValue);
      // Rows and total are printed as whole amounts, each rounded by itself, so their sum may miss
      // the total by a little; up to 1 is accepted.
      EXPECT_NEAR(sum, total, 1) << c.car;
      // Cutting TotalValue at its first double space leaves the amount, such as "CHF 1'716". In
      // TotalLine a dot with single spaces must follow it, since these cars have a holding note.
      EXPECT_TRUE(m.TotalLine.starts_with(m.TotalValue.substr(0, m.TotalValue.find("  ")) + " \u00b7 ")) << m.TotalLine;
      EXPECT_EQ(m.PerKm, fmt::format("{:.2f}", totalPerKm)) << c.car;
      // Rounding to two decimals shifts the figure by up to 0.005. The rounded total adds very
      // little over these distances, for example 0.5 / 21340 = 0.00002, so 0.006 covers both.
      EXPECT_NEAR(totalPerKm, total / double(a->KmDriven), 0.006) << c.car;
      // Without a gain in value the total is the analysis's all-in cost.
      if (!c.gained) {
        EXPECT_NEAR(totalPerKm, a->TotalPerKm, 0.005) << c.car;
      } else {
        // The report does not set the gain of 20000 against the other costs, so its per-km figure
        // must be higher than that of the analysis.
        EXPECT_GT(totalPerKm, a->TotalPerKm) << c.car;
      }
    }
  }
}

TEST(ReportModel, VehicleDataRowsAndLanguages) {
  model::CarAnalysis a;
  auto empty = buildMaintenanceReport(de(), a, kNow);
  EXPECT_TRUE(empty.Data.empty());
  EXPECT_FALSE(empty.Curve);  // no date at all
  a.Car.VIN = "";
  EXPECT_TRUE(buildMaintenanceReport(de(), a, kNow).Data.empty());
  a.Car.VIN = "WVWZZZ1KZ";
  a.Car.LicensePlate = "ZH 1";
  a.Car.FirstRegistration = day(2019, 5, 2);
  a.Car.CurrentKm = 45678;
  a.Car.Drivetrain = "elektro";
  a.Car.PowerKw = 110.4;
  a.Car.Currency = "EUR";
  i18n::Localizer en("en");
  auto m = buildMaintenanceReport(en, a, kNow);
  // The rows are VIN, licence plate, first registration, mileage, drivetrain and power, in this
  // order. The currency adds no row and shows up only in the per-km unit.
  ASSERT_EQ(m.Data.size(), 6u);
  EXPECT_EQ(m.Data[2].Value, "2019-05-02");
  EXPECT_EQ(m.Data[3].Value, "45,678 km");
  EXPECT_EQ(m.Data[4].Value, en.T("drivetrain.elektro"));
  // Power is rounded to whole kilowatts: 110.4 becomes 110.
  EXPECT_EQ(m.Data[5].Value, "110 kW");
  EXPECT_EQ(m.PerKmUnit, "EUR/km");
  // A first registration in the future draws no curve.
  a.Car.FirstRegistration = day(2030, 1, 1);
  EXPECT_FALSE(buildMaintenanceReport(en, a, kNow).Curve);
  // Every text the model takes from the catalogues is there in each language.
  for (const char* lang : {"de", "fr", "it", "en"}) {
    i18n::Localizer loc(lang);
    auto d = buildAppraisalDossier(loc, a, kNow);
    // A text that still contains "report." is taken as a catalogue key without a translation. The
    // list holds pointers into d, which lives until the end of the loop body.
    for (const std::string* s : {&d.Title, &d.DataLabel, &d.CostLabel, &d.ServiceLabel, &d.NoServices,
                                 &d.TotalLabel, &d.ServiceHeader.Vendor, &d.Appraisal->Disclaimer,
                                 &d.Appraisal->ValEmpty, &d.Appraisal->Provenance, &d.Generated})
      EXPECT_EQ(s->find("report."), std::string::npos) << lang << ": " << *s;
  }
}

TEST(ReportModel, AppraisalSection) {
  model::CarAnalysis a;
  a.Car.ModelYear = 2018;
  auto val = [](int y, double v, std::string src) {
    model::Valuation x;
    x.Date = model::dateOf(y, 1, 1);
    x.Value = v;
    x.Source = std::move(src);
    return x;
  };
  // Stored by date: 2021, 2022, 2023.
  a.Valuations = {val(2021, 20000, "insurance"), val(2022, 18000, ""), val(2023, 16000, "gossip")};
  model::ValueImpairment imp;
  imp.OccurredOn = day(2022, 7, 1);
  imp.Kind = "hail";
  imp.Severity = "";
  imp.Repaired = true;
  a.ValueImpairments = {imp};
  a.SellEstimate.HasValue = true;
  a.SellEstimate.Value = 15500;
  a.SellEstimate.MileageApplied = true;
  // Adjustments are stored as signed fractions and printed as whole percentages with their sign:
  // 0.04 becomes +4% and -0.12 becomes -12%.
  a.SellEstimate.MileageAdjPct = 0.04;
  a.SellEstimate.ImpairmentApplied = true;
  a.SellEstimate.ImpairmentPct = -0.12;
  auto d = buildAppraisalDossier(de(), a, kNow);
  EXPECT_EQ(d.Title, de().T("report.appraisal.title"));
  EXPECT_TRUE(d.TGPages.empty());
  ASSERT_TRUE(d.Appraisal);
  const auto& ap = *d.Appraisal;
  EXPECT_EQ(ap.Residual, "CHF 15'500");
  EXPECT_EQ(ap.ResidualHedge,
            de().T("report.hedge.mileage") + " +4% \u00b7 " + de().T("report.hedge.impairment") + " -12%");
  ASSERT_EQ(ap.Valuations.size(), 3u);
  // The dossier lists the newest valuation first, the reverse of the stored order.
  EXPECT_EQ(ap.Valuations[0].Label, "01.01.2023");
  EXPECT_EQ(ap.Valuations[0].Value, "CHF 16'000 \u00b7 gossip");
  EXPECT_EQ(ap.Valuations[1].Value, "CHF 18'000");
  EXPECT_EQ(ap.Valuations[2].Value, "CHF 20'000 \u00b7 " + de().T("valuation.source.insurance"));
  ASSERT_EQ(ap.Impairments.size(), 1u);
  EXPECT_EQ(ap.Impairments[0].Value, de().T("impairment.kind.hail") + " \u00b7 " + de().T("report.repaired"));
  EXPECT_EQ(ap.Provenance, de().T("report.provenance_none"));

  // The mileage and impairment flags are still set here, so this shows that a manual estimate
  // replaces both notes. The lambda returns each key as its text, which makes the result
  // independent of the language.
  a.SellEstimate.IsManual = true;
  EXPECT_EQ(reportResidualHedge([](std::string_view k) { return std::string(k); }, a.SellEstimate),
            "report.hedge.manual");
  // HasValue decides, not the number: Value is still 15500, yet a dash is printed.
  a.SellEstimate.HasValue = false;
  EXPECT_EQ(buildAppraisalDossier(de(), a, kNow).Appraisal->Residual, "\u2013");

  model::BookletAudit audit;
  audit.Count = 3;
  audit.FirstDate = day(2019, 1, 2);
  audit.LastDate = day(2024, 3, 4);
  audit.Complete = true;
  EXPECT_EQ(reportProvenance(de(), audit), "3 Einträge · lückenlos · 02.01.2019–04.03.2024");
  audit.Complete = false;
  // Only the number of gaps reaches the text, so default-constructed elements are enough.
  audit.Gaps.resize(2);
  EXPECT_EQ(reportProvenance(de(), audit), "3 Einträge · 2 Lücken · 02.01.2019–04.03.2024");
}

TEST(ReportModel, CurveFollowsValuationsAndDepreciation) {
  model::CarAnalysis a;
  a.Car.FirstRegistration = day(2015, 1, 1);
  a.Car.NewPrice = 50000;
  a.Car.ModelYear = 2015;
  a.BuyPrice = 40000;
  a.DepreciationParams = model::DepreciationParams{};
  model::Valuation v;
  // The ten years are 3653 days, so one step is about 91.3 days. The valuation falls on day 1866,
  // about step 20.4, which makes point 21 the first one to show 30000.
  v.Date = day(2020, 2, 10);  // between two of the 41 points
  v.Value = 30000;
  a.Valuations = {v};
  const model::Time now = day(2025, 1, 1);
  auto c = buildReportCurve(de(), a, now);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Points.size(), 41u);
  const auto span = now - *a.Car.FirstRegistration;
  double max = 0;
  std::vector<double> values;
  for (int i = 0; i <= 40; ++i) {
    // Repeats the time of point i as start + span * i / 40. The tick count is read as
    // microseconds, so this holds only while model::Time counts in microseconds.
    model::Time t = *a.Car.FirstRegistration +
                    std::chrono::duration_cast<model::Time::duration>(
                        std::chrono::duration<double, std::micro>(double(span.count()) * i / 40));
    // From its date on, the valuation replaces the computed value. Before that the depreciation
    // formula applies, limited to the price paid, because a car bought for 40000 should not start
    // at its new price of 50000.
    double value = t >= v.Date ? 30000 : std::min(model::DegressiveResidualAt(a.Car, t, a.DepreciationParams), 40000.0);
    values.push_back(value);
    max = std::max(max, value);
  }
  // Heights are fractions of the highest point. With a maximum of 40000 the last point, worth
  // 30000, lies at 0.75.
  for (int i = 0; i <= 40; ++i) EXPECT_DOUBLE_EQ(c->Points[i].Y, values[i] / max) << i;
  EXPECT_DOUBLE_EQ(c->Points[0].X, 0);
  EXPECT_NEAR(c->CurrentX, 1, 1e-12);
  EXPECT_EQ(c->CurrentLabel, "CHF 30'000");
  EXPECT_DOUBLE_EQ(c->Points[0].Y, 1);  // capped at the buy price, the highest value
  // The owner's own estimate is today's point, the residual the dossier
  // prints; a computed one leaves the curve as it is, and so does a sale.
  model::CarAnalysis own = a;
  own.Valuations.clear();
  own.SellEstimate = {.Value = 17000, .Source = "manual", .IsManual = true, .HasValue = true};
  auto ownCurve = buildReportCurve(de(), own, now);
  ASSERT_TRUE(ownCurve);
  EXPECT_EQ(ownCurve->CurrentLabel, "CHF 17'000");
  EXPECT_EQ(buildAppraisalDossier(de(), own, now).Appraisal->Residual, "CHF 17'000");
  // The maximum is still the buy price of 40000, so the manual 17000 lies at 0.425.
  EXPECT_NEAR(ownCurve->CurrentY, 17000 / 40000.0, 1e-12);
  model::CarAnalysis computed = own;
  computed.SellEstimate.IsManual = false;
  computed.SellEstimate.Source = "degressive";
  auto computedCurve = buildReportCurve(de(), computed, now);
  ASSERT_TRUE(computedCurve);
  EXPECT_NE(computedCurve->CurrentLabel, "CHF 17'000");
  // Stops before point 40, the only one that the manual estimate may move.
  for (int i = 0; i < 40; ++i) EXPECT_DOUBLE_EQ(ownCurve->Points[i].Y, computedCurve->Points[i].Y) << i;
  model::CarAnalysis sold = own;
  sold.IsSold = true;
  EXPECT_NE(buildReportCurve(de(), sold, now)->CurrentLabel, "CHF 17'000");

  // Nothing above 0: no curve.
  model::CarAnalysis zero;
  // Without any price each value is 0, and there would be no maximum to divide the heights by.
  zero.Car.ModelYear = 2015;
  EXPECT_FALSE(buildReportCurve(de(), zero, now));
}

// Spaces become underscores, both kinds of slash become a dash, quotes are dropped and letters
// outside ASCII are kept. If make and model are blank, a fixed word is used so that the name is
// not empty.
TEST(ReportFileSlug, Names) {
  for (auto [make, model, slug] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"VW", "Golf GTI", "VW_Golf_GTI"},
           {"", "", "Fahrzeug"},
           {"  ", " ", "Fahrzeug"},
           {"X", "A/B \"C\"", "X_A-B_C"},
           {"Škoda", "Octavia\\RS", "Škoda_Octavia-RS"}})
    EXPECT_EQ(reportFileSlug(make, model), slug) << make << " " << model;
}

// ---- the PDF ----------------------------------------------------------------

ReportImage testJPEG(int w, int h) {
  std::vector<unsigned char> px(size_t(w) * h * 4, 0xff);  // opaque
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = 0x60;  // blue, green: a reddish grey
  // The last argument is the length of one row in bytes: four bytes per pixel and no padding.
  auto img = image::imageFromBGRA(px.data(), w, h, w * 4);
  auto jpeg = image::encodeJPEG(*img, 80);
  return {*jpeg, w, h};
}

// Builds a maintenance report with a chosen number of service rows. The count controls how many
// pages the PDF gets, while the other car data stays the same.
ReportModel sampleModel(int services) {
  model::CarAnalysis a;
  a.Car.Make = "Alba";
  a.Car.Model = "Nova GT";
  a.Car.VIN = "VIN1";
  a.Car.LicensePlate = "ZH 1";
  a.Car.CurrentKm = 1000;
  a.Car.Drivetrain = "diesel";
  a.Car.PowerKw = 100;
  a.Car.FirstRegistration = day(2016, 1, 1);
  a.Car.NewPrice = 40000;
  a.Car.ModelYear = 2016;
  a.TotalCost = 1000;
  a.TotalPerKm = 1;
  for (int i = 0; i < services; ++i) {
    model::ServiceVisit v;
    v.Date = day(2017, 1, 1) + std::chrono::days(i);
    // The numbered titles are single words without spaces, so a test can look up one exact row in
    // the words read back.
    v.Title = fmt::format("Service{}", i);
    v.Vendor = "Garage";
    a.ServiceVisits.push_back(v);
  }
  return buildMaintenanceReport(de(), a, kNow);
}

TEST(ReportPDF, LayoutAcrossPages) {
  movantra::testing::TempDir dir;
  // A table that runs over three pages repeats its header and numbers every page.
  auto pdf = renderReportPDF(sampleModel(75));
  ASSERT_TRUE(pdf) << pdf.error().message;
  auto pages = pdfWords(*pdf, dir);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t p = 0; p < pages.size(); ++p) {
    // The column heading must occur once on each page; on pages two and three it can only come
    // from a repeated table header.
    EXPECT_EQ(countWords(pages[p], "BETRIEB"), 1) << "page " << p + 1;
    // A plain "1", "2" or "3" could also stand elsewhere, so only a match below 276 mm, in the
    // footer area, counts as the page number.
    const PdfWord* no = nullptr;
    for (const auto& w : pages[p])
      if (w.text == std::to_string(p + 1) && w.yMin > 276) no = &w;
    ASSERT_TRUE(no) << "page number " << p + 1;
    EXPECT_GT(no->xMax, 185);
    EXPECT_EQ(countWords(pages[p], "MOVANTRA"), p == 0 ? 2 : 1);  // brand and footer
  }
  EXPECT_EQ(countWords(pages[2], "Service74"), 1);
  // Without a photo the title starts at 30 and the date stands top right.
  const PdfWord* title = findWord(pages[0], "Wartungs-");
  ASSERT_TRUE(title);
  EXPECT_NEAR(title->yMin, 30, 2.5);
  EXPECT_NEAR(title->xMin, 20, 1);
  // The same date is printed in the footer as well, so only a match in the top 30 mm proves that
  // it stands in the header.
  const PdfWord* date = nullptr;
  for (const auto& w : pages[0])
    if (w.text == "01.06.2025" && w.yMin < 30) date = &w;
  ASSERT_TRUE(date);
  EXPECT_GT(date->xMax, 185);

  // With a photo the title starts at 52 and the date is only in the footer.
  auto m = sampleModel(0);
  m.Photo = testJPEG(400, 300);
  pdf = renderReportPDF(m);
  ASSERT_TRUE(pdf);
  pages = pdfWords(*pdf, dir);
  ASSERT_EQ(pages.size(), 1u);
  title = findWord(pages[0], "Wartungs-");
  ASSERT_TRUE(title);
  EXPECT_NEAR(title->yMin, 52, 2.5);
  EXPECT_EQ(countWords(pages[0], "01.06.2025"), 1);
  EXPECT_NE(pdf->find("/DCTDecode"), std::string::npos);  // the JPEG itself is embedded

  // A rendering of the first page to look at, kept with the build.
  std::ofstream(dir.file("p.pdf"), std::ios::binary) << *pdf;
  // Each temporary stream is closed at the end of its own statement, so the file for pdftoppm is
  // completely written before the command runs.
  std::ofstream(std::string(MOVANTRA_REPORT_ARTEFACT_DIR) + "/report.pdf", std::ios::binary) << *pdf;
  // With -singlefile the output gets no page number in its name, so the picture has the same file
  // name, report-page1.png, after each run.
  std::string cmd = fmt::format("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '{}' '{}/report-page1' 2>/dev/null",
                                dir.file("p.pdf"), MOVANTRA_REPORT_ARTEFACT_DIR);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ReportPDF, AppraisalAndTypeApprovalPages) {
  movantra::testing::TempDir dir;
  model::CarAnalysis a;
  a.Car.Make = "Alba";
  a.Car.ModelYear = 2000;
  auto m = buildAppraisalDossier(de(), a, kNow);
  m.TGLabel = "Original";
  for (int i = 0; i < 4; ++i) m.TGPages.push_back(testJPEG(300, 420));
  auto pdf = renderReportPDF(m);
  ASSERT_TRUE(pdf);
  auto pages = pdfWords(*pdf, dir);
  // One page for the dossier itself and one for each of the four scanned pages.
  ASSERT_EQ(pages.size(), 5u);
  // No valuations: the empty text under the heading.
  EXPECT_GE(countWords(pages[0], "Bewertungen"), 1);
  for (size_t p = 1; p < 5; ++p) {
    EXPECT_EQ(countWords(pages[p], "ORIGINAL"), 1);
    EXPECT_EQ(countWords(pages[p], "ASTRA"), 1);
  }
  // A font error comes back unchanged and nothing is drawn.
  auto broken = renderReportPDF(m, [] () -> Result<void> { return fail("load card fonts: broken face"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "load card fonts: broken face");
}

// ---- the download -----------------------------------------------------------

std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A handler with one car that belongs to anna and is shared with ben as a viewer; cleo has no
// access. The lambdas capture this and read the members at call time, so a test can change scan,
// scanPages or failingPage between requests, but the object must stay where it was built.
struct Download {
  Download() {
    g.must("INSERT INTO cars (id, name, make, model, owner_profile_id, model_year) VALUES "
           "('C1', 'Nova', 'Alba', 'Nova GT', 'anna', 1990)");
    g.share("C1", "ben", "viewer");
    h.db = g.writer;
    h.profileOf = profileHeader;
    h.clock = [] { return kNow; };
    h.originalPDF = [this](const http::Request&, const model::CarAnalysis&) { return scan; };
    h.pageCount = [this](std::string_view) -> Result<int> { return scanPages; };
    // Gives blank pages of 200 by 280 pixels. Page indexes start at 0, so the initial failingPage
    // of -1 matches none of them.
    h.renderPage = [this](std::string_view, int i) -> Result<image::Image> {
      if (i == failingPage) return fail("render page {}: broken", i);
      std::vector<unsigned char> px(200 * 280 * 4, 0xff);
      return image::imageFromBGRA(px.data(), 200, 280, 200 * 4);
    };
  }
  // Calls the handler directly, without a router, and therefore fills in the path parameters that
  // it reads.
  Recorder get(const std::string& kind, const std::string& profile = "anna", const std::string& car = "C1") {
    http::Request req;
    req.method = "GET";
    req.pathParams = {{"id", car}, {"kind", kind}};
    req.headers.set("X-Test-Profile", profile);
    Recorder w;
    h.DownloadCarReport(req, w);
    return w;
  }
  // pdfinfo prints to standard output by itself, so the extra "-" is turned off. If no page line
  // is found the result is -1, which no real count can equal.
  int pageCount(const std::string& pdf) {
    std::string info = runTool("pdfinfo", pdf, tmp.file("d.pdf"), false);
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
  }

  // Declared before the handler that uses its writer: members are destroyed in reverse order, so
  // the handler goes first.
  DB g;
  ReportHandlers h;
  std::optional<std::string> scan;
  int scanPages = 0;
  int failingPage = -1;
  movantra::testing::TempDir tmp;
};

// Kinds are accepted with or without the .pdf ending and are case-sensitive. Cleo gets "not found"
// even for an unknown kind, which shows that access is decided before the kind is looked at.
TEST(ReportDownload, AnswersByRoleAndKind) {
  Download d;
  struct Case {
    std::string kind, profile;
    int status;
    std::string body, disposition;
  } cases[] = {
      {"maintenance.pdf", "anna", 200, "", "attachment; filename=\"Report_Alba_Nova_GT.pdf\""},
      {"maintenance", "anna", 200, "", "attachment; filename=\"Report_Alba_Nova_GT.pdf\""},
      {"appraisal.pdf", "ben", 200, "", "attachment; filename=\"Dossier_Alba_Nova_GT.pdf\""},
      {"maintenance", "ben", 200, "", "attachment; filename=\"Report_Alba_Nova_GT.pdf\""},
      {"Maintenance", "anna", 404, "unknown report kind\n", ""},
      {".pdf", "anna", 404, "unknown report kind\n", ""},
      {"maintenance", "cleo", 404, "not found\n", ""},
      {"Maintenance", "cleo", 404, "not found\n", ""},
  };
  for (const auto& c : cases) {
    auto w = d.get(c.kind, c.profile);
    EXPECT_EQ(w.status(), c.status) << c.kind << " " << c.profile;
    if (c.status == 200) {
      EXPECT_EQ(w.headers.get("Content-Type"), "application/pdf");
      EXPECT_EQ(w.headers.get("Content-Disposition"), c.disposition);
      EXPECT_TRUE(w.body.starts_with("%PDF-"));
    } else {
      EXPECT_EQ(w.body, c.body) << c.kind << " " << c.profile;
    }
  }
  EXPECT_EQ(d.get("maintenance", "anna", "nope").status(), 404);
}

TEST(ReportDownload, NamesFromTheUsersTextStaySafe) {
  Download d;
  // char(13) and char(10) put a real line break into the model name. Copied unchanged into the
  // header, it would start a second header line.
  d.g.must("UPDATE cars SET make = 'Bär', model = 'A/B \"x\"' || char(13) || char(10) || 'Set-Cookie: y' WHERE id = 'C1'");
  auto w = d.get("maintenance");
  ASSERT_EQ(w.status(), 200);
  std::string cd = w.headers.get("Content-Disposition");
  EXPECT_EQ(cd.find_first_of("\r\n"), std::string::npos) << cd;
  // The plain file name is limited to ASCII, so ä is written as ae. The filename* form below keeps
  // the letter as its percent-encoded UTF-8 bytes, C3 A4.
  EXPECT_TRUE(cd.starts_with("attachment; filename=\"Report_Baer_A-B_x")) << cd;
  EXPECT_NE(cd.find("filename*=UTF-8''Report_B%C3%A4r_"), std::string::npos) << cd;
}

TEST(ReportDownload, TypeApprovalPagesAndFailures) {
  Download d;
  LogCapture logs;
  auto base = d.pageCount(d.get("appraisal").body);
  d.scan = std::string("%PDF-1.4 scan");
  // More pages than the dossier takes: of the seven only four may be added.
  d.scanPages = 7;
  EXPECT_EQ(d.pageCount(d.get("appraisal").body), base + 4);
  EXPECT_EQ(d.pageCount(d.get("maintenance").body), base);  // never in the maintenance report
  // The page with index 1 is left out and logged, the other three are kept. No later page of the
  // scan moves up to fill the place, otherwise the count would still be base + 4.
  d.failingPage = 1;
  EXPECT_EQ(d.pageCount(d.get("appraisal").body), base + 3);
  EXPECT_EQ(logs.count("§91: originality page render failed"), 1u);

  // Unlike a broken scan page, a font error ends the whole report. The client gets only a general
  // message, and the failure is recorded in the log.
  d.h.loadFonts = [] () -> Result<void> { return fail("load card fonts: broken"); };
  auto w = d.get("appraisal");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body, "render failed\n");
  EXPECT_EQ(logs.count("§72: report render"), 1u);
}

}  // namespace
}  // namespace movantra::features::reports
