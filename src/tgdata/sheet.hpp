#pragma once
// The factory data sheet of one type approval: identity fields, generation
// figures and ordered sections of rows whose labels are message keys and
// whose values are formatted already. With a TAS record the sheet has the
// rich layout (up to seven sections), without one the lean layout (key
// facts and emissions).
//
//   auto sheet = tgdata::BuildSheet(&approval, tas ? &*tas : nullptr, ecoc ? &*ecoc : nullptr, nullptr);
//   for (const auto& s : sheet->Sections) render(T(s.TitleKey), s.Rows);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tgdata/ecoc.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tas.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

struct SheetRow {
  std::string LabelKey;
  std::string Value;  // units included
};

struct SheetSection {
  std::string TitleKey;
  std::vector<SheetRow> Rows;
};

struct SpecSheet {
  std::string Make, Model, TGCode, Category, Body, Epoch;
  bool Rich = false;
  std::vector<SheetSection> Sections;  // never an empty one
  std::string EfficiencyClass;
  int64_t Version = 0;
  std::string Definitive;
  int64_t Bestand = 0;
  bool BestandKnown = false;
  int64_t GenYearFrom = 0, GenYearTo = 0, GenBestand = 0, GenNCodes = 0;
  std::string GenKind, GenKey;
  std::optional<RaritySignals> Rarity;  // set by the caller that resolved the generation

  // "1968–1975", "1968", or "" without a start year.
  std::string YearSpan() const;
  // The registered stock of the generation, else of the code.
  std::pair<int64_t, bool> RarityCount() const;
  // 2 with a production figure, 1 for a rare M1 (1 to 25 registrations), else 0.
  int RarityMark() const;
  // The production figure with apostrophes, or "".
  std::string ProducedGrouped() const;
};

// How the figures are written. GroupThousands: the whole numbers of four or
// more digits of the measured rows (sizes, masses, torque, speeds, CO2) get
// the apostrophe ("1'984 cm³"), for pages and prints; without it they stay
// plain ("1984 cm³"), as callers of the public API parse them.
struct SheetFormat {
  bool GroupThousands = false;
};

// None without a type-approval record; each other input may be null.
std::optional<SpecSheet> BuildSheet(const Approval* approval, const TASSheet* tas, const ECOCRecord* ecoc,
                                    const Generation* gen, SheetFormat format = {});

// The whole numbers of four or more digits in s that stand alone (no digit,
// letter, point, comma or apostrophe next to them) with the apostrophe:
// "1984 cm³" -> "1'984 cm³", "4510 · 1820" -> "4'510 · 1'820".
std::string groupStandaloneNumbers(std::string_view s);

// 1234567 → "1'234'567", -1234 → "-1'234".
std::string groupApostrophe(int64_t n);

// Formatting blocks, exposed for the tests.
std::string shortestDecimal(double v);
std::string num(std::string_view s);
std::string kwPS(double kw);
std::string clip(std::string_view s, size_t n);

}  // namespace movantra::tgdata
