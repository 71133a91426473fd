// Staged uploads per second: one intake upload of a 12-megapixel JPEG
// (4000 × 3000) through the whole handler: the multipart body read as a
// stream with its progress counted, the file sniffed, the 300 px thumbnail
// decoded and encoded, and the bytes stored in the slot's row of a real
// database file. The photo is made with libvips before timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bus/bus.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/intake/intake.hpp"
#include "i18n/i18n.hpp"
#include "image/fixtures.hpp"

namespace {

using namespace movantra;
namespace fx = movantra::testing::images;

constexpr std::string_view kBoundary = "----benchform";

struct Discard : http::ResponseWriter {
  http::Headers h;
  int s = 0;
  http::Headers& header() override { return h; }
  void writeHeader(int st) override {
    if (!s) s = st;
  }
  std::size_t write(std::string_view d) override {
    if (!s) s = 200;
    return d.size();
  }
  void flush() override {}
  int status() const override { return s; }
};

void BM_StagedUpload12MP(benchmark::State& state) {
  const std::string photo = fx::save(fx::twoTone(4000, 3000, false, true), ".jpg[Q=92]");
  const std::string body = "--" + std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"page.jpg\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n" + photo + "\r\n--" + std::string(kBoundary) + "--\r\n";
  std::string dir = std::filesystem::temp_directory_path() / "movantra-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return state.SkipWithError("temporary folder");
  {
    auto writer = db::Open(dir + "/movantra.db");
    if (!writer) return state.SkipWithError(writer.error().message.c_str());
    (void)(*writer)->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('car1', 'c', 'M', 'M', 'default')");
    auto bus = bus::EventBus::Create();
    features::intake::OCRHandler h{.cmds = {*writer, bus, [](const http::Request&) { return std::string(); }}};
    (void)features::intake::insertPlaceholders(**writer, "default", "car1", "b1", "invoice", {{0, "page.jpg", ""}});
    for (auto _ : state) {
      http::Request req;
      req.method = "POST";
      req.rawQuery = "tab=t1&batch=b1&slot=0";
      req.body = body;
      req.headers.set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
      req.headers.set("Content-Length", std::to_string(body.size()));
      req.pathParams.emplace_back("id", "car1");
      Discard w;
      h.UploadStage(req, w);
      if (w.status() != 204) return state.SkipWithError("upload refused");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["uploads_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_mib"] = double(photo.size()) / (1 << 20);
    (void)(*writer)->close();
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_StagedUpload12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
