#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/obfcm.hpp"
#include "app/tools.hpp"
#include "astramirror/manifest.hpp"
#include "support.hpp"
#include "tgdata/realworld.hpp"

namespace movantra::app {
namespace {
namespace fs = std::filesystem;
using movantra::testing::TempDir;

// A stream whose text can be read back.
struct Capture {
  std::FILE* f = std::tmpfile();
  ~Capture() { std::fclose(f); }
  std::string text() {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
};

// Sets an environment variable for one test, restoring it afterwards.
struct EnvVar {
  std::string name;
  std::optional<std::string> before;
  EnvVar(std::string n, const std::string& v) : name(std::move(n)) {
    if (const char* b = std::getenv(name.c_str())) before = b;
    ::setenv(name.c_str(), v.c_str(), 1);
  }
  ~EnvVar() {
    if (before) ::setenv(name.c_str(), before->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hexSHA256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

constexpr const char* kOBFCMHeader = "EEA_Mh,EEA_Cn,EEA_Ec,EEA_Ep,EEA_Ft,EEA_Fm,EEA_Fc,RW_FC,RW_EC,RW_eds,EEA_VFN\n";

// Thirty vehicles: twenty petrol cars in two groups, four plug-ins, and
// skipped records whose reasons first occur out of byte order.
std::string fixtureCSV() {
  std::string s = kOBFCMHeader;
  s += "VW,GOLF,1498,85,PETROL,M,5,0,,,\n";                 // implausible consumption
  s += "VW,GOLF,,85,PETROL,M,5,6,,,\n";                     // no displacement/power
  s += "VW,,1498,85,PETROL,M,5,6,,,\n";                     // no commercial name
  s += "VW,GOLF,1498,85,PETROL,M,5,\"6,1\",,,\n";           // no consumption pair
  s += "TESLA,MODEL 3,,208,ELECTRIC,,,,,14.5,100\n";        // no displacement/power
  for (int i = 0; i < 12; ++i) s += "VOLKSWAGEN,golf ,1498.4,85,petrol,m,5," + std::to_string(6 + i % 3) + ",,,IP-G1\n";
  for (int i = 0; i < 8; ++i) s += "SKODA,OCTAVIA,1968,110,DIESEL,M,4.5,5.5,,,\n";
  for (int i = 0; i < 4; ++i) s += "BMW,330E,1998,135,PETROL/ELECTRIC,P,1.5,4," + std::to_string(16 + i) + ",60,\n";
  return s;
}

Result<void> run(const std::vector<std::string>& args, Capture& out, Capture& err) {
  return runOBFCM(args, OBFCMIO{out.f, err.f});
}

TEST(OBFCMTool, BuildsFromALocalFileAndReports) {
  TempDir dir;
  EnvVar noMirror("MOVANTRA_ASTRA_MIRROR", dir.file("no-mirror-here"));
  std::string bytes = fixtureCSV();
  put(dir.file("f.csv"), bytes);
  Capture out, err;
  auto r = run({"-csv", dir.file("f.csv"), "-out", dir.file("rw.db")}, out, err);
  ASSERT_TRUE(r) << r.error().message;
  std::string text = out.text();
  std::regex first("obfcm: " + dir.file("rw.db") + R"( from 29 rows \(24 used, 5 skipped\) in \d+s\n)");
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(std::regex_match(text.substr(0, nl + 1), first)) << text;
  EXPECT_EQ(text.substr(nl + 1),
            "  3 types, 1 families, 3 drivetrain classes\n"
            "  source sha256 " + hexSHA256(bytes) + " (0.00 GB)\n"
            "  skipped: implausible consumption  1\n"
            "  skipped: no commercial name       1\n"
            "  skipped: no consumption pair      1\n"
            "  skipped: no displacement/power    2\n");
  EXPECT_EQ(err.text(), "");

  auto rw = tgdata::RealWorldDB::Open(dir.file("rw.db"));
  ASSERT_TRUE(rw) << rw.error().message;
  auto meta = rw->Meta();
  EXPECT_EQ(meta.SchemaVersion, "2");
  EXPECT_EQ(meta.SourceSHA256, hexSHA256(bytes));
  EXPECT_EQ(meta.ReportingYears, "2021-2023");
  EXPECT_EQ(meta.Groups, "3");
  auto cls = rw->RealWorldClass("petrol", "m");
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->N, 12);
  EXPECT_DOUBLE_EQ(cls->OfficialL100, 5);
  EXPECT_DOUBLE_EQ(cls->RealL100, 7);
  EXPECT_DOUBLE_EQ(cls->Factor, 1.4);
  EXPECT_FALSE(rw->RealWorldClass("ELECTRIC", ""));
  ASSERT_TRUE(rw->Close());
}

TEST(OBFCMTool, NoSkipLinesWithoutSkips) {
  TempDir dir;
  put(dir.file("f.csv"), std::string(kOBFCMHeader) + "SKODA,OCTAVIA,1968,110,DIESEL,M,4.5,5.5,,,\n");
  Capture out, err;
  ASSERT_TRUE(run({"-csv", dir.file("f.csv"), "-out", dir.file("rw.db")}, out, err));
  EXPECT_EQ(out.text().find("skipped:"), std::string::npos) << out.text();
}

TEST(OBFCMTool, MissingColumnLeavesTheOldFile) {
  TempDir dir;
  put(dir.file("f.csv"), "EEA_Mh,EEA_Cn,EEA_Ec,EEA_Ep,EEA_Ft,EEA_Fc,RW_FC\nVW,GOLF,1498,85,PETROL,5,6\n");
  put(dir.file("rw.db"), "the previous build");
  Capture out, err;
  auto r = run({"-csv", dir.file("f.csv"), "-out", dir.file("rw.db")}, out, err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "OBFCM: missing column \"EEA_Fm\" (header has 7 columns)");
  EXPECT_EQ(slurp(dir.file("rw.db")), "the previous build");
  EXPECT_EQ(out.text(), "");
}

TEST(OBFCMTool, ReadsTheMirror) {
  TempDir dir;
  std::string root = dir.file("mirror"), bytes = fixtureCSV(), hash = hexSHA256(bytes);
  put(astramirror::blobPath(root, hash), bytes);
  astramirror::Manifest m;
  astramirror::Entry e;
  e.path = "9000-EU-OBFCM/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv";
  e.sha256 = hash;
  e.size = static_cast<int64_t>(bytes.size());
  m.entries[e.path] = e;
  ASSERT_TRUE(astramirror::SaveManifest(root, m));

  Capture out, err;
  auto r = run({"-mirror", root, "-out", dir.file("rw.db")}, out, err);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(out.text().find("source sha256 " + hash), std::string::npos);

  // The environment names the default root.
  EnvVar env("MOVANTRA_ASTRA_MIRROR", root);
  Capture out2, err2;
  auto r2 = run({"-out", dir.file("rw2.db")}, out2, err2);
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_TRUE(fs::exists(dir.file("rw2.db")));
}

TEST(OBFCMTool, AMirrorWithoutTheFileFailsAndWritesNothing) {
  TempDir dir;
  std::string root = dir.file("mirror");
  ASSERT_TRUE(astramirror::SaveManifest(root, astramirror::Manifest{}));
  Capture out, err;
  auto r = run({"-mirror", root, "-out", dir.file("rw.db")}, out, err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "9000-EU-OBFCM/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv is not in the mirror at " +
                                   root + " (run `movantra astra-mirror -only 9000-EU-OBFCM`)");
  EXPECT_FALSE(fs::exists(dir.file("rw.db")));
  EXPECT_EQ(out.text(), "");
}

TEST(OBFCMTool, FlagsAndDispatch) {
  Capture out, err;
  auto help = run({"-h"}, out, err);
  ASSERT_FALSE(help);
  EXPECT_TRUE(help.error().is("help"));
  std::string usage = err.text();
  EXPECT_TRUE(usage.starts_with("Usage of movantra obfcm:")) << usage;
  for (const char* text : {"read this local CSV instead of the mirror", "output SQLite path (overwritten)",
                           "mirror root to read the pinned OBFCM snapshot from; default $MOVANTRA_ASTRA_MIRROR"})
    EXPECT_NE(usage.find(text), std::string::npos) << text;

  Capture err2;
  EXPECT_EQ(dispatchTool({"movantra", "obfcm", "-help"}, err2.f), 0);
  EXPECT_EQ(dispatchTool({"movantra", "obfcm", "-nope"}, err2.f), 2);
  TempDir dir;
  Capture err3;
  EXPECT_EQ(dispatchTool({"movantra", "obfcm", "-csv", dir.file("missing.csv"), "-out", dir.file("rw.db")}, err3.f), 1);
  EXPECT_EQ(err3.text(), "obfcm: open " + dir.file("missing.csv") + ": No such file or directory\n");
}

}  // namespace
}  // namespace movantra::app
