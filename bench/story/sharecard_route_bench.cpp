// Requests per second of the share-card route on the assembled program over
// loopback: a revalidation answered 304 from the entity tag alone, and a
// full render of the "kennzahl" card (drawing and PNG encoding).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "log/log.hpp"
#include "testclient.hpp"

namespace {
using namespace movantra;
namespace fs = std::filesystem;

struct Program {
  std::string dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;

  Program() {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Error));
    dir = (fs::temp_directory_path() / fmt::format("sharecard-bench-{}", ::getpid())).string();
    fs::create_directories(dir);
    cfg.DBPath = dir + "/movantra.db";
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    auto w = *db::Open(cfg.DBPath);
    (void)w->exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id) VALUES "
                  "('c1', 'Nova', 'Nova', 'GT', 2019, 'default')");
    for (int i = 0; i < 520; ++i)
      (void)w->exec(fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                                "('e{0}', 'c1', date('2016-01-04', '+{0} days'), 'Tanken', 80, {1}, 'fuel')",
                                i * 7, 10000 + i * 300));
    (void)w->close();
    auto a = app::setupApp(ctx, "0.0.0", cfg);
    if (!a) std::abort();
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  ~Program() {
    ctx.cancel();
    server->stop();
    server.reset();
    (void)app.close();
    fs::remove_all(dir);
  }
  movantra::testing::Response get(const std::string& etag = {}) {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", fmt::format("127.0.0.1:{}", server->port())},
                                                          {"Sec-Fetch-Site", "same-origin"}};
    if (!etag.empty()) h.emplace_back("If-None-Match", etag);
    return movantra::testing::fetch(server->port(), "GET", "/api/cars/c1/share-card/kennzahl", h);
  }
};

Program& program() {
  static Program p;
  return p;
}

void BM_Revalidation304(benchmark::State& state) {
  auto& p = program();
  std::string tag = p.get().headers.get("ETag");
  for (auto _ : state)
    if (p.get(tag).status != 304) state.SkipWithError("not revalidated");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Revalidation304)->UseRealTime();

void BM_FullRender(benchmark::State& state) {
  auto& p = program();
  for (auto _ : state)
    if (p.get().status != 200) state.SkipWithError("no card");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullRender)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
