#pragma once
// The fuel-log import: a pasted log of fill-ups or charges mapped to its
// columns (the mapping sent back by the preview, else the language model,
// else header words) and validated row by row into fuel and electricity
// entries. Pure functions apart from the model call; the commands are
// Commands::PreviewTankbuch and Commands::ImportTankbuch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "features/journal/csvimport.hpp"
#include "features/journal/llm_mapping.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::journal {

struct TankbuchImportRow {
  std::string Date;  // YYYY-MM-DD
  int64_t OdometerKm = 0;
  double Quantity = 0;
  std::string Unit;  // "L" or "kWh"
  double Amount = 0;
  std::string Description;
  std::optional<int64_t> Distance;
  std::string Category;  // "fuel" or "electricity"
};

struct TankbuchPreviewRow {
  std::string Date;
  int64_t OdometerKm = 0;
  double Quantity = 0;
  std::string Unit;
  double Amount = 0;
  std::string Description;
  std::string Distance;  // decimal text, "" when none
  std::string Category;
};

struct TankbuchPreviewData {
  std::string CarID;
  std::vector<TankbuchPreviewRow> Rows;
  std::vector<std::string> Errors;
  int64_t TotalRows = 0;
  int64_t ValidRows = 0;
  int64_t ErrorCount = 0;
  std::string Unit;
  std::string Category;
  bool UsedLLM = false;
  double Confidence = 0;
  std::string MappingJSON;
};

// The mapping the header words of the first record suggest.
TankbuchColumnMapping autoDetectTankbuchHeuristic(const Records& records);

struct DetectedMapping {
  TankbuchColumnMapping mapping;
  bool usedLLM = false;
};
// The model's mapping when a key is given and the call succeeds, else the
// header words; "no rows" without records.
Result<DetectedMapping> AutoDetectTankbuch(std::string_view key, const Records& records);

// The unit a quantity cell names ("kWh" or "L"), if any.
std::optional<std::string> unitFromCell(std::string_view cell);
// The number of a quantity cell, units and other marks dropped.
Result<double> parseQuantity(std::string_view cell);
// price × quantity to whole Rappen, halves away from zero.
double derivedAmount(double price, double quantity);

struct TankbuchRows {
  std::vector<TankbuchImportRow> rows;
  std::vector<std::string> errors;  // "Row 3: ..." in the reader's language
};
// Every record after the header (when the mapping says there is one), blank
// records skipped; a row's first failing check is its only error.
TankbuchRows MapAndValidateTankbuch(const i18n::Localizer& loc, const Records& records,
                                    const TankbuchColumnMapping& m);

}  // namespace movantra::features::journal
