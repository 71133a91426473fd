#pragma once
// Column mapping of pasted tables by the language model: the prompts with a
// small sample of the table, the decoding and clean-up of the answers, and
// the fuel-log mapping record that travels through the browser between the
// fuel-log preview and its import.
//
//   std::string key = cmds.apiKeyForRequest(req);        // "" when AI is off or no key
//   auto m = autoDetectTankbuchLLM(key, records);         // normalised, bare price demoted
//   auto [cost, header, conf, err] = AutoDetectColumnsLLM(key, records);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "features/journal/csvimport.hpp"

namespace movantra::features::journal {

// The fuel-log columns (-1: no such column), the unit and category of rows
// whose quantity cell names no unit, the header flag and the confidence.
struct TankbuchColumnMapping {
  int64_t DateCol = -1;
  int64_t OdometerCol = -1;
  int64_t QuantityCol = -1;
  int64_t PricePerUnitCol = -1;
  int64_t AmountCol = -1;
  int64_t DescriptionCol = -1;
  int64_t DistanceCol = -1;
  std::string Unit = "L";
  std::string Category = "fuel";
  bool HasHeader = false;
  double Confidence = 0;

  // The object with the keys date_col, odometer_col, quantity_col,
  // price_per_unit_col, amount_col, description_col, distance_col, unit,
  // category, has_header and confidence, in this order.
  std::string ToJSON() const;
  bool operator==(const TankbuchColumnMapping&) const = default;
};

// Decodes a mapping object: missing keys read as 0, false or "" (as a
// model's answer does), unknown keys are ignored, a value of the wrong type
// (a fraction or text for an index) fails.
Result<TankbuchColumnMapping> tankbuchMappingFromJSON(std::string_view json);

// The model's model name for both mappings.
inline constexpr std::string_view kMappingModel = "mistral-small-latest";

// "Column indices: [0]=\"Datum\", ...\n\nRows:\n" and the first n + 1
// records, cells joined by " | ".
std::string sampleTable(const Records& records, size_t n);

// The two fixed prompt texts (each followed by the sample table).
std::string_view costMappingPrompt();
std::string_view tankbuchMappingPrompt();

struct LLMCostMapping {
  ColumnMappingData mapping;
  bool hasHeader = false;
  double confidence = 0;
  std::optional<Error> error;
};
// One model call for the cost import; on an error the mapping is all -1.
LLMCostMapping AutoDetectColumnsLLM(std::string_view key, const Records& records);

// One model call for the fuel log, normalised and, with a header, with a
// bare price column demoted.
Result<TankbuchColumnMapping> autoDetectTankbuchLLM(std::string_view key, const Records& records);

// Unit "kWh" for a unit reading kwh in any case, else "L"; the category
// follows the unit; confidence clamped to 0..1.
void normalizeTankbuchMapping(TankbuchColumnMapping& m);

// An amount column headed only by a price word ("Preis", "Price") without a
// total word is a unit price: it becomes the price column (unless one is
// set) and the amount index is cleared. Needs a quantity column.
void demoteAmountIfUnitPrice(TankbuchColumnMapping& m, const Record& header);

}  // namespace movantra::features::journal
