/*
 * Asks a language model which column of a pasted table holds which field, and turns the answer
 * into a typed mapping. Both detection paths join a fixed prompt to the output of sampleTable,
 * make one model call and decode the text strictly through parseObject and Fields. The fuel-log
 * path then normalises unit, category and confidence and, if the model reports a header row, moves
 * a bare price column out of the amount field. The cost path only clamps the confidence. Decoding
 * problems come back as error values, and nothing is kept between calls.
 */
#include "features/journal/llm_mapping.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/client.hpp"

namespace movantra::features::journal {

namespace {

// The keys named here must match those read in AutoDetectColumnsLLM. A mismatch raises no error:
// an absent key leaves its index at 0, which is the first column. The text ends with the table
// heading because the sample is appended straight after it.
constexpr std::string_view kCostPrompt =
    "You are a column-mapping assistant for a Swiss vehicle cost tracker.\n"
    "\n"
    "The user pasted a tabular vehicle expense journal. Identify which column index (0-based) holds each field.\n"
    "Return ONLY a JSON object with these exact keys, with no explanation and no markdown:\n"
    "{\n"
    "  \"date_col\": <int or -1>,\n"
    "  \"description_col\": <int or -1>,\n"
    "  \"type_col\": <int or -1>,\n"
    "  \"amount_col\": <int or -1>,\n"
    "  \"km_col\": <int or -1>,\n"
    "  \"has_header\": true or false,\n"
    "  \"confidence\": 0.0\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- Use -1 for any field that is not clearly present; the type column is optional.\n"
    "- \"amount\" is the cost of the entry; \"km\" is the odometer reading at the entry.\n"
    "- \"type\" (German: Art) is an expense category if present, for example Service, Reifen or Kauf.\n"
    "- \"confidence\" is your certainty in this mapping, from 0.0 to 1.0.\n"
    "\n"
    "Table (header + up to 5 sample rows):\n";

// Its keys are read by tankbuchMappingFromJSON, so change both together. The rule about a bare
// "Preis" is enforced again in code by demoteAmountIfUnitPrice, and the category is overwritten
// from the unit by normalizeTankbuchMapping.
constexpr std::string_view kTankbuchPrompt =
    "You are a column-mapping assistant for a Swiss vehicle cost tracker.\n"
    "\n"
    "The user has pasted a tabular fuel/energy fill-up log (tankbuch). Identify which column index (0-based) holds "
    "each field.\n"
    "Return ONLY a JSON object with these exact keys, with no explanation and no markdown:\n"
    "{\n"
    "  \"date_col\": <int or -1>,\n"
    "  \"odometer_col\": <int or -1>,\n"
    "  \"quantity_col\": <int or -1>,\n"
    "  \"price_per_unit_col\": <int or -1>,\n"
    "  \"amount_col\": <int or -1>,\n"
    "  \"description_col\": <int or -1>,\n"
    "  \"distance_col\": <int or -1>,\n"
    "  \"unit\": \"L\" or \"kWh\",\n"
    "  \"category\": \"fuel\" or \"electricity\",\n"
    "  \"has_header\": true or false,\n"
    "  \"confidence\": 0.0\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- Use -1 for any field that is not clearly present.\n"
    "- \"amount\" is the total cost of one fill-up, not the price per unit. If amount_col is -1 but quantity_col "
    "and price_per_unit_col are both present, the importer derives amount = quantity x price_per_unit.\n"
    "- A column headed just \"Preis\" or \"Price\", without a \"Gesamt\", \"Total\", \"Betrag\" or \"Summe\" "
    "qualifier, is almost always a price per unit. Map it to price_per_unit_col and never to amount_col, even "
    "without a \"/l\" or \"/kWh\" suffix.\n"
    "- Some logs have two price columns, for example a foreign-currency \"Preis\" next to a converted "
    "\"Preis [CHF/l]\". Pick the one in the vehicle's home currency.\n"
    "- odometer_col is the absolute odometer reading; distance_col is the km driven since the last fill-up. They "
    "are different: do not confuse them.\n"
    "- unit is \"L\" for petrol or diesel and \"kWh\" for electric, inferred from the headers (Liter or l against "
    "kWh) or from the sample values.\n"
    "- If the data mixes fuel and electric rows, pick the unit that the majority of rows use; the importer "
    "handles the per-row split.\n"
    "- \"confidence\" is your certainty in this mapping, from 0.0 to 1.0.\n"
    "\n"
    "Table (header + up to 5 sample rows):\n";

// Keeps a header cell on one line of the prompt, even if it holds line breaks or quotes. Bytes
// from 0x80 up pass through, so UTF-8 stays intact; this relies on c being unsigned, as a negative
// char would fall under the 0x20 test and be escaped. Byte 0x01 becomes \x01.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A confidence of 85 becomes 1 and one of -0.2 becomes 0.
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A strict field reader over a JSON object: absent or null keys leave the
// value as it is.
struct Fields {
  // Held by reference, so the JSON document must outlive the reader.
  const nlohmann::json& obj;
  // The first fault sticks: later reads return at once and leave their targets alone, so a caller
  // checks once after the last read. Fields read before the fault are already written and have to
  // be discarded.
  std::optional<std::string> fault;

