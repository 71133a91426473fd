// MB/s of one 256 MiB download from a loopback archive into a blob: the
// body streams to disk through the hasher, then moves into place.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "archive.hpp"
#include "astramirror/sync.hpp"
#include "log/log.hpp"

namespace {
namespace fs = std::filesystem;
using namespace movantra::astramirror;

constexpr size_t kBytes = size_t(256) << 20;

void BM_FetchBlob(benchmark::State& state) {
  movantra::log::setDefault(movantra::log::makeHandler(movantra::log::Format::Text, movantra::log::Level::Error));
  testing::FakeArchive archive;
  std::string bytes(kBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 2654435761u >> 13);
  archive.put("9000-EU-OBFCM/big.csv", {std::move(bytes)});
  auto remote = archive.remote();
  Source src;
  src.Path = "9000-EU-OBFCM";
  src.BaseURL = remote.euBase;
  std::string root = (fs::temp_directory_path() / fmt::format("mirror-fetch-{}", ::getpid())).string();
  for (auto _ : state) {
    auto got = fetchBlob(remote, root, "9000-EU-OBFCM/big.csv", src);
    if (!got || got->second != int64_t(kBytes)) state.SkipWithError("download failed");
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_FetchBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
