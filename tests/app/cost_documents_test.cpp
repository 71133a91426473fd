// The printed and exported cost figures of a car through the assembled
// application: a car typed in through the commands, and the demo fleet. The
// maintenance report, the appraisal dossier, the journal CSV and the car
// page read the analysis of the read side, and all of them agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "seed/seed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace cost_documents_test {

using movantra::testing::TempDir;

// The application on a free port over the database file, seeded first when asked.
struct App {
  explicit App(bool seeded = false) {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    if (seeded) {
      auto w = db::Open(cfg.DBPath);
      EXPECT_TRUE(w.has_value());
      if (w) {
        auto s = seed::Seed(**w, false);
        EXPECT_TRUE(s.has_value()) << s.error().message;
        EXPECT_TRUE((*w)->close());
      }
    }
    auto a = setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  ~App() {
    ctx.cancel();
    server->stop();
    EXPECT_TRUE(app.close().has_value());
  }
  movantra::testing::Response call(const std::string& method, const std::string& target, const std::string& body = {},
                                   const std::string& profile = "default") {
    return movantra::testing::fetch(server->port(), method, target,
                                    {{"Host", fmt::format("127.0.0.1:{}", server->port())},
                                     {"Sec-Fetch-Site", "same-origin"},
                                     {"Content-Type", "application/json"},
                                     {"Cookie", "profile_id=" + profile}},
                                    body);
  }
  // Every car with its owner's profile.
  std::vector<std::pair<std::string, std::string>> cars() {
    std::vector<std::pair<std::string, std::string>> ids;
    auto r = *db::OpenReader(cfg.DBPath);
    {
      auto rows = r->query(
          "SELECT id, COALESCE(NULLIF(owner_profile_id, ''), 'default') FROM cars ORDER BY created_at, id");
      EXPECT_TRUE(rows.has_value());
      while (rows) {
        auto more = rows->next();
        if (!more || !*more) break;
        ids.emplace_back(rows->get<std::string>(0), rows->get<std::string>(1));
      }
    }
    (void)r->close();
    return ids;
  }

  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
};

// The cost block of a report PDF as pdftotext lays it out.
struct PrintedCosts {
  std::vector<std::pair<std::string, double>> rows;  // label, amount
  std::vector<double> rowPerKm;
  double total = NAN, totalPerKm = NAN;
  std::string headline;  // the big per-km figure
  std::string text;
};

PrintedCosts readCosts(const std::string& pdf, TempDir& dir) {
  const std::string path = dir.file("doc.pdf");
  std::ofstream(path, std::ios::binary) << pdf;
  PrintedCosts out;
  FILE* p = ::popen(("pdftotext -layout '" + path + "' - 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.text.append(buf, n);
  ::pclose(p);
  static const std::regex row(R"(^\s*(\S.*?)\s{2,}CHF (-?[0-9']+)\s+\xC2\xB7\s+(-?[0-9]+\.[0-9]{2}) CHF/km\s*$)");
  static const std::regex headline(R"(^\s*(-?[0-9]+\.[0-9]{2})\s+CHF/km\s*$)");
  std::istringstream in(out.text);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, row)) {
      std::string amount = m[2];
      std::erase(amount, '\'');
      if (m[1] == "Total inklusive allem") {
        out.total = std::stod(amount);
        out.totalPerKm = std::stod(m[3]);
      } else {
        out.rows.emplace_back(m[1], std::stod(amount));
        out.rowPerKm.push_back(std::stod(m[3]));
      }
    } else if (out.headline.empty() && std::regex_match(line, m, headline)) {
      out.headline = m[1];
    }
  }
  return out;
}

