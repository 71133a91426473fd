#pragma once
// The builders of tgdata.db from the roads office's publications: the
// modern type-approval files (from 1995 on), the 1985–1995 raw data and the
// overall list workbook. Each takes its sources, the output path and the
// start time of the run, and returns the number of tg_specs rows written.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/rows.hpp"
#include "tgbuild/tgwriter.hpp"

namespace movantra::tgbuild {

using BuildTime = std::chrono::system_clock::time_point;

// Emission code and noise of a type ("emissionen.txt").
struct Emis {
  std::string code;
  double driveby = 0, standby = 0;
};

// Energy data of a type ("verbrauch.txt").
struct VerbRow {
  EnergyCols energy;
  int64_t co2 = 0;
  // WLTP sum when it is above 0, else the NEFZ sum; the higher row of a
  // code wins.
  double rank() const;
};

// A vehicle file's label and its columns for displacement, power, kerb
// weight, gross weight, braked trailer load, seats and fuel ("" for none).
struct FriendlyLayout {
  std::string label;
  std::string displacement, power, kerbWeight, grossWeight, trailerLoad, seats, fuel;
};

const FriendlyLayout& automobileLayout();
const FriendlyLayout& motoLayout();
const FriendlyLayout& trailerLayout();

VerbRow readVerbRow(const RowGetter& row);
Result<void> parseFriendlyFile(SpecDB& db, const std::string& path,
                               const std::unordered_map<std::string, Emis>& emissions,
                               const std::unordered_map<std::string, VerbRow>& energy, const FriendlyLayout& layout);
// The five paths: automobile, motorcycle, trailer, emissions, consumption;
// "" for a file that is not there.
Result<void> parseFriendly(SpecDB& db, const std::string& automobile, const std::string& moto,
                           const std::string& trailer, const std::string& emissions, const std::string& consumption);
Result<int64_t> BuildFriendly(const std::string& automobile, const std::string& moto, const std::string& trailer,
                              const std::string& emissions, const std::string& consumption, const std::string& out,
                              BuildTime builtAt);

// 1985–1995 raw data ("TSBASIS.txt").
Result<void> parseRohdaten(SpecDB& db, const std::string& path);
Result<int64_t> BuildRohdaten(const std::string& path, const std::string& out, BuildTime builtAt);

// The overall list workbook and its sheet of codes by number.
inline constexpr std::string_view kGesamtlisteSheet = "TG nach Nummer - RT par numéro";
using GesamtHeader = std::map<std::string, size_t, std::less<>>;
std::optional<GesamtHeader> detectHeader(const std::vector<std::string>& cells);
std::string genToEpoch(std::string_view format);
Result<void> parseGesamtliste(SpecDB& db, const std::string& path);
Result<int64_t> BuildGesamtliste(const std::string& path, const std::string& out, BuildTime builtAt);

// The TAS files of the merged build: three vehicle files (cars,
// motorcycles, trailers) and the emission file with emission codes, noise,
// consumption and CO2 by code.
struct TasLayout {
  std::string label;
  // Columns of kerb weight, gross weight, braked trailer load, displacement,
  // power, fuel and seats ("" for none).
  std::string kerbWeight, grossWeight, trailerLoad, displacement, power, fuel, seats;
  std::string groupOverride;  // "" lets add classify the row
};

const TasLayout& tasAutomobilLayout();
const TasLayout& tasMotorradLayout();
const TasLayout& tasAnhaengerLayout();

// A TAS vehicle-type code to its German text ("010" and "10" give
// PERSONENWAGEN); an unlisted code comes back trimmed, zeros included.
std::string decodeTASArt(std::string_view text);

struct TasEnergy {
  std::unordered_map<std::string, Emis> emissions;
  std::unordered_map<std::string, VerbRow> energy;
};
// An empty path gives two empty maps.
Result<TasEnergy> parseTASEnergy(const std::string& path);
Result<void> parseTASFile(SpecDB& db, const std::string& path, const TasEnergy& maps, const TasLayout& layout);
// "" for a file that is not given.
Result<void> parseTAS(SpecDB& db, const std::string& automobile, const std::string& moto, const std::string& trailer,
                      const std::string& emission);

// The sources of the merged build; "" for one that is absent.
struct MergedSources {
  std::string TGAutomobil, TGMoto, TGAnhaenger, Emissionen, Verbrauch;
  std::string TSBASIS, Gesamtliste;
  std::string TASAutomobil, TASMotorrad, TASAnhaenger, TASEmission;
};

// Every epoch into one tgdata.db, newest first and TAS last: the first row
// of a code wins.
Result<int64_t> BuildMerged(const std::string& out, BuildTime builtAt, const MergedSources& src);

// Opens, parses, finalizes and closes: the shape of every builder here.
template <typename Parse>
inline Result<int64_t> buildWith(const std::string& out, BuildTime builtAt, std::string_view source, Parse&& parse) {
  auto db = MOVANTRA_TRY(openSpecDB(out));
  if (auto r = parse(db); !r) {
    db.close();
    return std::unexpected(r.error());
  }
  auto n = db.finalize(source, builtAt);
  db.close();
  return n;
}

}  // namespace movantra::tgbuild
