#include "live/live.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "auth/local_auth.hpp"
#include "features/journal/entry_dialogs.hpp"
#include "features/journal/tab_slot.hpp"
#include "fixture.hpp"
#include "http/routematcher.hpp"
#include "log/log.hpp"
#include "web/sse.hpp"

namespace movantra::live {
namespace {

using namespace std::chrono_literals;
using testing::RecordingWriter;
using testing::urlEncode;

model::Event ev(std::string type, std::string tab = {}) {
  model::Event e;
  e.Type = std::move(type);
  e.SourceTabID = std::move(tab);
  return e;
}

// The journal's row open for editing in the tab.
std::string& editing(TabState& tab) { return tab.slots.get<features::journal::JournalSlot>().editingEntryID; }

class NoText final : public web::Text {
 public:
  std::string T(std::string_view key) const override { return std::string(key); }
};

// A marker region: writes "<main id=NAME>NAME #n</main>" and counts.
struct Marker {
  std::shared_ptr<int> count = std::make_shared<int>(0);
  RegionRender render(std::string name) {
    auto c = count;
    return [c, name](Stream& s) {
      ++*c;
      return s.byID(web::render([&](web::Html& h) {
        h.el("main", {{"id", name}}, name + " #" + std::to_string(*c) + " editing=" + editing(s.tab()));
      }));
    };
  }
};

// The program's three regions as their features add them (the frame, the
// privacy page, the settings page's server tab), with their interests.
void addRegions(Handlers& h) {
  h.regions().add({"carlist", everyNonUIEvent, {}});
  h.regions().add({"privacy-inventory", types({"car.", "entry.", "entries.", "document."}), {}});
  h.regions().add({"backup-health", tickInterest, {}});
}

// ---- batches rendered straight through processTick

struct TickFixture {
  std::shared_ptr<Handlers> h;
  RecordingWriter w;
  std::unique_ptr<web::SSE> sse;
  TabState tab;
  NoText text;
  EventChannel ch{64};
  Context ctx = Context::WithCancel();
  std::map<std::string, Marker> markers;

