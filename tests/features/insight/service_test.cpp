// The narrative service against a stand-in provider on loopback: which text a
// render shows, what a regeneration stores and announces.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/bus.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fake_llm.hpp"
#include "features/insight/service.hpp"
#include "features/insight/store.hpp"
#include "support.hpp"

namespace movantra::features::insight {
namespace {

using namespace std::chrono_literals;
using movantra::testing::TempDir;

// One car, held twice: as a database row, which the cached narrative refers to, and as the
// analysis in car, which tests pass to the view and listCars hands to a regeneration. Changing car
// in a test therefore reaches both paths.
struct Fixture {
  TempDir dir;
  std::shared_ptr<db::Pool> writer;
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  model::CarAnalysis car;
  std::unique_ptr<InsightService> svc;

  explicit Fixture(bool aiOn) {
    writer = *db::Open(dir.file("movantra.db"));
    must("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Car', 'M', 'X', 'default')");
    // The stored key is what switches AI on for this profile; the same value has to come back in
    // the provider's authorization header.
    if (aiOn) must("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-1')");
    car.Car.ID = "C1";
    car.Car.OwnerProfileID = "default";
    car.FixedCostsTotal = 1000;
    // listCars captures this and may run on a background task, so the fixture must stay in place
    // until stop() has returned.
    svc = std::make_unique<InsightService>(InsightDeps{
        .db = writer,
        .bus = bus,
        .listCars = [this](std::string_view) -> Result<std::vector<model::CarAnalysis>> {
          return std::vector<model::CarAnalysis>{car};
        },
        .classToday = [](const model::Car&) { return std::string(); }});
  }
  ~Fixture() {
    svc->stop();
    (void)writer->close();
  }
  // ASSERT_TRUE returns from the enclosing function, which a constructor does not allow, hence
  // this void helper. A failure ends just this call; the caller carries on.
  void must(std::string_view sql) { ASSERT_TRUE(writer->exec(sql)) << sql; }
  // A query error looks like a missing row here; the tests catch both by asserting that a row
  // exists.
  std::optional<CarInsight> row() { return getCarInsight(*writer, "C1", "de").value_or(std::nullopt); }
};

i18n::Localizer de() { return i18n::Localizer("de"); }

// The first render stores the rule-based text together with its input hash. That hash is then
// reused for a model text, which proves that a matching row is served whatever its source, even
// with AI off.
TEST(InsightService, WithAIOffTheRuleBasedTextIsStoredAndShownUnmarked) {
  Fixture f(false);
  auto v = f.svc->carInsightView(de(), f.car, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Narrative, "Grösster Kostenblock: Fixkosten (100 %).");
  EXPECT_FALSE(v->Updating);
  EXPECT_FALSE(v->AIOn);
  auto r = f.row();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Source, "heuristic");
  EXPECT_EQ(r->Model, "");

  // A model text already cached for these inputs is shown as it is.
  ASSERT_TRUE(upsertCarInsight(*f.writer, "C1", "de", model::now(),
                               {.Narrative = "Cached.", .Source = "llm", .Model = "m", .InputHash = r->InputHash}));
  EXPECT_EQ(f.svc->carInsightView(de(), f.car, 0)->Narrative, "Cached.");

