// MB/s of Verify over one mirrored file of 256 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "astramirror/maintenance.hpp"
#include "astramirror/manifest.hpp"

namespace {
namespace fs = std::filesystem;
using namespace movantra::astramirror;

constexpr size_t kBlobBytes = size_t(256) << 20;

struct Mirror {
  std::string root;
  Mirror() {
    root = (fs::temp_directory_path() / fmt::format("mirror-bench-{}", ::getpid())).string();
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string tmp = root + "/blob.tmp";
    fs::create_directories(root);
    {
      std::ofstream out(tmp, std::ios::binary);
      for (size_t done = 0; done < kBlobBytes; done += block.size()) {
        out.write(block.data(), std::streamsize(block.size()));
        EVP_DigestUpdate(ctx, block.data(), block.size());
      }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
    fs::create_directories(fs::path(blobPath(root, hex)).parent_path());
    fs::rename(tmp, blobPath(root, hex));
    Manifest m;
    Entry e;
    e.path = "9000-EU-OBFCM/big.csv";
    e.sha256 = hex;
    e.size = int64_t(kBlobBytes);
    m.entries[e.path] = e;
    (void)SaveManifest(root, m);
  }
  ~Mirror() { fs::remove_all(root); }
};

void BM_Verify(benchmark::State& state) {
  static Mirror mirror;
  for (auto _ : state) {
    auto problems = Verify(mirror.root);
    if (!problems || !problems->empty()) state.SkipWithError("verify found problems");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlobBytes));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