  explicit TickFixture(StreamHooks hooks = {}) {
    h = Handlers::Create({});
    h->addHooks(std::move(hooks));
    addRegions(*h);
    for (std::string id : {"carlist", "privacy-inventory", "backup-health"}) h->regions().setRender(id, markers[id].render(id));
    sse = std::make_unique<web::SSE>(w);
    w.clear();
    tab.profileID = "p1";
  }
  bool run(std::vector<model::Event> batch) {
    Stream s(*sse, tab, *h, text, ctx);
    return h->processTick(s, ch, batch);
  }
  int renders(const std::string& id) { return *markers[id].count; }
};

TEST(ProcessTick, RoutesEventsToInterestedRegionsOncePerBatch) {
  struct Case {
    std::vector<std::string> types;
    int carlist, inventory, backup;
  };
  const Case cases[] = {
      {{"entry.added"}, 2, 1, 0},
      {{"entry.added", "car.updated", "entry.deleted"}, 2, 1, 0},
      {{"ui.toast"}, 0, 0, 0},
      {{"tick"}, 2, 0, 1},
      {{"entries.imported"}, 2, 1, 0},
      {{"trip.billed"}, 2, 0, 0},
      {{"ui.unknown.kind"}, 0, 0, 0},
      {{"achievement.unlocked"}, 2, 0, 0},
      {{"document.added", "ui.toast"}, 2, 1, 0},
  };
  for (const auto& c : cases) {
    TickFixture f;
    f.tab.regions = {"carlist", "privacy-inventory", "backup-health", "carlist"};  // carlist asked twice
    std::vector<model::Event> batch;
    for (const auto& t : c.types) batch.push_back(ev(t));
    ASSERT_TRUE(f.run(batch));
    std::string what = ::testing::PrintToString(c.types);
    EXPECT_EQ(f.renders("carlist"), c.carlist) << what;
    EXPECT_EQ(f.renders("privacy-inventory"), c.inventory) << what;
    EXPECT_EQ(f.renders("backup-health"), c.backup) << what;
    // Every batch ends by releasing the busy guard, exactly once.
    std::string body = f.w.body();
    EXPECT_EQ(RecordingWriter::occurrences(body, "_busy"), 1) << what;
    EXPECT_TRUE(body.ends_with("data: signals {\"_busy\":\"\"}\n\n")) << what;
  }
}

TEST(ProcessTick, OrderIsScriptToastRegionsBusy) {
  TickFixture f;
  f.tab.regions = {"carlist"};
  auto toast = ev("ui.toast");
  toast.Message = "Gespeichert";
  ASSERT_TRUE(f.run({ev("entry.added"), ev("ui.modal.close"), toast}));
  std::string body = f.w.body();
  auto script = body.find("dialog[open]').forEach");
  auto toastAt = body.find("selector #toast-stack");
  auto region = body.find("carlist #1");
  auto busy = body.find("_busy");
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(toastAt, std::string::npos);
  ASSERT_NE(region, std::string::npos);
  EXPECT_LT(script, toastAt);
  EXPECT_LT(toastAt, region);
  EXPECT_LT(region, busy);
  EXPECT_NE(body.find("mergeMode prepend"), std::string::npos);
  EXPECT_NE(body.find("Gespeichert"), std::string::npos);
  EXPECT_NE(body.find("action-toast-"), std::string::npos);
}

TEST(ProcessTick, TakesWaitingEventsAndStopsWhenTheChannelClosed) {
  TickFixture f;
  f.tab.regions = {"backup-health"};
  f.ch.tryPush(ev("tick"));
  std::vector<model::Event> batch{ev("ui.toast")};
  {
    Stream s(*f.sse, f.tab, *f.h, f.text, f.ctx);
    ASSERT_TRUE(f.h->processTick(s, f.ch, batch));
  }
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_EQ(f.renders("backup-health"), 1) << "the waiting tick joined the batch";

  f.w.clear();
  f.ch.tryPush(ev("entry.added"));
  f.ch.close();
  batch = {ev("car.updated")};
  Stream s(*f.sse, f.tab, *f.h, f.text, f.ctx);
  EXPECT_FALSE(f.h->processTick(s, f.ch, batch));
  EXPECT_EQ(batch.size(), 2u) << "undelivered events stay with the caller";
  EXPECT_EQ(f.w.body(), "") << "a closing stream renders nothing";
}

TEST(ProcessTick, ClearsEditingEntryBeforeRegionsAndSurfacesAchievementsOnce) {
  int surfaced = 0;
  // The hook runs once per batch, after the regions, with the batch.
  TickFixture f(StreamHooks{.rendered = {[&](Stream& s, const std::vector<model::Event>& batch) {
                              if (std::none_of(batch.begin(), batch.end(),
                                               [](const auto& e) { return e.Type.starts_with("achievement."); }))
                                return;
                              ++surfaced;
                              (void)s.script("surfaced");
                            }}});
  features::journal::RegisterEntryDialogs(f.h->catalogue(), {});
  f.tab.regions = {"carlist"};
  editing(f.tab) = "E1";
  auto other = ev("entry.updated");
  other.EntryID = "E2";
  ASSERT_TRUE(f.run({other, ev("achievement.unlocked"), ev("achievement.unlocked")}));
  EXPECT_EQ(editing(f.tab), "E1") << "another entry's update keeps the row open";
  EXPECT_EQ(surfaced, 1);
  EXPECT_LT(f.w.body().find("carlist #1"), f.w.body().find("surfaced")) << "regions first, achievements after";

  auto mine = ev("entry.updated");
  mine.EntryID = "E1";
  f.w.clear();
  ASSERT_TRUE(f.run({mine}));
  EXPECT_EQ(editing(f.tab), "");
  EXPECT_NE(f.w.body().find("editing=<"), std::string::npos) << "the region rendered the row closed";

  editing(f.tab) = "E3";
  auto unknownUI = ev("ui.something.new");
  unknownUI.EntryID = "E3";
  ASSERT_TRUE(f.run({unknownUI}));
  EXPECT_EQ(editing(f.tab), "") << "an unlisted ui kind is treated like a domain event";
  ASSERT_TRUE(f.run({ev("ui.entry.view")}));
}

TEST(Catalogue, SignalsFormErrorsAndScripts) {
  TickFixture f;
  auto upload = ev("ui.upload.progress");
  upload.Slot = 3;
  upload.Pct = 45;
  auto photo = ev("ui.photo.progress");
  photo.Pct = 7;
  auto err = ev("ui.form.error");
  err.Message = "a<b & \"c\"";
  ASSERT_TRUE(f.run({upload, photo, err}));
  std::string body = f.w.body();
  EXPECT_NE(body.find(R"(data: signals {"_upl_intake_pct_3":45})"), std::string::npos) << body;
  EXPECT_NE(body.find(R"(data: signals {"_photopct":7})"), std::string::npos);
  EXPECT_NE(body.find("data: selector dialog[open] .form-error\ndata: mergeMode outer\n"), std::string::npos);
  EXPECT_NE(body.find(">a&lt;b &amp; &#34;c&#34;</p>"), std::string::npos) << body;
}

model::Event card(std::string batch, int64_t slot, int64_t pct, std::string message = "Wird hochgeladen",
                  std::string reason = {}) {
  auto e = ev("ui.upload.card");
  e.BatchID = std::move(batch);
  e.Slot = slot;
  e.Name = "f" + std::to_string(slot) + ".jpg";
  e.Pct = pct;
  e.Message = std::move(message);
  e.Reason = std::move(reason);
  return e;
}

// The last card container patch in the body, from its opening tag on.
std::string lastRail(const std::string& body, const std::string& id) {
  auto at = body.rfind("<div class=\"uploader-rail__cards\" id=\"" + id + "\"");
  return at == std::string::npos ? std::string() : body.substr(at, body.find("\n\n", at) - at);
}

TEST(UploadCards, SlotOrderErrorsAndSeparateRails) {
  TickFixture f;
  ASSERT_TRUE(f.run({card("gal1", 2, 10), card("gal1", 0, 50), card("gal1", 1, 250)}));
  std::string rail = lastRail(f.w.body(), "upl-gal1-rail");
  auto p0 = rail.find("upl-gal1-card-0"), p1 = rail.find("upl-gal1-card-1"), p2 = rail.find("upl-gal1-card-2");
  ASSERT_NE(p2, std::string::npos) << f.w.body();
  EXPECT_TRUE(p0 < p1 && p1 < p2) << rail;
  EXPECT_NE(rail.find("width:100%"), std::string::npos) << rail;

  // A failed file: the error style, no bar, one notice with the reason.
  f.w.clear();
  ASSERT_TRUE(f.run({card("gal1", 1, -1, "Fehler", "Foto 'x' kaputt")}));
  std::string body = f.w.body();
  rail = lastRail(body, "upl-gal1-rail");
  auto c1 = rail.substr(rail.find("upl-gal1-card-1"));
  c1 = c1.substr(0, c1.find("upl-gal1-card-2"));
  EXPECT_NE(c1.find("upl-card__phase upl-card__phase--err"), std::string::npos) << c1;
  EXPECT_EQ(c1.find("upl-card__bar"), std::string::npos) << c1;
  EXPECT_NE(c1.find(">Fehler<"), std::string::npos);
  EXPECT_NE(body.find("window.__notify&&window.__notify('Foto \\'x\\' kaputt','error')"), std::string::npos) << body;
  f.w.clear();
  ASSERT_TRUE(f.run({card("gal1", 0, -1, "Fehler")}));
  EXPECT_EQ(f.w.body().find("__notify"), std::string::npos);

  // Another rail keeps its own cards; a card without an instance does nothing.
  f.w.clear();
  ASSERT_TRUE(f.run({card("gal2", 0, 5), card("", 0, 5)}));
  rail = lastRail(f.w.body(), "upl-gal2-rail");
  EXPECT_NE(rail.find("upl-gal2-card-0"), std::string::npos) << f.w.body();
  EXPECT_EQ(rail.find("gal1"), std::string::npos);
  EXPECT_EQ(f.w.body().find("upl--rail"), std::string::npos);

  // A render of the vehicle region empties the state.
  f.tab.uplCards.reset();
  f.w.clear();
  ASSERT_TRUE(f.run({card("gal1", 1, 30)}));
  rail = lastRail(f.w.body(), "upl-gal1-rail");
  EXPECT_NE(rail.find("upl-gal1-card-1"), std::string::npos);
  EXPECT_EQ(rail.find("upl-gal1-card-0"), std::string::npos) << rail;
}

TEST(UploadCards, PhaseSignals) {
  EXPECT_EQ(uploadPhaseSignals("a-b", "", 40), R"({"_upl_a_b_pct":40})");
  EXPECT_EQ(uploadPhaseSignals("gal1", "Fertig", 100), R"({"_upl_gal1_pct":100,"_upl_gal1_phase":"Fertig"})");
  TickFixture f;
  auto phase = ev("ui.upload.phase");
  phase.BatchID = "a-b";
  phase.Pct = 40;
  auto none = ev("ui.upload.phase");
  none.Pct = 9;
  ASSERT_TRUE(f.run({phase, none}));
  EXPECT_NE(f.w.body().find(R"(data: signals {"_upl_a_b_pct":40})"), std::string::npos) << f.w.body();
  EXPECT_EQ(f.w.body().find(":9}"), std::string::npos);
}

// Hooks added one after another all run; a second car role is refused and
// the first one stays.
TEST(ProcessTick, HooksAddUpAndASecondCarRoleIsRefused) {
  TickFixture f(
      StreamHooks{.carRole = [](std::string_view, std::string_view) { return std::string("owner"); },
                  .rendered = {[](Stream& s, const std::vector<model::Event>&) { (void)s.script("hook-one"); }}});
  f.h->addHooks({.rendered = {[](Stream& s, const std::vector<model::Event>& batch) {
                   (void)s.script("hook-two:" + std::to_string(batch.size()));
                 }}});
  EXPECT_THROW(f.h->addHooks({.carRole = [](std::string_view, std::string_view) { return std::string("viewer"); }}),
               std::logic_error);
  ASSERT_TRUE(f.run({ev("tick"), ev("tick")}));
  const std::string body = f.w.body();
  ASSERT_NE(body.find("hook-two:2"), std::string::npos) << body;
  EXPECT_LT(body.find("hook-one"), body.find("hook-two:2")) << "in the order they were added";
  Stream s(*f.sse, f.tab, *f.h, f.text, f.ctx);
  EXPECT_EQ(s.carRole("C1"), "owner");
  EXPECT_EQ(s.carRole(""), "") << "no car, no role";
}

TEST(Catalogue, DialogsRenderOnlyForARoleOnTheCar) {
  std::map<std::string, std::string> roles{{"own", "owner"}, {"ed", "editor"}, {"view", "viewer"}};
  StreamHooks d;
  d.carRole = [&](std::string_view profile, std::string_view car) -> std::string {
    if (profile != "p1") return {};
    auto it = roles.find(std::string(car));
    return it == roles.end() ? std::string{} : it->second;
  };
  TickFixture f(std::move(d));
  auto dialog = [](Stream&, const model::Event& e) -> std::optional<web::TrustedHtml> {
    return web::render([&](web::Html& h) { h.el("dialog", {{"id", "t-modal"}}, "car=" + e.CarID); });
  };
  f.h->catalogue().addDialog("ui.t.edit", "failed to render t modal", model::Access::Edit, dialog);
  f.h->catalogue().addDialog("ui.t.show", "failed to render t modal", model::Access::Read, dialog);
  f.h->catalogue().addDialog("ui.t.skip", "failed", model::Access::None,
                             [](Stream&, const model::Event&) -> std::optional<web::TrustedHtml> { return {}; });
  struct Case {
    std::string kind, car;
    bool shown;
  };
  const Case cases[] = {{"ui.t.edit", "own", true},  {"ui.t.edit", "ed", true},    {"ui.t.edit", "view", false},
                        {"ui.t.edit", "nope", false}, {"ui.t.show", "view", true}, {"ui.t.show", "", false},
                        {"ui.t.skip", "own", false}};
  for (const auto& c : cases) {
    f.w.clear();
    auto e = ev(c.kind);
    e.CarID = c.car;
    ASSERT_TRUE(f.run({e}));
    std::string body = f.w.body();
    EXPECT_EQ(body.find("t-modal") != std::string::npos, c.shown) << c.kind << " " << c.car;
    if (c.shown) {
      EXPECT_NE(body.find("data: selector body\ndata: mergeMode prepend\n"), std::string::npos);
    }
  }
  // Another profile on the same tab id sees nothing of p1's cars.
  f.tab.profileID = "p2";
  f.w.clear();
  auto e = ev("ui.t.show");
  e.CarID = "own";
  ASSERT_TRUE(f.run({e}));
  EXPECT_EQ(f.w.body().find("t-modal"), std::string::npos);
}

// A dialog goes out as "remove the element of its id, then prepend it", so
// that the same dialog opens again after it was closed: the library never
// reruns the opening of an element under an id it has already seen.
TEST(Catalogue, DialogReplacesTheElementOfItsId) {
  TickFixture f;
  struct Case {
    std::string rootAttrs;  // what stands in the root tag before ">"
    std::string removed;    // the selector of the removal, empty for none
  };
  const Case cases[] = {{R"( id="car-form-modal" class="form-modal")", "#car-form-modal"},
                        {R"( class="form-modal" data-id="x" id="trip_modal")", "#trip_modal"},
                        {R"( class="form-modal" data-id="x")", ""},
                        {R"( id="2fa-modal")", ""},
                        {R"( id="a b")", ""}};
  for (const auto& c : cases) {
    f.h->catalogue().addDialog("ui.t.show", "failed", model::Access::None,
                               [&](Stream&, const model::Event&) -> std::optional<web::TrustedHtml> {
                                 return web::TrustedHtml("<dialog" + c.rootAttrs + "><p id=\"inner\">x</p></dialog>");
                               });
    f.w.clear();
    ASSERT_TRUE(f.run({ev("ui.t.show"), ev("ui.t.show")}));
    std::string body = f.w.body();
    std::string removal = "event: datastar-remove-fragments\ndata: selector " + c.removed + "\n";
    auto prepend = body.find("data: mergeMode prepend");
    ASSERT_NE(prepend, std::string::npos) << c.rootAttrs;
    if (c.removed.empty()) {
      EXPECT_EQ(body.find("datastar-remove-fragments"), std::string::npos) << c.rootAttrs;
      continue;
    }
    // Each of the two events replaces what the one before inserted.
    auto first = body.find(removal);
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_LT(first, prepend);
    auto second = body.find(removal, prepend);
    ASSERT_NE(second, std::string::npos) << body;
    EXPECT_NE(body.find("data: mergeMode prepend", second), std::string::npos);
  }
}

TEST(Errors, ClientGoneIsToldApart) {
  struct Case {
    Error err;
    bool gone;
  };
  const Case cases[] = {{Error("write event: client gone", "client_gone"), true},
                        {Error("write tcp: broken pipe"), true},
                        {Error("read: connection reset by peer"), true},
                        {Error("context canceled"), true},
                        {Error("sqlite: database is locked"), false},
                        {Error(""), false}};
  for (const auto& c : cases) EXPECT_EQ(isClientGone(c.err), c.gone) << c.err.message;
}

TEST(Stats, LogsEveryThreeHundredRenders) {
  TickStats s;
  EXPECT_EQ(s.summary(), std::make_tuple(Duration{}, Duration{}, Duration{}));
  std::vector<int> full;
  for (int i = 1; i <= 601; ++i) {
    if (s.record(Duration(i))) {
      full.push_back(i);
      auto [mn, p50, mx] = s.summary();
      EXPECT_EQ(mn, Duration(i - 299));
      EXPECT_EQ(p50, Duration(i - 149));
      EXPECT_EQ(mx, Duration(i));
      s = TickStats{};
    }
  }
  EXPECT_EQ(full, (std::vector<int>{300, 600})) << "after a reset the count starts anew";
  EXPECT_EQ(s.n, 1);
}

TEST(RegionSSE, BuildsInitAndFreshTabIds) {
  auto a = RegionSSE({"privacy-inventory"});
  EXPECT_EQ(a.init, "@get('/api/sse?region=privacy-inventory')");
  EXPECT_EQ(RegionSSE({"a", "b"}).init, "@get('/api/sse?region=a&region=b')");
  EXPECT_EQ(RegionSSE({}).init, "@get('/api/sse')");
  auto b = RegionSSE({});
  EXPECT_TRUE(a.signals.starts_with(R"({"tabId":")"));
  EXPECT_TRUE(a.signals.ends_with(R"(","_exporting":false})"));
  EXPECT_EQ(a.signals.size(), b.signals.size());
  EXPECT_NE(a.signals, b.signals);
}

// ---- the tab map

struct ManualClock {
  std::shared_ptr<Clock::time_point> t = std::make_shared<Clock::time_point>(Clock::now());
  std::function<Clock::time_point()> fn() {
    auto p = t;
    return [p] { return *p; };
  }
  void advance(Duration d) { *t += std::chrono::duration_cast<Clock::duration>(d); }
};

TEST(Tabs, EvictsTabsGoneLongerThanAMinuteWhenAnotherConnects) {
  ManualClock clock;
  auto h = Handlers::Create({}, {.now = clock.fn()});
  auto tab = [](std::string id) { return TabArgs{.tabID = std::move(id), .view = "fahrzeuge", .profileID = "p"}; };
  h->getOrCreateTab(tab("gone61"));
  h->getOrCreateTab(tab("gone59"));
  h->getOrCreateTab(tab("open"));
  h->streamEnded("gone61");
  clock.advance(2s);
  h->streamEnded("gone59");
  clock.advance(59s);  // gone61: 61 s, gone59: 59 s
  h->getOrCreateTab(tab("other"));
  EXPECT_EQ(h->findTab("gone61"), nullptr);
  EXPECT_NE(h->findTab("gone59"), nullptr);
  EXPECT_NE(h->findTab("open"), nullptr);
  clock.advance(1h);
  h->getOrCreateTab(tab("gone59"));  // its own connect never evicts it
  EXPECT_NE(h->findTab("gone59"), nullptr);
  EXPECT_NE(h->findTab("open"), nullptr) << "a tab whose stream is open stays";
  EXPECT_NE(h->findTab("other"), nullptr);
}

TEST(Tabs, ResumeKeepsViewOptionsAndTakesTheRest) {
  auto h = Handlers::Create({});
  h->addTabSlot<features::journal::JournalSlot>();
  TabArgs first{.tabID = "T", .view = "vergleich", .chart = "km", .detailTab = "overview", .year = 2024,
                .sortField = "total_cost", .sortDesc = true, .toggles = {{"seg_capital", true}},
                .listSortField = "km_driven", .listSortDesc = false, .profileID = "p1"};
  auto t = h->getOrCreateTab(first);
  editing(*t) = "E";
  h->streamEnded("T");
  TabArgs again{.tabID = "T", .view = "fahrzeug-detail", .chart = "", .detailTab = "journal", .year = 2025,
                .sortField = "all_in", .sortDesc = false, .toggles = {{"seg_capital", false}},
                .listSortField = "buy_date", .listSortDesc = true, .profileID = "p2"};
  auto r = h->getOrCreateTab(again);
  ASSERT_EQ(r, t);
  EXPECT_EQ(r->view, "fahrzeug-detail");
  EXPECT_EQ(r->chart, "");
  EXPECT_EQ(r->detailTab, "journal");
  EXPECT_EQ(r->year, 2025);
  EXPECT_EQ(r->sortField, "total_cost");
  EXPECT_TRUE(r->sortDesc);
  EXPECT_TRUE(r->toggles["seg_capital"]);
  EXPECT_EQ(r->listSortField, "km_driven");
  EXPECT_FALSE(r->listSortDesc);
  EXPECT_EQ(editing(*r), "E");
  EXPECT_EQ(r->profileID, "p2") << "the profile comes from the reconnecting request";
}

// The journal's slot: every new tab gets one, "ui.entry.view" closes the
// row open for editing, and a resumed tab's log line names that row.
TEST(Tabs, JournalSlotClosesItsRowAndNamesItOnResume) {
  using features::journal::JournalSlot;
  struct Records final : log::Handler {
    bool enabled(log::Level) const override { return true; }
    void handle(const log::Record& r) override {
      std::lock_guard lock(mu);
      if (r.message == "sse: resuming existing tab state")
        for (const auto& a : r.attrs) resumed.emplace_back(a.key, std::get<std::string>(a.value));
    }
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> resumed;
  };
  TickFixture f;
  f.h->addTabSlot<JournalSlot>();
  EXPECT_THROW(f.h->addTabSlot<JournalSlot>(), std::logic_error);
  features::journal::RegisterEntryDialogs(f.h->catalogue(), {});
  auto t = f.h->getOrCreateTab({.tabID = "T", .profileID = "p1"});
  ASSERT_NE(t->slots.find<JournalSlot>(), nullptr);
  editing(*t) = "E";
  f.h->streamEnded("T");
  auto records = std::make_shared<Records>();
  auto previous = log::defaultHandler();
  log::setDefault(records);
  f.h->getOrCreateTab({.tabID = "T", .profileID = "p1"});
  log::setDefault(previous);
  using Attr = std::pair<std::string, std::string>;
  EXPECT_EQ(records->resumed, (std::vector<Attr>{{"tabId", "T"}, {"editingEntry", "E"}}));

  Stream s(*f.sse, *t, *f.h, f.text, f.ctx);
  std::vector<model::Event> batch{ev("ui.entry.view")};
  ASSERT_TRUE(f.h->processTick(s, f.ch, batch));
  EXPECT_EQ(editing(*t), "");
}

TEST(Tabs, TwoOpenStreamsOfOneTabStampOnlyWhenTheLastEnds) {
  ManualClock clock;
  auto h = Handlers::Create({}, {.now = clock.fn()});
  h->getOrCreateTab({.tabID = "T"});
  h->getOrCreateTab({.tabID = "T"});
  h->streamEnded("T");
  clock.advance(2min);
  h->getOrCreateTab({.tabID = "X"});
  EXPECT_NE(h->findTab("T"), nullptr) << "one stream of T is still open";
  h->streamEnded("T");
  clock.advance(61s);
  h->getOrCreateTab({.tabID = "Y"});
  EXPECT_EQ(h->findTab("T"), nullptr);
}

// ---- whole streams on a recording writer

struct LiveFixture {
  std::shared_ptr<EventBus> bus = EventBus::Create();
  Context drain = Context::WithCancel();
  std::shared_ptr<Handlers> h;
  std::map<std::string, Marker> markers;

  explicit LiveFixture(Options o = {}, Deps d = {}) {
    d.bus = bus;
    d.drainCtx = drain;
    h = Handlers::Create(std::move(d), std::move(o));
    addRegions(*h);
    for (std::string id : {"carlist", "privacy-inventory", "backup-health"}) h->regions().setRender(id, markers[id].render(id));
    // The program's car tabs, which a connecting tab's detail tab must name.
    StreamViews views;
    views.carTabIDs = {"overview",    "journal",  "energie",   "fahrten",   "wartung",
                       "serviceheft", "batterie", "fixkosten", "dokumente", "werksdatenblatt"};
    // The program's views whose streams start with a chart or year of their
    // own; the overview is the home view.
    views.homeView = "uebersicht";
    views.views = {{"uebersicht", {}},
                   {"vergleich", {.defaultChart = "kosten"}},
                   {"auswertungen", {.defaultChart = "kosten", .allYears = true}},
                   {"notizen", {.defaultChart = "liste", .allYears = true}}};
    h->useViews(std::move(views));
    h->catalogue().add("ui.mark", [](Stream& s, const model::Event& e) { (void)s.script("mark:" + e.Message); });
  }
  ~LiveFixture() {
    drain.cancel();
    streams.clear();
  }

  struct Running {
    http::Request req;
    RecordingWriter w;
    std::thread t;
    void join() {
      if (t.joinable()) t.join();
    }
    ~Running() { join(); }
  };
  std::vector<std::unique_ptr<Running>> streams;  // joined after drain ends them
  Running* open(std::string query, std::string signalsJSON = {}, std::string profile = {}) {
    auto r = std::make_unique<Running>();
    r->req.method = "GET";
    r->req.path = "/api/sse";
    r->req.remoteAddr = "127.0.0.1:5000";
    r->req.rawQuery = std::move(query);
    if (!signalsJSON.empty())
      r->req.rawQuery += (r->req.rawQuery.empty() ? "" : "&") + std::string("datastar=") + urlEncode(signalsJSON);
    if (!profile.empty()) auth::setProfileInCtx(r->req, auth::Profile{.ID = profile});
    auto* raw = r.get();
    r->t = std::thread([this, raw] { h->LiveSSE(raw->req, raw->w); });
    streams.push_back(std::move(r));
    return raw;
  }
  bool waitSubscribers(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      if (bus->subscriberCount() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Whether cond holds within 10 s, asked every 10 ms: what a stream does
  // after it subscribes comes at a time of its own.
  template <class Cond>
  static bool eventually(Cond cond) {
    for (int i = 0; i < 1000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return cond();
  }
  // The tab's state, once the stream has made it (it subscribes first).
  std::shared_ptr<TabState> waitTab(std::string_view id) {
    for (int i = 0; i < 1000; ++i) {
      if (auto tab = h->findTab(id)) return tab;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
};

TEST(Stream, EventsWithinTheWindowShareOneBatch) {
  // A window far longer than the pauses between the first three events, so
  // that a slow or busy machine cannot push one of them past it; the fourth
  // comes once the first batch is out.
  Options o;
  o.batchWindow = 1s;
  LiveFixture f(o);
  auto s = f.open("", R"({"tabId":"T"})");
  ASSERT_TRUE(f.waitSubscribers(1));
  auto mark = [&](std::string m) {
    auto e = ev("ui.mark", "T");
    e.Message = std::move(m);
    f.bus->Publish(e);
  };
  mark("a");
  std::this_thread::sleep_for(100ms);
  mark("b");
  std::this_thread::sleep_for(100ms);
  mark("b2");
  ASSERT_TRUE(s->w.waitFor("_busy", 10s, 1));
  mark("c");
  ASSERT_TRUE(s->w.waitFor("_busy", 10s, 2));
  std::string body = s->w.body();
  auto firstBusy = body.find("_busy");
  EXPECT_LT(body.find("mark:b2"), firstBusy);
  EXPECT_GT(body.find("mark:c"), firstBusy) << "an event after the window starts a new batch";
  EXPECT_EQ(RecordingWriter::occurrences(body, "_busy"), 2);
}

TEST(Stream, ConnectReadsSignalsWithDefaults) {
  LiveFixture f;
  const int thisYear = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
  }();
  struct Case {
    std::string signals;
    std::string view, chart, detailTab;
    int year;
    bool listSortDesc, energy, capital;
  };
  const Case cases[] = {
      {R"({"tabId":"c1"})", "uebersicht", "", "overview", thisYear, true, true, false},
      {R"({"tabId":"c2","view":"auswertungen","detailTab":"Overview"})", "auswertungen", "kosten", "overview", 0, true,
       true, false},
      {R"({"tabId":"c3","view":"fahrzeuge","detailTab":"werksdatenblatt","list_sort_desc":false})", "fahrzeuge", "",
       "werksdatenblatt", thisYear, false, true, false},
      {R"({"tabId":"c4","view":"vergleich","detailTab":"foo","year":2031,"seg_energy":"false","seg_capital":true})",
       "vergleich", "kosten", "overview", 2031, true, true, true},
      {R"({"tabId":"c5","seg_energy":false,"year":"x","view":7})", "uebersicht", "", "overview", thisYear, true, false,
       false},
      // A view's defaults are its registration's, whatever its name.
      {R"({"tabId":"c6","view":"notizen"})", "notizen", "liste", "overview", 0, true, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto s = f.open("", c.signals, "prof");
    ASSERT_TRUE(f.waitSubscribers(1)) << c.signals;
    std::string id = "c" + std::to_string(++n);
    auto tab = f.waitTab(id);
    ASSERT_NE(tab, nullptr) << c.signals;
    {
      std::lock_guard lock(tab->mu);
      EXPECT_EQ(tab->view, c.view) << c.signals;
      EXPECT_EQ(tab->chart, c.chart) << c.signals;
      EXPECT_EQ(tab->detailTab, c.detailTab) << c.signals;
      EXPECT_EQ(tab->year, c.year) << c.signals;
      EXPECT_EQ(tab->listSortDesc, c.listSortDesc) << c.signals;
      EXPECT_EQ(tab->toggles["seg_energy"], c.energy) << c.signals;
      EXPECT_EQ(tab->toggles["seg_capital"], c.capital) << c.signals;
      EXPECT_EQ(tab->sortField, "all_in");
      EXPECT_EQ(tab->listSortField, "buy_date");
      EXPECT_EQ(tab->profileID, "prof");
    }
    s->w.fail();  // the browser goes; the next write notices
    f.bus->Publish(ev("tick"));
    s->join();
    ASSERT_TRUE(f.waitSubscribers(0));
  }
}

TEST(Stream, WithoutTabIdEachConnectIsANewTabActingAsDefault) {
  LiveFixture f;
  f.open("");
  f.open("", "not json");
  ASSERT_TRUE(f.waitSubscribers(2));
  EXPECT_TRUE(LiveFixture::eventually([&] { return f.h->tabCount() == 2u; })) << f.h->tabCount();
}

TEST(Stream, RendersAskedRegionsAtConnectAndIgnoresUnknownOnes) {
  LiveFixture f;
  f.open("region=carlist&region=nope&region=carlist", R"({"tabId":"R","carId":"car7"})");
  ASSERT_TRUE(f.waitSubscribers(1));
  auto tab = f.waitTab("R");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(LiveFixture::eventually([&] {
    std::lock_guard lock(tab->mu);
    return tab->regions.size() == 2;
  }));
  EXPECT_TRUE(LiveFixture::eventually([&] { return *f.markers["carlist"].count == 2; })) << *f.markers["carlist"].count;
  std::lock_guard lock(tab->mu);
  EXPECT_EQ(tab->regions, (std::vector<std::string>{"carlist", "carlist"}));
  EXPECT_EQ(tab->carID, "car7");
}

TEST(Stream, FailedInitialRenderEndsBeforeSubscribing) {
  LiveFixture f;
  f.h->regions().setRender("backup-health", [](Stream&) -> Result<void> { return fail("read replicas: boom"); });
  auto s = f.open("region=backup-health", R"({"tabId":"F"})");
  s->join();
  EXPECT_EQ(f.bus->subscriberCount(), 0u);
  EXPECT_NE(f.h->findTab("F"), nullptr);
}

TEST(Stream, UndeliveredDomainEventsGoBackToTheBus) {
  LiveFixture f;
  auto s = f.open("", R"({"tabId":"U"})");
  ASSERT_TRUE(f.waitSubscribers(1));
  f.bus->Publish(ev("entry.added"));
  f.bus->Publish(ev("ui.toast", "U"));
  f.drain.cancel();  // shutdown before the batch window closed
  s->join();
  EXPECT_EQ(f.bus->pendingCount(), 1u) << "the domain event waits, the toast is dropped";
  Context other = Context::WithCancel();
  auto ch = f.bus->Subscribe(other, "next");
  auto got = ch->tryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "entry.added");
  other.cancel();
}

TEST(Stream, AQuietStreamNoticesAGoneBrowserAndIsStamped) {
  ManualClock clock;
  LiveFixture f({.keepAlive = 20ms, .now = clock.fn()});
  auto s = f.open("", R"({"tabId":"Q"})");
  ASSERT_TRUE(f.waitSubscribers(1));
  ASSERT_TRUE(s->w.waitFor(": keep-alive"));
  s->w.fail();
  s->join();
  EXPECT_EQ(f.bus->subscriberCount(), 0u);
  clock.advance(61s);
  f.h->getOrCreateTab({.tabID = "other"});
  EXPECT_EQ(f.h->findTab("Q"), nullptr) << "the ended stream was stamped, so the tab is evicted";
}

TEST(Stream, ReconnectRepublishesTheNewestScanJob) {
  LiveFixture f;
  // The hook of an opened stream runs once it is subscribed: what it
  // publishes for the tab reaches that stream.
  f.h->addHooks({.opened = {[bus = f.bus](std::string_view, std::string_view tab, std::string_view) {
                   if (tab != "S") return;
                   model::Event e;
                   e.Type = "ui.intake.scan";
                   e.BatchID = "reg-01";
                   e.SourceTabID = std::string(tab);
                   bus->Publish(e);
                 }}});
  std::vector<std::string> seen;
  f.h->catalogue().add("ui.intake.scan", [](Stream& s, const model::Event& e) { (void)s.script("scan:" + e.BatchID); });
  auto s = f.open("", R"({"tabId":"S"})");
  EXPECT_TRUE(s->w.waitFor("scan:reg-01"));
  auto o = f.open("", R"({"tabId":"O"})");
  ASSERT_TRUE(f.waitSubscribers(2));
  f.bus->Publish(ev("tick"));
  ASSERT_TRUE(o->w.waitFor("_busy"));
  EXPECT_EQ(o->w.body().find("scan:"), std::string::npos);
}

}  // namespace
}  // namespace movantra::live