// The rows add up to the total within the rounding of the rows, none is
// CHF 0 or has a negative per-km figure, and the headline is the total's
// per-km figure.
void expectConsistent(const PrintedCosts& c, const std::string& what) {
  ASSERT_FALSE(std::isnan(c.total)) << what << "\n" << c.text;
  double sum = 0;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_GE(c.rows[i].second, 1) << what << ": " << c.rows[i].first;
    EXPECT_GE(c.rowPerKm[i], 0) << what << ": " << c.rows[i].first;
    sum += c.rows[i].second;
  }
  EXPECT_LE(std::abs(sum - c.total), 0.5 * double(c.rows.size()) + 0.01) << what << "\n" << c.text;
  EXPECT_GE(c.totalPerKm, 0) << what;
  EXPECT_EQ(c.headline, fmt::format("{:.2f}", c.totalPerKm)) << what << "\n" << c.text;
  EXPECT_EQ(c.text.find("Wertverlust CHF 0 "), std::string::npos) << what;
}

// "Label,value" records of the CSV's summary.
std::map<std::string, std::string> csvSummary(const std::string& csv) {
  std::map<std::string, std::string> out;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("=== JOURNAL")) break;
    if (auto comma = line.find(','); comma != std::string::npos) out[line.substr(0, comma)] = line.substr(comma + 1);
  }
  return out;
}

// The car page's cost headline (three decimals) and its net total row.
std::pair<double, double> carPageFigures(const std::string& html) {
  std::smatch m;
  double headline = NAN, net = NAN;
  if (std::regex_search(html, m, std::regex(R"(class="cmp-headline"><strong>([0-9]+\.[0-9]{3})</strong>)")))
    headline = std::stod(m[1]);
  static const std::regex netRow(
      R"(Netto TCO \(gesch\.\): <span class="summary-value summary-value--tco">([0-9&#;']+)</span>)");
  if (std::regex_search(html, m, netRow)) {
    std::string v = std::regex_replace(m[1].str(), std::regex("&#39;|'"), "");
    net = std::stod(v);
  }
  return {headline, net};
}

