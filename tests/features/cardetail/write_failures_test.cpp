// Commands whose write meets a full disk: the dialog or the answer names it
// in the user's language and nothing is stored.
#include <gtest/gtest.h>

#include <functional>

#include "bus/bus.hpp"
#include "features/cardetail/value_commands.hpp"
#include "features/ledger/fixture.hpp"
#include "features/maintenance/commands.hpp"
#include "features/settingspage/handlers.hpp"
#include "i18n/i18n.hpp"
#include "settings/secrets.hpp"

namespace movantra::features {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// Runs three write commands from different features against a database that may not grow, and
// checks that each failure is reported in one place. A case freezes the page count, sends a
// request with a 64 KiB field, lifts the limit and then compares the status, the UI events on tab
// T1, the response body and the stored rows. The 204 cases report through a dialog event, the 500
// case through the body.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

TEST(WriteFailures, AFullDiskIsNamedInTheUsersLanguageAndNothingIsStored) {
  i18n::ensureBundle();
  DB g;
  g.car("C1", "anna");
  ASSERT_TRUE(settings::ConfigureSecrets(g.path));
  auto bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  auto tab = bus->Subscribe(ctx, "T1");
  ledger::Commands cmds{g.writer, bus, profileHeader};
  maintenance::MaintenanceCommands upkeep{cmds};
  cardetail::ValueCommands values{cmds};
  settingspage::Handlers settings({.db = g.writer});
  // Meant to exceed the free room in the existing pages: with 4096-byte pages it fills 16 of them,
  // so the insert has to grow the file.
  const std::string big(64 * 1024, 'x');

  struct Case {
    const char* name;
    std::string body, contentType;
    std::function<void(http::Request&, Recorder&)> run;
    int status;            // 204: the open dialog is told
    const char* countSQL;  // what must stay empty
  };
  const std::vector<Case> cases = {
      {"wheel swap", R"({"tabId":"T1","date":"2024-10-20","swap_mounted":"Winter","description":")" + big + "\"}",
       "application/json", [&](http::Request& r, Recorder& w) { upkeep.AddSwap(r, w); }, 204,
       "SELECT count(*) FROM entries"},
      {"valuation", R"({"tabId":"T1","date":"2024-01-01","value":9000,"source":"auction","note":")" + big + "\"}",
       "application/json", [&](http::Request& r, Recorder& w) { values.AddValuation(r, w); }, 204,
       "SELECT count(*) FROM valuations"},
      {"charge source", "label=" + big + "&chf_per_kwh=0.35", "application/x-www-form-urlencoded",
       [&](http::Request& r, Recorder& w) { settings.AddChargeSource(r, w); }, 500,
       "SELECT count(*) FROM charge_sources WHERE length(label) > 1000"},
  };
  // Looked up and not written out, so the prefix check below makes sure it is the German sentence
  // before the cases are compared with it.
  const std::string full = i18n::Localizer("de").T("storage.full");
  ASSERT_TRUE(full.starts_with("Speicher voll: nichts wurde gespeichert.")) << full;
  for (const auto& c : cases) {
    // Read anew for each case, because the limit has to be the size the file has at this moment.
    auto pages = g.writer->queryValue<int64_t>("PRAGMA page_count");
    ASSERT_TRUE(pages);
    // The database may not grow: the way SQLite meets a full disk.
    g.must("PRAGMA max_page_count = " + std::to_string(*pages));
    http::Request req;
    req.method = "POST";
    req.pathParams = {{"id", "C1"}};
    req.body = c.body;
    req.headers.set("Content-Type", c.contentType);
    req.headers.set("X-Test-Profile", "anna");
    i18n::WithLocalizer(req, i18n::Localizer("de"));
    Recorder w;
    c.run(req, w);
    // Lifted right after the command, so the next case starts on a database that can grow again.
    g.must("PRAGMA max_page_count = 1073741823");
    EXPECT_EQ(w.status(), c.status) << c.name;
    std::vector<std::string> told;
    while (auto ev = tab->tryPop())
      if (ev->IsUIEvent()) told.push_back(ev->Type + ":" + ev->Message);
    if (c.status == 204) {
      EXPECT_EQ(told, std::vector<std::string>{"ui.form.error:" + full}) << c.name;
    } else {
      EXPECT_EQ(w.body, full) << c.name;
      EXPECT_TRUE(told.empty()) << c.name;
    }
    // The charge source query looks only at labels over 1000 characters, so rows with ordinary
    // labels would not count.
    EXPECT_EQ(*g.writer->queryValue<int64_t>(c.countSQL), 0) << c.name;
  }
  ctx.cancel();
}

}  // namespace
}  // namespace movantra::features
