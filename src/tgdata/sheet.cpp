/*
 * Turns an approval and its optional companions into the titled rows of a data sheet, ready to
 * display. BuildSheet copies the head data, then takes richSections when the TASSheet has fields
 * and leanSections otherwise; both end with the rows of emissionRows. Values pass through small
 * formatters that answer an empty string for missing input, and SectionsBuilder drops blank rows
 * and empty sections, so the section code needs no checks of its own. Thousands are grouped last,
 * on the finished text of chosen rows.
 */
#include "tgdata/sheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "tgdata/text.hpp"

namespace movantra::tgdata {

namespace {

// Accepts a decimal comma, so "5,4" is 5.4. The whole text must be a number: "1750-3000" or "5 kg"
// gives none, and the callers then decide what to do with the text.
std::optional<double> parseNumber(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c == ',') c = '.';
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The empty number must stay empty: a lone unit would not be blank, and the row would appear
// without a value.
std::string withUnit(const std::string& number, std::string_view unit) {
  if (number.empty()) return "";
  return number + " " + std::string(unit);
}

// The first positive value in the order given, so callers put the preferred source first.
std::string floatStr(std::initializer_list<double> values) {
  for (double v : values)
    if (v > 0) return shortestDecimal(v);
  return "";
}

// Wh/km to kWh/100 km is a division by 10: 165 becomes 16.5. Text that is not a number is dropped
// here, since it could not be converted.
std::string whKmToKwh100(std::string_view s) {
  auto t = trimSpace(s);
  if (t.empty()) return "";
  auto v = parseNumber(t);
  if (!v) return "";
  return shortestDecimal(*v / 10);
}

// Text that num passes through unparsed, such as a range, keeps its wording and gets the unit
// without a PS figure.
std::string kwPSStr(std::string_view s) {
  std::string n = num(s);
  if (n.empty()) return "";
  auto v = parseNumber(n);
  if (!v) return n + " kW";
  return kwPS(*v);
}

// Without a torque the speed alone says nothing, so the row is dropped; without a speed the torque
// stands alone.
std::string torque(std::string_view nm, std::string_view rpm) {
  std::string t = num(nm);
  if (t.empty()) return "";
  std::string r = num(rpm);
  if (r.empty()) return t + " Nm";
  return fmt::format("{} Nm @ {}", t, r);
}

// The trim removes the blank on the side of a missing value, the slash stays: "2 / 4", but "2 /"
// without wheels.
std::string axlesWheels(std::string_view axles, std::string_view wheels) {
  std::string a = num(axles), w = num(wheels);
  if (a.empty() && w.empty()) return "";
  return std::string(trimSpace(a + " / " + w));
}

// Missing dimensions are skipped and the others keep their order, so fewer than three numbers do
// not tell which one is absent.
std::string lwh(std::string_view l, std::string_view w, std::string_view h) {
  std::string out;
  for (auto part : {num(l), num(w), num(h)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += " \u00B7 ";
    out += part;
  }
  return out.empty() ? "" : out + " mm";
}

std::string oneLine(std::string_view s) {
  std::string out;
  for (auto piece : splitFields(s)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// Cuts a timestamp at its T. Without a T, find gives npos and substr returns the whole text.
std::string specDateOnly(std::string_view s) {
  auto t = trimSpace(s);
  return std::string(t.substr(0, t.find('T')));
}

// 0 stands for unknown in these integer fields, so it must become blank for the row to vanish.
std::string intStr(int64_t v) { return v == 0 ? "" : std::to_string(v); }

// Rows whose value is blank are left out; a section without rows too.
class SectionsBuilder {
 public:
  // Starts afresh and discards rows not yet closed with end, so begin and end must come in pairs.
  void begin(std::string titleKey) { cur_ = {std::move(titleKey), {}}; }
  void row(std::string labelKey, std::string value) {
    if (trimSpace(value).empty()) return;
    cur_.Rows.push_back({std::move(labelKey), std::move(value)});
  }
  // Unlike row, this adds the rows unchecked; the caller must have left out blank values.
  void rows(const std::vector<SheetRow>& rs) {
    for (const auto& r : rs) cur_.Rows.push_back(r);
  }
  void end() {
    if (!cur_.Rows.empty()) out_.push_back(std::move(cur_));
    // cur_ may just have been moved from; the reset gives it a defined empty state.
    cur_ = {};
  }
  std::vector<SheetSection> take() { return std::move(out_); }

 private:
  SheetSection cur_;
  std::vector<SheetSection> out_;
};

// The EU record goes first and the approval fills the gaps: cons and elec remember whether the
// record gave a usable figure, so neither appears twice. eu may be null, in which case the
// approval supplies everything.
std::vector<SheetRow> emissionRows(const Approval& s, const ECOCRecord* eu) {
  std::vector<SheetRow> out;
  bool cons = false, elec = false;
  if (!s.EmissionCode.empty()) out.push_back({"specsheet.emission_code", s.EmissionCode});
  if (!s.EfficiencyClass.empty()) out.push_back({"specsheet.efficiency_class", s.EfficiencyClass});
  if (eu) {
    if (!eu->EuroClass.empty()) out.push_back({"specsheet.euro_class", eu->EuroClass});
    auto numeric = [&](const char* key, const std::string& n, std::string_view unit) {
      // "0" counts as not given, and the false result opens the way for the approval's figure.
      if (n.empty() || n == "0") return false;
      out.push_back({key, n + " " + std::string(unit)});
      return true;
    };
    numeric("specsheet.co2_wltp", num(eu->CO2WLTP), "g/km");
    cons = numeric("specsheet.consumption", num(eu->ConsWLTP), "l/100 km");
    elec = numeric("specsheet.elec_consumption", whKmToKwh100(eu->ElecCons), "kWh/100 km");
  }
  if (!cons) {
    // WLTP before NEFZ: the older cycle serves only when there is no positive WLTP value.
    std::string n = floatStr({s.ConsWLTP, s.ConsNEFZ});
    if (!n.empty()) {
      auto fuel = trimSpace(s.Fuel);
      std::string_view unit = "l/100 km";
      // The approval keeps one consumption number whose unit depends on the fuel. The names are
      // compared exactly after trimming, so another spelling falls back to litres.
      if (fuel == "Elektrisch") {
        unit = "kWh/100 km";
      } else if (fuel == "Wasserstoff" || fuel == "Erdgas (CNG)" || fuel == "Erdgas (CNG) / Benzin" ||
                 fuel == "Wasserstoff / Elektr.") {
        unit = "kg/100 km";
      }
      out.push_back({"specsheet.consumption", n + " " + std::string(unit)});
    }
  }
  if (!elec) {
    std::string n = floatStr({s.ElecKWh100WLTP, s.ElecKWh100NEFZ});
    if (!n.empty()) out.push_back({"specsheet.elec_consumption", n + " kWh/100 km"});
  }
  auto noise = [&](const char* key, double own, const std::string* euValue) {
    std::string t = num(shortestDecimal(own));
    // The approval's own value wins when positive. Otherwise the EU value replaces it; without
    // one, the text "0" remains and is suppressed below.
    if (own <= 0 && euValue) t = num(*euValue);
    if (!t.empty() && t != "0") out.push_back({key, t + " dB(A)"});
  };
  noise("specsheet.noise_stationary", s.NoiseStationaryDB, eu ? &eu->NoiseStationary : nullptr);
  noise("specsheet.noise_driveby", s.NoiseDrivebyDB, eu ? &eu->NoiseDriveby : nullptr);
  return out;
}

// Builds the full sheet from the field map of the TASSheet. The order of the calls is the order on
// the sheet, and a field the map lacks reads as empty, so its row disappears.
std::vector<SheetSection> richSections(const Approval& s, const TASSheet& tas, const ECOCRecord* eu) {
  auto f = [&](std::string_view key) -> std::string {
    auto it = tas.Fields.find(key);
    return it == tas.Fields.end() ? "" : it->second;
  };
  // A value of blanks counts as missing, as it does in SectionsBuilder::row.
  auto orElse = [](const std::string& a, const std::string& b) { return trimSpace(a).empty() ? b : a; };
  SectionsBuilder b;
  b.begin("specsheet.identity");
  b.row("specsheet.make", s.Make);
  b.row("specsheet.model", orElse(f("commercialName"), s.Model));
  b.row("specsheet.type", f("type"));
  b.row("specsheet.category", orElse(s.VehicleClass, f("vehicleCategoryCode")));
  b.row("specsheet.vin_pattern", s.VINPrefix);
  b.row("specsheet.first_approval", specDateOnly(f("dateOfApproval")));
  b.end();
  b.begin("specsheet.engine");
  b.row("specsheet.engine_make", f("manufacturerOfTheEngine"));
  b.row("specsheet.engine_type", f("engineType"));
  b.row("specsheet.working_principle", f("chWorkingPrinciple"));
  b.row("specsheet.fuel", decodeFuel(f("chFuelType")));
  b.row("specsheet.cylinders", num(f("numberOfCylinders")));
  b.row("specsheet.displacement", withUnit(num(f("engineCapacity")), "cm³"));
  b.row("specsheet.power", kwPSStr(f("maximumNetPower")));
  b.row("specsheet.torque", torque(f("maximumTorque"), f("engineSpeedMaximumTorque")));
  b.row("specsheet.emission_treatment", decodeEmissionControl(f("exhaustEmissionTreatmentType")));
  b.end();
  b.begin("specsheet.drivetrain");
  b.row("specsheet.drive_type", decodeDrive(f("driveType")));
  b.row("specsheet.transmission", decodeGearbox(f("gearboxEmissions1.chGearboxType")));
  b.row("specsheet.top_speed", withUnit(num(f("maximumSpeedMechanicGearboxFrom")), "km/h"));
  b.end();
  b.begin("specsheet.masses");
  b.row("specsheet.kerb_weight", withUnit(num(f("chMassOfTheVehicleInRunningOrderMinimum")), "kg"));
  b.row("specsheet.gross_weight", withUnit(num(f("technicallyPermissibleMaximumLadenMassMinimum")), "kg"));
  b.row("specsheet.roof_load", withUnit(num(f("chTechnicallyPermMassRoof")), "kg"));
  b.row("specsheet.trailer_braked", withUnit(num(f("chTechPermTowMassBrakedTrailMech")), "kg"));
  b.row("specsheet.trailer_unbraked", withUnit(num(f("chTechPermTowMassUnbrTrailerMech")), "kg"));
  b.end();
  b.begin("specsheet.chassis");
  b.row("specsheet.axles_wheels", axlesWheels(f("numberOfAxles"), f("numberOfWheels")));
  // The chassis texts are free prose, possibly of several lines; clip makes them one line of at
  // most 72 characters.
  b.row("specsheet.suspension", clip(f("suspension"), 72));
  b.row("specsheet.steering", clip(f("steering"), 72));
  b.row("specsheet.brakes_main", clip(f("mainBrakeType"), 72));
  b.row("specsheet.brakes_parking", clip(f("parkingBrakeType"), 72));
  b.row("specsheet.tyres", clip(f("chTyreRims"), 72));
  b.end();
  b.begin("specsheet.dimensions");
  b.row("specsheet.lwh", lwh(f("lengthMinimum"), f("widthMinimum"), f("heightMinimum")));
  b.row("specsheet.wheelbase", withUnit(num(f("axleSpacingMinimum12")), "mm"));
  b.row("specsheet.seats", num(f("chNrOfSeatingPositionsMinimum")));
  b.row("specsheet.doors", f("chNrOfDoors"));
  b.end();
  b.begin("specsheet.emissions");
  b.rows(emissionRows(s, eu));
  b.end();
  return b.take();
}

// The short form for an approval without detail fields; it draws on the approval's own columns
// alone, apart from the emission rows.
std::vector<SheetSection> leanSections(const Approval& s, const ECOCRecord* eu) {
  SectionsBuilder b;
  b.begin("specsheet.key_facts");
  b.row("specsheet.make", s.Make);
  b.row("specsheet.model", s.Model);
  b.row("specsheet.displacement", withUnit(intStr(s.DisplacementCcm), "cm³"));
  b.row("specsheet.fuel", s.Fuel);
  b.row("specsheet.power", kwPS(s.PowerKw));
  b.row("specsheet.kerb_weight", withUnit(intStr(s.KerbWeightKg), "kg"));
  b.row("specsheet.gross_weight", withUnit(intStr(s.GrossWeightKg), "kg"));
  b.row("specsheet.seats", intStr(s.Seats));
  b.end();
  b.begin("specsheet.emissions");
  b.rows(emissionRows(s, eu));
  b.end();
  return b.take();
}

}  // namespace

// The fewest digits that read back as the same double, without an exponent: 5.4 stays "5.4" and a
// million is "1000000". The longest fixed form of a double has well over 300 characters, hence the
// size of the buffer.
std::string shortestDecimal(double v) {
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buf, p);
}

// Normalises a number, "5,40" becoming "5.4". Other text comes back trimmed but otherwise
// unchanged, so a result that is not empty need not be numeric.
std::string num(std::string_view s) {
  auto t = trimSpace(s);
  if (t.empty()) return "";
  auto v = parseNumber(t);
  if (!v) return std::string(t);
  return shortestDecimal(*v);
}

// Adding 0.5 before the cut rounds to the nearest whole PS: 110 kW is 149.56, shown as "110 kW
// (150 PS)". Zero, negative and NaN give an empty string.
std::string kwPS(double kw) {
  if (!(kw > 0)) return "";
  return fmt::format("{} kW ({} PS)", shortestDecimal(kw), int64_t(kw * 1.35962 + 0.5));
}

// n counts code points, not bytes, and includes the ellipsis: a longer text keeps at most n − 1 of
// its own and gains one.
std::string clip(std::string_view s, size_t n) {
  std::string line = oneLine(s);
  if (codePoints(line) <= n) return line;
  // The first n − 1 code points.
  size_t bytes = 0, count = 0;
  while (bytes < line.size() && count + 1 < n) {
    auto b = static_cast<unsigned char>(line[bytes]);
    // The first byte of a UTF-8 sequence tells its length, so the cut never falls inside a
    // character. The min below stops a sequence broken off at the end from running past the text.
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    bytes = std::min(line.size(), bytes + len);
    ++count;
  }
  std::string head(trimSpace(std::string_view(line).substr(0, bytes)));
  return head + "\u2026";
}

std::string groupApostrophe(int64_t n) {
  // Negating the smallest int64_t would overflow; adding 1 first and giving it back as unsigned
  // stays in range.
  std::string digits = std::to_string(n < 0 ? -(n + 1) + uint64_t(1) : uint64_t(n));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Sets the mark where a multiple of three digits remains: in 12345 that is at index 2, giving
    // 12'345.
    if (i && (digits.size() - i) % 3 == 0) out += '\'';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Groups whole numbers inside a text and leaves decimals, codes and already grouped numbers alone:
// "4284 · 1789 mm" becomes "4'284 · 1'789 mm", while "1968.5" and "A1234" stay.
std::string groupStandaloneNumbers(std::string_view s) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto joins = [&](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ',' || c == '\'';
  };
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (!isDigit(s[i]) || (i > 0 && joins(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    size_t j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    std::string_view run = s.substr(i, j - i);
    const bool alone = j == s.size() || !joins(s[j]);
    // 18 digits always fit an int64_t, so stoll cannot overflow; below four digits there is
    // nothing to group.
    if (alone && run.size() >= 4 && run.size() <= 18) out += groupApostrophe(std::stoll(std::string(run)));
    else out += run;
    i = j;
  }
  return out;
}

// Without an approval there is no sheet; the other three records may be null. Rarity is not set
// here, so RarityMark answers 0 until the caller fills it.
std::optional<SpecSheet> BuildSheet(const Approval* approval, const TASSheet* tas, const ECOCRecord* ecoc,
                                    const Generation* gen, SheetFormat format) {
  if (!approval) return std::nullopt;
  SpecSheet s;
  // Rich implies that tas is not null, which the choice of sections below relies on when it
  // dereferences it.
  s.Rich = tas && !tas->Fields.empty();
  s.Make = approval->Make;
  s.Model = approval->Model;
  s.TGCode = approval->TGCode;
  s.Category = approval->VehicleClass;
  s.Body = approval->Body;
  s.Epoch = approval->SourceEpoch;
  s.EfficiencyClass = approval->EfficiencyClass;
  s.Bestand = approval->Bestand;
  s.BestandKnown = approval->BestandKnown;
  if (tas) {
    s.Version = tas->Version;
    s.Definitive = tas->Definitive;
  }
  if (gen) {
    s.GenKind = gen->Kind;
    s.GenKey = gen->GenKey;
    s.GenYearFrom = gen->YearFrom;
    s.GenYearTo = gen->YearTo;
    s.GenBestand = gen->Bestand;
    s.GenNCodes = gen->NCodes;
  }
  s.Sections = s.Rich ? richSections(*approval, *tas, ecoc) : leanSections(*approval, ecoc);
  if (format.GroupThousands) {
    // Grouping is limited to rows that hold amounts. Elsewhere, as in a type, engine code or date,
    // a run of four digits may be part of a name or a year and must stay as it is.
    static constexpr std::string_view kMeasured[] = {
        "specsheet.displacement",     "specsheet.power",        "specsheet.torque",    "specsheet.top_speed",
        "specsheet.kerb_weight",      "specsheet.gross_weight", "specsheet.roof_load", "specsheet.trailer_braked",
        "specsheet.trailer_unbraked", "specsheet.lwh",          "specsheet.wheelbase", "specsheet.co2_wltp",
    };
    for (auto& sec : s.Sections)
      for (auto& row : sec.Rows)
        if (std::find(std::begin(kMeasured), std::end(kMeasured), row.LabelKey) != std::end(kMeasured))
          row.Value = groupStandaloneNumbers(row.Value);
  }
  return s;
}

// "2004–2008" for a range; one year when the end is unknown or equals the start, and nothing
// without a start.
std::string SpecSheet::YearSpan() const {
  if (GenYearFrom <= 0) return "";
  if (GenYearTo <= 0 || GenYearTo == GenYearFrom) return std::to_string(GenYearFrom);
  return fmt::format("{}\u2013{}", GenYearFrom, GenYearTo);
}

// The stock of the generation comes before that of the single approval code. The flag tells an
// unknown stock from a number, as a count of 0 is reported as not known.
std::pair<int64_t, bool> SpecSheet::RarityCount() const {
  if (GenBestand > 0) return {GenBestand, true};
  if (BestandKnown && Bestand > 0) return {Bestand, true};
  return {0, false};
}

// A known production figure outranks the registration count. The lower mark needs category M1 and
// 1 to 25 registrations; 0 registrations give no mark.
int SpecSheet::RarityMark() const {
  if (!Rarity) return 0;
  if (Rarity->Produced > 0) return 2;
  if (Rarity->RegsTotal >= 1 && Rarity->RegsTotal <= 25 && Category == "M1") return 1;
  return 0;
}

std::string SpecSheet::ProducedGrouped() const {
  if (!Rarity || Rarity->Produced <= 0) return "";
  return groupApostrophe(Rarity->Produced);
}

}  // namespace movantra::tgdata
