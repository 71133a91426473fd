// tas.db: one row per TAS type-approval code, its whitelisted fields as a
// compact JSON object.
#include <algorithm>
#include <optional>

#include "core/gojson.hpp"
#include "tgbuild/refdbs.hpp"

namespace movantra::tgbuild {

namespace {

constexpr const char* kTASSchema =
    "CREATE TABLE tas_spec (tg_code TEXT PRIMARY KEY, version INTEGER, definitive TEXT, spec_json TEXT);"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);";

// The field names in ascending byte order, the order of spec_json's keys.
const std::vector<std::string_view>& sortedSheetFields() {
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(tasSheetFields().begin(), tasSheetFields().end());
    std::sort(v.begin(), v.end());
    return v;
  }();
  return sorted;
}

}  // namespace

const std::array<std::string_view, 49>& tasSheetFields() {
  static const std::array<std::string_view, 49> fields = {
      "makeName", "commercialName", "type", "vehicleCategoryCode", "chVehicleBodyFormCode", "chVinPrefix",
      "dateOfApproval", "manufacturerOfTheEngine", "engineType", "chWorkingPrinciple", "chFuelType", "stroke",
      "numberOfCylinders", "engineCapacity", "maximumNetPower", "engineSpeedMaximumNetPower", "maximumTorque",
      "engineSpeedMaximumTorque", "exhaustEmissionTreatmentType", "driveType", "gearboxEmissions1.chGearboxType",
      "maximumSpeedMechanicGearboxFrom", "lengthMinimum", "widthMinimum", "heightMinimum", "axleSpacingMinimum12",
      "axleTrackMinimum1", "axleTrackMinimum2", "chFrontOverhangMinimum", "rearOverhangMinimum",
      "chMassOfTheVehicleInRunningOrderMinimum", "technicallyPermissibleMaximumLadenMassMinimum",
      "chTechnicallyPermMassFrontAxleMin", "chTechnicallyPermMassRearAxleMin", "chTechnicallyPermMassRoof",
      "chTowableMassesBoolean", "chTechPermTowMassBrakedTrailMech", "chTechPermTowMassUnbrTrailerMech",
      "numberOfAxles", "numberOfWheels", "suspension", "steering", "mainBrakeType", "parkingBrakeType", "chTyreRims",
      "chNrOfSeatingPositionsMinimum", "chNrOfSeatingPositionsFrontMinimum", "chNrOfDoors", "chPositionOfMirrors"};
  return fields;
}

Result<int64_t> BuildTAS(const std::string& src, const std::string& out, BuildTime now) {
  std::optional<RefFileWriter> file;
  sqlite3_stmt* insert = nullptr;
  std::optional<Error> own;  // an error of this builder, returned as it is
  bool headerRead = false;
  int64_t count = 0;

  auto onHeader = [&](const HeaderMap& header) -> Result<void> {
    headerRead = true;
    // Checked before the output is created: a file without codes replaces
    // nothing.
    if (!header.contains("chTypeApprovalNumber")) {
      own = Error("TAS: missing chTypeApprovalNumber column");
      return std::unexpected(*own);
    }
    auto f = RefFileWriter::create(out);
    if (!f) return std::unexpected(*(own = f.error()));
    file.emplace(std::move(*f));
    if (auto r = file->exec(kTASSchema); !r) return std::unexpected(*(own = wrap(r.error(), "tas schema")));
    if (auto r = file->exec("BEGIN"); !r) return std::unexpected(*(own = r.error()));
    auto st = file->prepare("INSERT OR IGNORE INTO tas_spec (tg_code,version,definitive,spec_json) VALUES (?,?,?,?)");
    if (!st) return std::unexpected(*(own = st.error()));
    insert = *st;
    return ok();
  };

  auto onRow = [&](const RowGetter& row) -> Result<void> {
    std::string code = tgdata::NormalizeTG(row("chTypeApprovalNumber"));
    if (code.empty()) return ok();
    gojson::Writer json;
    json.beginObject();
    for (std::string_view name : sortedSheetFields()) {
      std::string_view cell = row(name);
      if (!cell.empty()) json.key(name).string(cell);
    }
    json.endObject();
    RefFileWriter::bindText(insert, 1, code);
    sqlite3_bind_int64(insert, 2, toInt(row("versionNo")));
    RefFileWriter::bindText(insert, 3, row("definitive"));
    RefFileWriter::bindText(insert, 4, json.str());
    if (auto r = file->step(insert); !r) return std::unexpected(*(own = r.error()));
    ++count;  // a repeated code counts although its row is dropped
    return ok();
  };

  auto read = forEachCSVRow(src, onHeader, onRow);
  if (!read) {
    if (own) return std::unexpected(*own);
    if (read.error().is("csv_header")) return wrapErr(Error(read.error().message), "read TAS header");
    if (!headerRead) return std::unexpected(read.error());
    return fail("read TAS row {}: {}", count, read.error().message);
  }
  if (auto r = file->writeMeta({{"schema_version", "2"},
                                {"generated_at", formatBuildTime(now)},
                                {"source", "4000-Typengenehmigungen_TAS/4300-Datensaetze (TAS_Automobil.csv)"},
                                {"rows", std::to_string(count)}});
      !r)
    return std::unexpected(r.error());
  MOVANTRA_TRY(file->exec("COMMIT"));
  MOVANTRA_TRY(file->install());
  return count;
}

}  // namespace movantra::tgbuild
