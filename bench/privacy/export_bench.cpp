// Archive megabytes per second of the full data export of one profile with
// 20 vehicles, ten years of entries (100 a year per vehicle) and 500 photos
// of 150 kB each, written to a file; the counter "peak_rss_MB" is the
// process's peak resident size after the runs (the fixture's own database
// pages included).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "db/assets.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/privacy/archive.hpp"
#include "log/log.hpp"

namespace {

using namespace movantra;
namespace fs = std::filesystem;

struct Fixture {
  std::string dir;
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<db::assets::BlobStore> blobs;

  Fixture() {
    dir = (fs::temp_directory_path() / fmt::format("movantra-export-bench-{}", ::getpid())).string();
    fs::create_directories(dir);
    db = *db::Open(dir + "/movantra.db");
    blobs = std::make_shared<db::assets::BlobStore>(db);
    (void)db->transact([](db::Tx& tx) -> Result<void> {
      for (int c = 0; c < 20; ++c) {
        (void)tx.exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES (?, ?, 'Make', 'Model', 'default')",
                      fmt::format("C{}", c), fmt::format("Car {}", c));
        for (int e = 0; e < 1000; ++e)
          (void)tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                        "(?, ?, ?, 'Tankfüllung Migrol', ?, ?, 'fuel')",
                        fmt::format("E{}-{}", c, e), fmt::format("C{}", c),
                        fmt::format("{}-{:02d}-{:02d}", 2015 + e / 100, 1 + e % 12, 1 + e % 28), 50.0 + e % 90,
                        1000 * e);
      }
      return ok();
    });
    std::mt19937 rng(7);
    std::string photo(150 * 1024, '\0');
    for (int p = 0; p < 500; ++p) {
      for (auto& ch : photo) ch = static_cast<char>(rng());
      const std::string key = fmt::format("document/D{}.jpg", p);
      (void)blobs->Put(key, photo, "image/jpeg");
      (void)db->exec("INSERT INTO documents (id, profile_id, kind, title, asset_key) VALUES (?, 'default', 'photo', ?, ?)",
                     fmt::format("D{}", p), fmt::format("Photo {}", p), key);
    }
  }
  ~Fixture() {
    (void)db->close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_FullDataExport(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Error));
  static Fixture fx;
  const std::string out = fx.dir + "/out.zip";
  int64_t bytes = 0;
  for (auto _ : state) {
    std::remove(out.c_str());
    auto zw = features::privacy::ZipWriter::Create(out);
    if (!zw || !features::privacy::buildDataExportZip({.db = fx.db, .blobs = fx.blobs}, **zw, "default") ||
        !(*zw)->close()) {
      state.SkipWithError("export failed");
      return;
    }
    bytes += static_cast<int64_t>(fs::file_size(out));
  }
  state.SetBytesProcessed(bytes);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FullDataExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

