#include "app/tg_etl.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/flags.hpp"
#include "tgbuild/builders.hpp"
#include "tgbuild/refdbs.hpp"

namespace movantra::app {
namespace {

// The path in dir when the file system reports something there, else "".
std::string present(const std::string& dir, const std::string& name) {
  std::filesystem::path p = std::filesystem::path(dir) / name;
  std::error_code ec;
  return std::filesystem::exists(p, ec) ? p.string() : std::string();
}

std::string firstPresent(const std::string& dir, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto p = present(dir, name); !p.empty()) return p;
  return "";
}

}  // namespace

Result<void> runTGETL(const std::vector<std::string>& args, const TGETLIO& io) {
  FlagSet fs("movantra tg-etl");
  std::string in, tsbasis, gesamtliste, tas, merged, ecoc, out;
  fs.stringVar(&in, "in", "",
               "≥1995: directory with TG-Automobil.txt (+ TG-Moto.txt, TG-Anhaenger.txt, emissionen.txt, "
               "verbrauch.txt)");
  fs.stringVar(&tsbasis, "tsbasis", "", "1985–1995: path to TSBASIS.txt (2322-Rohdaten)");
  fs.stringVar(&gesamtliste, "gesamtliste", "",
               "≤1985: path to Neuzugaenge_und_Gesamtliste.xlsx (2100)");
  fs.stringVar(&tas, "tas", "",
               "§89 Inc B: path to TAS_Automobil.csv (4000/4300) → tas.db rich-spec store");
  fs.stringVar(&merged, "merged", "", "all epochs: directory holding the source files → one tgdata.db");
  fs.stringVar(&ecoc, "ecoc", "",
               "§89 Inc C: path to eDatenblatt.csv (3000) → ecoc.db energy/Euro enrichment");
  fs.stringVar(&out, "out", "tgdata.db", "output SQLite path (overwritten)");
  if (auto p = fs.parse(args); !p) {
    if (p.error().is("flag")) fmt::print(io.err, "{}\n", p.error().message);
    std::fputs(fs.usage().c_str(), io.err);
    return std::unexpected(p.error());
  }

  int sources = 0;
  for (const std::string* s : {&in, &tsbasis, &gesamtliste, &tas, &merged, &ecoc})
    if (!s->empty()) ++sources;
  if (sources != 1) return fail("give exactly one of -merged / -in / -tsbasis / -gesamtliste / -tas / -ecoc");

  // A TAS or certificate build writes its own file unless -out names one,
  // so that it never replaces the type-approval database by default.
  if (!fs.isSet("out")) {
    if (!tas.empty()) out = "tas.db";
    if (!ecoc.empty()) out = "ecoc.db";
  }

  const auto start = std::chrono::system_clock::now();
  Result<int64_t> rows = 0;
  if (!in.empty()) {
    auto automobile = present(in, "TG-Automobil.txt"), moto = present(in, "TG-Moto.txt"),
         trailer = present(in, "TG-Anhaenger.txt");
    if (automobile.empty() && moto.empty() && trailer.empty())
      return fail("{} holds none of TG-Automobil.txt / TG-Moto.txt / TG-Anhaenger.txt", in);
    rows = tgbuild::BuildFriendly(automobile, moto, trailer, present(in, "emissionen.txt"),
                                  present(in, "verbrauch.txt"), out, start);
  } else if (!tsbasis.empty()) {
    rows = tgbuild::BuildRohdaten(tsbasis, out, start);
  } else if (!gesamtliste.empty()) {
    rows = tgbuild::BuildGesamtliste(gesamtliste, out, start);
  } else if (!tas.empty()) {
    rows = tgbuild::BuildTAS(tas, out, start);
  } else if (!merged.empty()) {
    tgbuild::MergedSources src;
    src.TGAutomobil = present(merged, "TG-Automobil.txt");
    src.TGMoto = present(merged, "TG-Moto.txt");
    src.TGAnhaenger = present(merged, "TG-Anhaenger.txt");
    src.Emissionen = present(merged, "emissionen.txt");
    src.Verbrauch = present(merged, "verbrauch.txt");
    src.TSBASIS = present(merged, "TSBASIS.txt");
    src.Gesamtliste = firstPresent(merged, {"Neuzugaenge_und_Gesamtliste.xlsx", "Gesamtliste.xlsx"});
    src.TASAutomobil = present(merged, "TAS_Automobil.csv");
    src.TASMotorrad = present(merged, "TAS_Motorrad.csv");
    src.TASAnhaenger = present(merged, "TAS_Anhaenger.csv");
    src.TASEmission = present(merged, "TAS_Emission.csv");
    rows = tgbuild::BuildMerged(out, start, src);
  } else {
    rows = tgbuild::BuildECOC(ecoc, out, start);
  }
  if (!rows) return std::unexpected(rows.error());

  auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::system_clock::now() - start);
  fmt::print(io.out, "tg-etl: wrote {} TG rows to {} in {}\n", *rows, out, formatDuration(took));
  return ok();
}

}  // namespace movantra::app