TEST(CostDocuments, ATypedCarPrintsTheSameFiguresEverywhere) {
  App a;
  // Bought for 24'500 at 31'000 km on 10.06.2024, estimated at 17'000, now at
  // 52'340 km: 21'340 km driven; tax and insurance as recurring charges.
  auto created = a.call("POST", "/api/cars",
                        R"({"tabId":"T1","make":"Alba","model":"Nova","model_year":2019,"drivetrain":"benzin",)"
                        R"("fuel_consumption_l100km":6.5,"current_km":52340,"estimated_sell_price":17000,)"
                        R"("purchase_price":24500,"purchase_km":31000,"purchase_date":"2024-06-10",)"
                        R"("insurance_per_year":1100,"tax_per_year":420})");
  ASSERT_EQ(created.status, 204) << created.body;
  auto ids = a.cars();
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0].first;
  for (auto body :
       {R"({"tabId":"T1","date":"2024-11-02","description":"Service","km":38000,"amount":1000,"art":"werkstatt"})",
        R"({"tabId":"T1","date":"2025-05-20","description":"Bremsen","km":45000,"amount":715.5,"art":"werkstatt"})",
        R"({"tabId":"T1","date":"2025-06-01","description":"Tanken","km":45500,"amount":80,"art":"fuel",)"
        R"("quantity":42,"unit":"L"})"}) {
    auto r = a.call("POST", "/api/cars/" + id + "/entries", body);
    ASSERT_EQ(r.status, 204) << body << "\n" << r.body;
  }

  auto csv = a.call("GET", "/api/cars/" + id + "/export/csv");
  ASSERT_EQ(csv.status, 200);
  auto s = csvSummary(csv.body);
  ASSERT_TRUE(s.contains("Gesamtkosten") && s.contains("Kosten pro km") && s.contains("Gefahrene Kilometer") &&
              s.contains("Besitzdauer (Tage)") && s.contains("Kosten pro Tag"))
      << csv.body;
  const double total = std::stod(s["Gesamtkosten"]), perKm = std::stod(s["Kosten pro km"]),
               perDay = std::stod(s["Kosten pro Tag"]);
  const double km = std::stod(s["Gefahrene Kilometer"]), days = std::stod(s["Besitzdauer (Tage)"]);
  EXPECT_EQ(km, 21340);
  // The total and its rates at the precision printed (four and two decimals).
  EXPECT_LE(std::abs(total / km - perKm), 0.00005 + 1e-9) << csv.body;
  EXPECT_LE(std::abs(total / days - perDay), 0.005 + 1e-9) << csv.body;
  // Energy is part of it; the gross lines above it stay as they are.
  const double fuel = std::stod(s["Treibstoffkosten (berechnet)"]);
  EXPECT_GE(fuel, 80);
  EXPECT_EQ(s["Kaufpreis"], "24500.00");
  EXPECT_EQ(s["Werkstatt Total"], "1715.50");
  EXPECT_NEAR(total, 24500 - 17000 + 1715.5 + std::stod(s["Steuer+Versicherung Total"]) + fuel, 0.011) << csv.body;

  auto page = a.call("GET", "/fahrzeug/" + id);
  ASSERT_EQ(page.status, 200);
  auto [headline, net] = carPageFigures(page.body);
  ASSERT_FALSE(std::isnan(net)) << "no net total row";
  ASSERT_FALSE(std::isnan(headline)) << "no cost headline";
  EXPECT_NEAR(net, total, 0.5);

  for (std::string kind : {"maintenance.pdf", "appraisal.pdf"}) {
    auto pdf = a.call("GET", "/api/cars/" + id + "/report/" + kind);
    ASSERT_EQ(pdf.status, 200) << kind;
    auto c = readCosts(pdf.body, a.dir);
    expectConsistent(c, kind);
    EXPECT_LE(std::abs(c.total - total), 0.5) << kind;
    EXPECT_EQ(c.headline, fmt::format("{:.2f}", perKm)) << kind;
    // The car page's headline is the same figure after its inflation adjustment.
    EXPECT_LE(std::abs(std::stod(c.headline) - headline), 0.01) << kind;
    std::vector<std::string> labels;
    for (const auto& [label, amount] : c.rows) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Wertverlust", "Unterhalt", "Steuer und Versicherung", "Energie"}))
        << kind << "\n" << c.text;
    ASSERT_EQ(c.rows.size(), 4u);
    EXPECT_EQ(c.rows[0].second, 7500) << kind;
    EXPECT_EQ(c.rows[1].second, 1716) << kind;
    if (kind == "appraisal.pdf") {
      // The value curve ends at the owner's estimate, the residual printed beside it.
      size_t n = 0;
      for (size_t at = c.text.find("CHF 17'000"); at != std::string::npos; at = c.text.find("CHF 17'000", at + 1)) ++n;
      EXPECT_GE(n, 2u) << c.text;
    }
  }
}

TEST(CostDocuments, TheDemoFleetsReportsAddUpWithoutNegativeFigures) {
  App a(true);
  auto ids = a.cars();
  ASSERT_GE(ids.size(), 10u);
  bool sawE30 = false;
  for (const auto& [id, owner] : ids) {
    for (std::string kind : {"maintenance.pdf", "appraisal.pdf"}) {
      auto pdf = a.call("GET", "/api/cars/" + id + "/report/" + kind, "", owner);
      ASSERT_EQ(pdf.status, 200) << id << " " << kind;
      auto c = readCosts(pdf.body, a.dir);
      expectConsistent(c, id + " " + kind);
    }
    auto csv = csvSummary(a.call("GET", "/api/cars/" + id + "/export/csv", "", owner).body);
    const double km = std::stod(csv["Gefahrene Kilometer"]);
    if (km > 0) {
      // The sheet prints the total to the cent, the distance to the kilometre
      // and the rate to four places: the quotient of the printed figures may
      // differ from the printed rate by what those roundings allow.
      const double perKm = std::stod(csv["Kosten pro km"]);
      const double allowed = 0.00005 + (0.005 + 0.5 * std::abs(perKm)) / km + 1e-9;
      EXPECT_LE(std::abs(std::stod(csv["Gesamtkosten"]) / km - perKm), allowed) << id;
    }
    EXPECT_GE(std::stod(csv["Kosten pro km"]), 0) << id;
    sawE30 = sawE30 || id == "e30";
  }
  EXPECT_TRUE(sawE30);
}

}  // namespace cost_documents_test
}  // namespace movantra::app