  void integer(std::string_view key, int64_t& out) {
    auto it = obj.find(key);
    if (fault || it == obj.end() || it->is_null()) return;
    // The integer test holds for signed and unsigned numbers alike. The parser stores 3.0 as a
    // float, so it fails here with "cannot unmarshal number into date_col of type int".
    if (it->is_number_integer()) out = it->get<int64_t>();
    else if (it->is_number_unsigned()) fault = fmt::format("json: cannot unmarshal number into {} of type int", key);
    else fault = fmt::format("json: cannot unmarshal {} into {} of type int", it->type_name(), key);
  }
  void number(std::string_view key, double& out) {
    auto it = obj.find(key);
    if (fault || it == obj.end() || it->is_null()) return;
    // Whole numbers are accepted too, so a confidence written as 1 reads as 1.0.
    if (it->is_number()) out = it->get<double>();
    else fault = fmt::format("json: cannot unmarshal {} into {} of type float64", it->type_name(), key);
  }
  void boolean(std::string_view key, bool& out) {
    auto it = obj.find(key);
    if (fault || it == obj.end() || it->is_null()) return;
    if (it->is_boolean()) out = it->get<bool>();
    else fault = fmt::format("json: cannot unmarshal {} into {} of type bool", it->type_name(), key);
  }
  void text(std::string_view key, std::string& out) {
    auto it = obj.find(key);
    if (fault || it == obj.end() || it->is_null()) return;
    if (it->is_string()) out = it->get<std::string>();
    else fault = fmt::format("json: cannot unmarshal {} into {} of type string", it->type_name(), key);
  }
};

// Turns parser exceptions into error results. The text must be bare JSON: prose or a Markdown
// fence around the object is a parse error. A JSON null passes as valid, and both callers read it
// like an empty object.
Result<nlohmann::json> parseObject(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& ex) {
    // Blank input gets its own short message in place of the parser's.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("unexpected end of JSON input");
    return fail("{}", ex.what());
  }
  if (!doc.is_object() && !doc.is_null()) return fail("json: cannot unmarshal {} into a mapping object", doc.type_name());
  return doc;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Matches substrings, so "gesamt" is found in "gesamtpreis". The comparison is case-sensitive,
// which is why the caller lowers the heading first.
bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

}  // namespace

std::string TankbuchColumnMapping::ToJSON() const {
  // The ordered type keeps the order of insertion; the plain json type would sort the keys by
  // name.
  nlohmann::ordered_json j;
  j["date_col"] = DateCol;
  j["odometer_col"] = OdometerCol;
  j["quantity_col"] = QuantityCol;
  j["price_per_unit_col"] = PricePerUnitCol;
  j["amount_col"] = AmountCol;
  j["description_col"] = DescriptionCol;
  j["distance_col"] = DistanceCol;
  j["unit"] = Unit;
  j["category"] = Category;
  j["has_header"] = HasHeader;
  j["confidence"] = Confidence;
  return j.dump();
}

Result<TankbuchColumnMapping> tankbuchMappingFromJSON(std::string_view json) {
  auto doc = MOVANTRA_TRY(parseObject(json));
  // The zeros override the struct's defaults of -1, "L" and "fuel". An object with only date_col 2
  // therefore gives index 2 for the date, 0 for the other columns and an empty unit; the caller
  // normalises the unit if it needs to.
  TankbuchColumnMapping m{.DateCol = 0, .OdometerCol = 0, .QuantityCol = 0, .PricePerUnitCol = 0, .AmountCol = 0,
                          .DescriptionCol = 0, .DistanceCol = 0, .Unit = "", .Category = "", .HasHeader = false,
                          .Confidence = 0};
  if (doc.is_null()) return m;
  Fields f{doc, std::nullopt};
  f.integer("date_col", m.DateCol);
  f.integer("odometer_col", m.OdometerCol);
  f.integer("quantity_col", m.QuantityCol);
  f.integer("price_per_unit_col", m.PricePerUnitCol);
  f.integer("amount_col", m.AmountCol);
  f.integer("description_col", m.DescriptionCol);
  f.integer("distance_col", m.DistanceCol);
  f.text("unit", m.Unit);
  f.text("category", m.Category);
  f.boolean("has_header", m.HasHeader);
  f.number("confidence", m.Confidence);
  if (f.fault) return fail("{}", *f.fault);
  return m;
}

std::string sampleTable(const Records& records, size_t n) {
  if (records.empty()) return {};
  std::string out = "Column indices: ";
  // Indices come from the first record alone, so extra cells in a longer later row appear without
  // a listed index.
  for (size_t i = 0; i < records[0].size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("[{}]={}", i, quoted(trimUnicodeSpace(records[0][i])));
  }
  out += "\n\nRows:\n";
  // The extra row is the header: n = 5 shows at most six records, and a table of three shows
  // three.
  size_t rows = std::min(records.size(), n + 1);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < records[r].size(); ++i) {
      if (i) out += " | ";
      out += records[r][i];
    }
    out += '\n';
  }
  return out;
}

