// The reference-data fills as the running program serves them: the car
// form's apply preview, the quick lookup that creates a car from one number,
// the make type-ahead, and the start-up backfill of stored cars.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "refs_fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace autofill_process_test {

using movantra::testing::Child;
using movantra::testing::programPath;
using namespace std::chrono_literals;

std::string sqlValue(const std::string& dbPath, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return "<open>";
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
      out = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "<null>";
    else if (rc == SQLITE_DONE)
      out = "<done>";
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

// The signal patches of an event-stream answer, merged.
nlohmann::json signalsOf(const std::string& body) {
  nlohmann::json all = nlohmann::json::object();
  size_t at = 0;
  while ((at = body.find("data: signals ", at)) != std::string::npos) {
    auto end = body.find('\n', at);
    all.update(nlohmann::json::parse(body.substr(at + 14, end - at - 14)));
    at = end;
  }
  return all;
}

struct Server {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string out;
  void start(const std::string& dbPath) {
    child = std::make_unique<Child>(std::vector<std::string>{programPath()},
                                    std::map<std::string, std::string>{
                                        {"PORT", "0"},
                                        {"DB_PATH", dbPath},
                                        {"OPEN_BROWSER", "false"},
                                        {"MOVANTRA_AWAIT_PID", ""},
                                        {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
    ASSERT_TRUE(child->waitForOutput("server listening", 180s)) << child->out() << child->err();
    out = child->out();
    auto at = out.find("addr=127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    port = std::stoi(out.substr(at + 15));
  }
  void stop() {
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(20s), 0);
  }
  movantra::testing::Response send(const std::string& method, const std::string& path, const std::string& body) {
    return movantra::testing::fetch(port, method, path, {{"Content-Type", "application/json"}}, body);
  }
};

TEST(AutofillProcess, ApplyPreviewLookupSuggestAndStartupBackfill) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1VC123", .model = "GOLF", .efficiency = "C", .consWltp = 6.5})
      .add({.code = "1BM1", .make = "BMW", .model = "320I", .vin = "WBA8E1106"})
      .add({.code = "1BM2", .make = "BMW", .model = "318I", .vin = "WBA8E1106"});
  tg.write();
  const std::string dbPath = tg.dir() + "/movantra.db";
  Server s;
  ASSERT_NO_FATAL_FAILURE(s.start(dbPath));

  // An empty new-car form takes the variant's figures with the petrol price.
  auto first = s.send("QUERY", "/api/cars/apply-model", R"({"type_approval":" 1vc123 ","cf_new":true,"model_year":0})");
  EXPECT_EQ(first.status, 200);
  auto p = signalsOf(first.body);
  EXPECT_EQ(p.value("type_approval", ""), "1VC123") << first.body;
  EXPECT_EQ(p.value("model_year", 0), 2015);
  EXPECT_EQ(p.value("drivetrain", ""), "benzin");
  EXPECT_DOUBLE_EQ(p.value("fuel_price_per_l", 0.0), 1.95);
  EXPECT_DOUBLE_EQ(p.value("fuel_consumption_l100km", 0.0), 6.5);
  EXPECT_EQ(p.value("displacement_ccm", 0), 1984);
  EXPECT_DOUBLE_EQ(p.value("power_kw", 0.0), 110);
  EXPECT_EQ(p.value("seats", 0), 5);
  EXPECT_FALSE(p.contains("price_per_kwh"));

  // The same pick on the form that holds the first answer: the code only.
  nlohmann::json form = p;
  form["cf_new"] = true;
  form.erase("fuel_price_per_l");
  auto again = s.send("QUERY", "/api/cars/apply-model", form.dump());
  EXPECT_EQ(signalsOf(again.body), (nlohmann::json{{"type_approval", "1VC123"}})) << again.body;
  // A number field sent as the text of its input reads the same.
  form["displacement_ccm"] = "1984";
  EXPECT_EQ(signalsOf(s.send("QUERY", "/api/cars/apply-model", form.dump()).body),
            (nlohmann::json{{"type_approval", "1VC123"}}));

  auto unknown = s.send("QUERY", "/api/cars/apply-model", R"({"type_approval":"9ZZ999","cf_new":true})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body.find("datastar-merge"), std::string::npos) << unknown.body;

  // The make list opens on two letters; the pick expression carries the make.
  auto makes = s.send("QUERY", "/api/cars/suggest-make", R"({"make":"bm "})");
  EXPECT_NE(makes.body.find("cf-make-suggest"), std::string::npos) << makes.body;
  EXPECT_NE(makes.body.find("$make=&#39;BMW&#39;"), std::string::npos) << makes.body;
  auto one = s.send("QUERY", "/api/cars/suggest-make", R"({"make":"b"})");
  EXPECT_NE(one.body.find("Keine Treffer"), std::string::npos) << one.body;
  auto models = s.send("QUERY", "/api/cars/suggest-model", R"({"make":"BMW","model":""})");
  EXPECT_NE(models.body.find("1BM1"), std::string::npos) << models.body;

  // Lookups that create nothing answer in the field.
  struct Miss {
    std::string typed, text;
  };
  for (const auto& m : {Miss{"wba8e1106ab123456", "Mehrere Treffer"}, Miss{"X", "Einzelgenehmigung"},
                        Miss{" ", "Bitte eine Typengenehmigungs-Nr."}, Miss{"9ZZ999", "keine Fahrzeugdaten"}}) {
    auto r = s.send("POST", "/api/cars/lookup", nlohmann::json{{"lookup_id", m.typed}}.dump());
    auto sig = signalsOf(r.body);
    EXPECT_NE(sig.value("_lookup_msg", "").find(m.text), std::string::npos) << m.typed << ": " << r.body;
    EXPECT_EQ(sig.value("_lookupBusy", true), false) << m.typed;
  }
  EXPECT_EQ(sqlValue(dbPath, "SELECT COUNT(*) FROM cars"), "0");

  // A found code creates one car and opens it in the car form, filled names marked.
  auto found = s.send("POST", "/api/cars/lookup", R"({"lookup_id":"1vc123"})");
  EXPECT_EQ(sqlValue(dbPath, "SELECT COUNT(*) FROM cars"), "1");
  EXPECT_EQ(sqlValue(dbPath, "SELECT make || ' ' || model || ' ' || type_approval || ' ' || drivetrain FROM cars"),
            "VW GOLF 1VC123 benzin");
  EXPECT_NE(found.body.find("car-form-modal"), std::string::npos) << found.body;
  // The filled names travel in the form's hidden scan field.
  auto at = found.body.find(R"(id="car-form-scan" value=")");
  ASSERT_NE(at, std::string::npos) << found.body;
  auto marks = found.body.substr(at, found.body.find("\">", at) - at);
  for (const char* name : {"displacement_ccm", "drivetrain", "make", "model", "type_approval"})
    EXPECT_NE(marks.find(std::string(name) + "&"), std::string::npos) << name << " in " << marks;
  EXPECT_EQ(marks.find("vin&"), std::string::npos) << "no VIN was typed";
  auto reset = signalsOf(found.body);
  EXPECT_EQ(reset.value("lookup_id", "x"), "");
  EXPECT_EQ(reset.value("_lookupBusy", true), false);
  s.stop();

  // A stored car without class and CO2 gets both at the next start.
  EXPECT_EQ(sqlValue(dbPath, "UPDATE cars SET efficiency_class = '', co2_gkm = 0"), "<done>");
  ASSERT_NO_FATAL_FAILURE(s.start(dbPath));
  EXPECT_NE(s.out.find("§106: backfilled reference tax inputs"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("cars=1"), std::string::npos) << s.out;
  EXPECT_EQ(sqlValue(dbPath, "SELECT co2_gkm FROM cars"), "150");
  EXPECT_NE(sqlValue(dbPath, "SELECT efficiency_class FROM cars"), "");
  s.stop();
}

}  // namespace
}  // namespace movantra::app