  // English has no cached row, so nothing stored can fill in: without costs there are no drivers,
  // the rule-based text is empty and the view is absent.
  f.car.FixedCostsTotal = 0;
  EXPECT_FALSE(f.svc->carInsightView(i18n::Localizer("en"), f.car, 0)) << "no costs, no box";
}

// Each case runs the full path: the render shows the rule-based text at once and starts a task,
// the task asks the provider, stores a row and announces it. A failure of any kind listed still
// stores the rule-based text.
TEST(InsightService, RegenerationStoresTheModelTextOrTheRuleBasedOne) {
  // Wraps content in a chat completion reply. The content is itself JSON kept as a string, so it
  // is parsed twice, first the envelope and then the narrative. The extra pair of braces makes
  // choices an array holding one object.
  auto choice = [](const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
  };
  const std::string long450(450, 'x');
  // An empty narrative means that the row must hold the same rule-based text the first render
  // showed.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string source, narrative;
  } cases[] = {
      {"success", 200, choice(R"({"narrative":"Dein Auto ist günstig."})"), "llm", "Dein Auto ist günstig."},
      {"450 characters", 200, choice(R"({"narrative":")" + long450 + R"("})"), "llm", std::string(400, 'x')},
      {"error object", 200, R"({"error":{"message":"quota"}})", "heuristic", ""},
      {"status 500", 500, "boom", "heuristic", ""},
      {"no choices", 200, R"({"choices":[]})", "heuristic", ""},
      {"bad JSON", 200, choice("not json"), "heuristic", ""},
      {"blank narrative", 200, choice(R"({"narrative":"   "})"), "heuristic", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the fixture and so destroyed after it: the service has stopped by the time
    // the provider goes away.
    movantra::testing::FakeLLM llm;
    llm.answer("/v1/chat/completions", c.status, c.body);
    Fixture f(true);
    Context ctx = Context::WithCancel();
    // Subscribing has to come before the render, as the task may publish its event before the test
    // gets any further.
    auto events = f.bus->Subscribe(ctx, "T1");
    auto v = f.svc->carInsightView(de(), f.car, 0);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->Updating);
    EXPECT_TRUE(v->AIOn);
    EXPECT_EQ(v->Narrative, "Grösster Kostenblock: Fixkosten (100 %).");
    // The row is written in the background; reading it without waiting would race with the task.
    f.svc->waitIdle();
    auto r = f.row();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Source, c.source);
    EXPECT_EQ(r->Narrative, c.narrative.empty() ? v->Narrative : c.narrative);
    EXPECT_EQ(r->Model, c.source == "llm" ? "mistral-small-latest" : "");
    // The event is expected after failures too, since a page that was told Updating is waiting for
    // it.
    auto ev = events->popFor(2s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Type, "car.insight.updated");
    EXPECT_EQ(ev->CarID, "C1");
    // One request even after a status 500: a failed call is not retried within the task.
    ASSERT_EQ(llm.seen().size(), 1u);
    EXPECT_EQ(llm.seen()[0].authorization, "Bearer sk-1");
    // Usage counts successful narratives, so failed answers leave no counter at 1. The -1 keeps a
    // failing query from passing as the expected 0.
    auto usage = f.writer->queryValue<int64_t>(
        "SELECT count(*) FROM settings WHERE profile_id = 'default' AND key LIKE 'insight_usage_%' AND value = '1'");
    EXPECT_EQ(usage.value_or(-1), c.source == "llm" ? 1 : 0);

    // The row is younger than 5 minutes: the next render starts nothing.
    auto next = f.svc->carInsightView(de(), f.car, 0);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->Updating);
    // Waits again so that a task started by mistake would have reached the provider before the
    // requests are counted.
    f.svc->waitIdle();
    EXPECT_EQ(llm.seen().size(), 1u);
    ctx.cancel();
  }
}

// The 300 ms delay keeps the first task running while the others try to start. The second render
// still reports Updating, because a task for this car and locale is under way, but it adds no
// request.
TEST(InsightService, OneTaskPerCarAndLocaleWhileItRuns) {
  movantra::testing::FakeLLM llm;
  llm.answer("/v1/chat/completions", 200,
             nlohmann::json{{"choices", {{{"message", {{"content", R"({"narrative":"Neu."})"}}}}}}}.dump(), 300ms);
  Fixture f(true);
  EXPECT_TRUE(f.svc->carInsightView(de(), f.car, 0)->Updating);
  EXPECT_TRUE(f.svc->carInsightView(de(), f.car, 0)->Updating);
  // A direct kick is refused as well, even with a different hash: car and locale identify a
  // running task, not its inputs.
  EXPECT_FALSE(f.svc->kickInsightRegen("default", "C1", "de", "CHF", "h"));
  f.svc->waitIdle();
  EXPECT_EQ(llm.seen().size(), 1u);
  auto v = f.svc->carInsightView(de(), f.car, 0);
  EXPECT_EQ(v->Narrative, "Neu.");
  EXPECT_FALSE(v->Updating);
  // After stop() even a locale with nothing running is refused, so no task can start while the
  // database is being closed.
  f.svc->stop();
  EXPECT_FALSE(f.svc->kickInsightRegen("default", "C1", "en", "CHF", "h")) << "stopped";
}

}  // namespace
}  // namespace movantra::features::insight
