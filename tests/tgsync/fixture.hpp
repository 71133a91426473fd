#pragma once
// The outside world of a rarity sync, on loopback: a mirror root written
// from bytes, the fake open-data archive for the census downloads, and a
// fake SPARQL endpoint with a settable answer.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "archive.hpp"
#include "astramirror/manifest.hpp"
#include "rarity_fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "tgsync/sync.hpp"

namespace movantra::tgsync::testing {

inline std::string sha256Of(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

inline void putFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A mirror root holding these archive paths.
inline void writeMirror(const std::string& root, const std::map<std::string, std::string>& files) {
  astramirror::Manifest m;
  m.updatedAt = "2026-02-01T00:00:00Z";
  for (const auto& [path, bytes] : files) {
    auto hash = sha256Of(bytes);
    putFile(astramirror::blobPath(root, hash), bytes);
    astramirror::Entry e;
    e.path = path;
    e.sha256 = hash;
    e.size = int64_t(bytes.size());
    e.firstSeen = e.lastSeen = "2026-01-01T00:00:00Z";
    m.entries[path] = e;
  }
  auto r = astramirror::SaveManifest(root, m);
  EXPECT_TRUE(r) << r.error().message;
}

// A new-registration file of three Golfs (one a used import) and a Leaf.
inline std::string neuzuFile() {
  return tgbuild::testing::tsv({{"Typengenehmigungs-Nr", "Gebrauchtcode", "Erstinverkehrsetzung_Jahr"},
                                {"1VA001", "", "2004"},
                                {"1VA002", "A", "2005"},
                                {"1VA001", "", "2006"},
                                {"1NI001", "", "2012"}});
}

// A census of cars Golfs in service and one van; with mapped false the
// cars carry a code tgdata.db does not know.
inline std::string censusOf(int cars, bool mapped = true) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < cars; ++i) rows.push_back({mapped ? "1VA001" : "9ZZ001", "001", "2004", "I", "ZH", "B"});
  rows.push_back({"1VA001", "002", "2004", "I", "ZH", "B"});
  return tgbuild::testing::censusFile(rows);
}

// A SPARQL endpoint answering one status and body to every request, and
// keeping what the last request carried.
class FakeSPARQL {
 public:
  FakeSPARQL() : server_([this](http::Request& req, http::ResponseWriter& w) { serve(req, w); }) {}
  void answer(int status, std::string body) {
    std::lock_guard l(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string endpoint() const { return fmt::format("http://127.0.0.1:{}/sparql", server_.port()); }
  struct Seen {
    std::string target, userAgent, accept;
  };
  Seen last() const {
    std::lock_guard l(mu_);
    return last_;
  }
  int requests() const {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void serve(http::Request& req, http::ResponseWriter& w) {
    std::lock_guard l(mu_);
    ++requests_;
    last_ = {req.target, req.headers.get("User-Agent"), req.headers.get("Accept")};
    w.header().set("Content-Type", "application/sparql-results+json");
    w.writeHeader(status_);
    w.write(body_);
  }
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = R"({"results":{"bindings":[]}})";
  Seen last_;
  int requests_ = 0;
  movantra::testing::TestServer server_;
};

// A data directory with tgdata.db, a mirror with every new-registration
// file's first entry and both census endpoints, the fake archive holding
// the census files between them, and the fake endpoint.
struct SyncWorld {
  movantra::testing::TempDir dir;
  std::string data = dir.file("data"), mirror = dir.file("mirror");
  astramirror::testing::FakeArchive archive;
  FakeSPARQL sparql;

  SyncWorld() {
    std::filesystem::create_directories(data);
    tgbuild::testing::writeRarityTGData(data);
    const auto& series = censusSeries();
    writeMirror(mirror, {{neuzuRels()[0], neuzuFile()},
                         {series.front().rel, censusOf(10)},
                         {series.back().rel, censusOf(10)}});
    for (size_t i = 1; i + 1 < series.size(); ++i) archive.put(series[i].rel, {.bytes = censusOf(10)});
  }
  std::string live() const { return data + "/rarity.db"; }
  SyncOptions options(CensusMode mode) const {
    SyncOptions o;
    o.dataDir = data;
    o.mirrorRoot = mirror;
    o.mode = mode;
    o.archiveBase = archive.base();
    o.sparqlEndpoint = sparql.endpoint();
    o.contact = "ops@example.org";
    return o;
  }
};

}  // namespace movantra::tgsync::testing