std::string_view costMappingPrompt() { return kCostPrompt; }
std::string_view tankbuchMappingPrompt() { return kTankbuchPrompt; }

// Reports failure through the error field, not a Result. Each early return leaves the mapping,
// header flag and confidence at their defaults, because they are filled only after the whole
// answer has decoded.
LLMCostMapping AutoDetectColumnsLLM(std::string_view key, const Records& records) {
  LLMCostMapping out;
  if (key.empty()) {
    out.error = Error("no api key");
    return out;
  }
  auto answer = ai::callMistralText(key, kMappingModel, std::string(kCostPrompt) + sampleTable(records, 5));
  if (!answer) {
    out.error = answer.error();
    return out;
  }
  auto doc = parseObject(*answer);
  // Starts from 0 and not from -1, so absent keys read the same way as in tankbuchMappingFromJSON.
  ColumnMappingData m{.DateCol = 0, .DescriptionCol = 0, .TypeCol = 0, .AmountCol = 0, .KmCol = 0};
  bool header = false;
  double confidence = 0;
  std::optional<std::string> fault;
  if (!doc) {
    fault = doc.error().message;
  } else if (!doc->is_null()) {
    Fields f{*doc, std::nullopt};
    f.integer("date_col", m.DateCol);
    f.integer("description_col", m.DescriptionCol);
    f.integer("type_col", m.TypeCol);
    f.integer("amount_col", m.AmountCol);
    f.integer("km_col", m.KmCol);
    f.boolean("has_header", header);
    f.number("confidence", confidence);
    // Copied out because the reader ends with this branch, while the check below also covers parse
    // errors.
    fault = f.fault;
  }
  if (fault) {
    out.error = Error(fmt::format("parse generic mapping JSON: {} (raw: {})", *fault, ai::excerpt(*answer)));
    return out;
  }
  out.mapping = m;
  out.hasHeader = header;
  out.confidence = clamp01(confidence);
  return out;
}

Result<TankbuchColumnMapping> autoDetectTankbuchLLM(std::string_view key, const Records& records) {
  auto answer = MOVANTRA_TRY(
      ai::callMistralText(key, kMappingModel, std::string(kTankbuchPrompt) + sampleTable(records, 5)));
  auto m = tankbuchMappingFromJSON(answer);
  if (!m) return fail("parse tankbuch mapping JSON: {} (raw: {})", m.error().message, ai::excerpt(answer));
  normalizeTankbuchMapping(*m);
  // Without a header the first record is data, and its cells must not be judged as headings.
  if (m->HasHeader && !records.empty()) demoteAmountIfUnitPrice(*m, records[0]);
  return m;
}

void normalizeTankbuchMapping(TankbuchColumnMapping& m) {
  // The category must come after the unit, since it is derived from the cleaned value. " KWH "
  // becomes "kWh" with "electricity"; an empty unit or "Liter" becomes "L" with "fuel", whatever
  // category the model gave.
  m.Unit = lowerASCII(trimUnicodeSpace(m.Unit)) == "kwh" ? "kWh" : "L";
  m.Category = m.Unit == "kWh" ? "electricity" : "fuel";
  m.Confidence = clamp01(m.Confidence);
}

void demoteAmountIfUnitPrice(TankbuchColumnMapping& m, const Record& header) {
  // The negative test comes before the cast, which would turn -1 into a huge number. Without a
  // quantity column a unit price could not yield an amount, so the mapping is left alone.
  if (m.AmountCol < 0 || static_cast<uint64_t>(m.AmountCol) >= header.size() || m.QuantityCol < 0) return;
  std::string h = lowerUnicode(trimUnicodeSpace(header[static_cast<size_t>(m.AmountCol)]));
  // Total words are tested first because a heading can hold both kinds: "Gesamtpreis" contains
  // "preis" but stays the amount.
  if (containsAny(h, {"gesamt", "betrag", "kosten", "total", "summe", "amount"})) return;
  if (!containsAny(h, {"preis", "price"})) return;
  // With "Preis" at index 4 as amount and no price column, the price becomes 4 and the amount -1.
  // If the price column is already 3, it stays 3 and only the amount is cleared.
  if (m.PricePerUnitCol < 0) m.PricePerUnitCol = m.AmountCol;
  m.AmountCol = -1;
}

}  // namespace movantra::features::journal
