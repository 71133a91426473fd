// Reading pasted cost tables and mapping their records to journal rows.
#include "features/journal/csvimport.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "core/jsonfield.hpp"
#include "core/jsonread.hpp"
#include "features/journal/commands.hpp"
#include "model/civil.hpp"
#include "model/kinds.hpp"

namespace movantra::features::journal {

namespace {

// ---- UTF-8

struct Rune {
  // One decoded code point and the number of bytes it took in the input.
  char32_t cp;
  size_t len;
};
// Stands for a byte that is not valid UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

// The position must lie inside the text. A broken sequence counts as one byte long, so a loop that
// advances by len always moves on and picks up again at the next valid character.
Rune decode(std::string_view s, size_t at) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at);
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - at), &cp);
  if (n <= 0) return {kReplacement, 1};
  return {static_cast<char32_t>(cp), static_cast<size_t>(n)};
}

void encode(std::string& out, char32_t cp) {
  // Four bytes are enough for any code point in UTF-8.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// The White_Space property: ASCII blanks, NEL, NBSP and the Unicode spaces.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// ---- reading records

struct Reader {
  // The text must have gone through normalizeLineEnds, since a carriage return after a closing
  // quote would be refused, and it must outlive the reader, which holds only a view.
  std::string_view s;
  char delim;
  size_t pos = 0;
  int64_t line = 1;
  // Byte offset at which the current line begins; it moves together with line, through newline().
  size_t lineStart = 0;
  // The line on which the current record began. It differs from line once a quoted cell has run
  // over a line break.
  int64_t recordLine = 1;

  // Counted in bytes from 1: with the line starting at offset 10, offset 12 is column 3.
  int64_t column(size_t at) const { return static_cast<int64_t>(at - lineStart) + 1; }

  Error fault(int64_t atLine, int64_t col, std::string_view what) const {
    // An error on a later line than the record's first names both lines, so that the user can find
    // where the quoted cell began.
    if (atLine != recordLine)
      return Error{fmt::format("record on line {}; parse error on line {}, column {}: {}", recordLine, atLine, col,
                               what)};
    return Error{fmt::format("parse error on line {}, column {}: {}", atLine, col, what)};
  }

  void newline(size_t after) {
    ++line;
    lineStart = after;
  }

  // Leading white space of a cell, but never the delimiter or the line's end.
  void skipLeadingSpace() {
    while (pos < s.size()) {
      // The delimiter is tested before white space because a tab can be both; skipping it would
      // swallow empty cells of a tab-separated table.
      if (s[pos] == delim || s[pos] == '\n') return;
      Rune r = decode(s, pos);
      if (!isSpace(r.cp)) return;
      pos += r.len;
    }
  }

  // One record from pos, which is not at a line feed.
  Result<Record> record() {
    Record rec;
    recordLine = line;
    while (true) {
      skipLeadingSpace();
      // Only a quote at the start of a cell, after leading blanks, opens a quoted cell.
      if (pos < s.size() && s[pos] == '"') {
        std::string cell;
        ++pos;
        while (true) {
          size_t q = s.find('"', pos);
          if (q == std::string_view::npos) {
            // The closing quote is missing, so the rest of the text belongs to the cell. Its lines
            // are counted first, which places the error at the end of the text.
            for (size_t i = pos; i < s.size(); ++i)
              if (s[i] == '\n') newline(i + 1);
            return std::unexpected(fault(line, column(s.size()), "extraneous or missing \" in quoted-field"));
          }
          // Line breaks inside quotes are part of the cell, but they still count for later error
          // positions.
          for (size_t i = pos; i < q; ++i)
            if (s[i] == '\n') newline(i + 1);
          cell.append(s.substr(pos, q - pos));
          pos = q + 1;
          // Two quotes in a row stand for one: "a""b" in the text gives the cell a"b. The loop
          // then goes on inside the same cell.
          if (pos < s.size() && s[pos] == '"') {
            cell.push_back('"');
            ++pos;
            continue;
          }
          break;
        }
        rec.push_back(std::move(cell));
        // After a delimiter another cell always follows, even an empty one, so a line ending in a
        // delimiter gets an empty last cell.
        if (pos < s.size() && s[pos] == delim) {
          ++pos;
          continue;
        }
        if (pos == s.size()) return rec;
        if (s[pos] == '\n') {
          ++pos;
          newline(pos);
          return rec;
        }
        // After the closing quote only a delimiter, a line feed or the end may follow; even a
        // blank is refused. The column is that of the closing quote.
        return std::unexpected(fault(line, column(pos - 1), "extraneous or missing \" in quoted-field"));
      }
      // An unquoted cell runs to the next delimiter or line feed. Blanks at its end stay here and
      // are trimmed later, by cellAt.
      size_t end = pos;
      while (end < s.size() && s[end] != delim && s[end] != '\n') ++end;
      std::string_view cell = s.substr(pos, end - pos);
      // A quote in the middle of an unquoted cell, as in 5" pipe, is refused and not guessed at.
      if (auto j = cell.find('"'); j != std::string_view::npos)
        return std::unexpected(fault(line, column(pos + j), "bare \" in non-quoted-field"));
      rec.emplace_back(cell);
      if (end < s.size() && s[end] == delim) {
        pos = end + 1;
        continue;
      }
      pos = end;
      // Steps over the line feed, so that the next record starts on its own line. At the end of
      // the text there is none to step over.
      if (pos < s.size()) {
        ++pos;
        newline(pos);
      }
      return rec;
    }
  }
};

// The text with every CR LF as LF and a carriage return at its very end
// dropped; other carriage returns stay.
std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\r\nb\r" becomes "a\nb", while in "a\rb" the carriage return stays.
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) continue;
    out.push_back(text[i]);
  }
  return out;
}

// ---- dates

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  // Too short a text fails before any byte is read. The result is written only when all n bytes
  // are ASCII digits.
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// For 31.12.2024 the year is at 6, the month at 3, the day at 0 and the points at 2 and 5.
struct Layout {
  // Offsets of year, month and day, and the separators with their offsets.
  size_t y, m, d;
  char sep;
  size_t sep1, sep2;
};
// YYYY-MM-DD, DD.MM.YYYY, MM/DD/YYYY, YYYY/MM/DD, DD-MM-YYYY, tried in order.
constexpr Layout kLayouts[] = {
    {0, 5, 8, '-', 4, 7}, {6, 3, 0, '.', 2, 5}, {6, 0, 3, '/', 2, 5}, {0, 5, 8, '/', 4, 7}, {6, 3, 0, '-', 2, 5},
};

// ---- numbers

// An optional sign, digits with an optional fraction (or a fraction alone)
// and an optional exponent; no words, no hexadecimal forms.
bool decimalSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and an empty
  // text do not.
  if (intDigits + fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    // An exponent mark needs digits after it, so "1e" is refused. parseDecimal relies on this when
    // it looks at the character after the mark.
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// The syntax check comes first because from_chars alone would also take words such as "inf" and
// "nan", and would stop quietly at trailing text.
Result<double> parseDecimal(std::string_view s) {
  if (!decimalSyntax(s)) return fail("parsing \"{}\": invalid syntax", s);
  std::string_view body = s;
  bool negative = false;
  // from_chars does not take a leading plus, so the sign is cut off here and put back at the end.
  // The text is not empty at this point, as the syntax check asks for a digit.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // A value too small for a double reads as zero; one too large is refused.
    // Too small: a negative exponent, or nothing but zeros before the point.
    auto e = body.find_first_of("eE");
    // So 1e-400 reads as zero and 1e400 is refused.
    bool negExp = e != std::string_view::npos && body[e + 1] == '-';
    // A missing point or exponent gives npos, the largest value, so the minimum picks whichever
    // comes first, or the whole text when there is neither.
    bool zeroInt = body.substr(0, std::min(body.find('.'), e)).find_first_not_of('0') == std::string_view::npos;
    if (negExp || zeroInt) return negative ? -0.0 : 0.0;
    return fail("parsing \"{}\": value out of range", s);
  }
  if (ec != std::errc() || end != body.data() + body.size()) return fail("parsing \"{}\": invalid syntax", s);
  if (!std::isfinite(v)) return fail("parsing \"{}\": value out of range", s);
  return negative ? -v : v;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would be found at every position and the loop would never end.
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  while (true) {
    size_t hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  // Nothing was found, so the string is left as it is; after a hit the position is at least 1.
  if (at == 0) return;
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

void removeChars(std::string& s, std::string_view chars) {
  std::erase_if(s, [&](char c) { return chars.find(c) != std::string_view::npos; });
}

// Both a comma and a point: the later one is the decimal mark.
void resolveBothMarks(std::string& s) {
  // "1.234,50" loses its point and becomes 1234.50; "1,234.50" loses its comma and gives the same.
  // Callers make sure that both marks occur.
  if (s.rfind(',') > s.rfind('.')) {
    removeChars(s, ".");
    std::replace(s.begin(), s.end(), ',', '.');
  } else {
    removeChars(s, ",");
  }
}

// ---- kinds

// Each kind's import words, all lower case, to the kind's code.
const std::unordered_map<std::string_view, std::string_view>& synonyms() {
  // Built once, on first use. The table holds views, so the words of model::Kinds() must live as
  // long as it does. For a word listed under two kinds the first one wins, because emplace does
  // not overwrite.
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> t;
    for (const auto& k : model::Kinds())
      for (auto w : k.synonyms) t.emplace(w, k.id);
    return t;
  }();
  return table;
}

// ---- header words

struct FieldWords {
  // A pointer to the member, so one loop can fill every column of the mapping.
  int64_t ColumnMappingData::*field;
  // Shorter lists leave empty words at the end, which AutoDetectColumns has to skip.
  std::array<std::string_view, 8> words;
};
const FieldWords kHeaderWords[] = {
    {&ColumnMappingData::DateCol, {"datum", "date", "data"}},
    {&ColumnMappingData::DescriptionCol, {"beschreibung", "description", "descrizione", "desc"}},
    {&ColumnMappingData::TypeCol, {"typ", "type", "tipo", "art"}},
    {&ColumnMappingData::AmountCol, {"betrag", "amount", "montant", "importo", "preis", "price", "prix", "prezzo"}},
    {&ColumnMappingData::KmCol, {"km", "kilometer", "mileage"}},
};

// A column of -1, or one beyond the end of a short record, reads as an empty cell, so callers need
// no range check.
std::string cellAt(const Record& r, int64_t col) {
  if (col < 0 || static_cast<uint64_t>(col) >= r.size()) return {};
  return std::string(trimUnicodeSpace(r[static_cast<size_t>(col)]));
}

// Also true for a line with only delimiters and blanks, which ParseCSV keeps as a record.
bool blankRecord(const Record& r) {
  for (const auto& c : r)
    if (!trimUnicodeSpace(c).empty()) return false;
  return true;
}

}  // namespace

// ---- text helpers

std::string_view trimUnicodeSpace(std::string_view s) {
  // One pass forward, since a multi-byte space cannot be recognised from its last byte: a is the
  // first character that is no space, b the end of the last one. "  ab " gives a = 2 and b = 4.
  // The result is a view into s, empty when there is nothing but space.
  size_t a = 0, b = 0;
  bool seen = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s, i);
    if (!isSpace(r.cp)) {
      if (!seen) a = i;
      seen = true;
      b = i + r.len;
    }
    i += r.len;
  }
  return seen ? s.substr(a, b - a) : std::string_view();
}

// Broken bytes become the replacement character, so the result can be longer than the input.
std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
      ++i;
      continue;
    }
    Rune r = decode(s, i);
    encode(out, r.cp == kReplacement ? r.cp : static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(r.cp))));
    i += r.len;
  }
  return out;
}

// ---- mapping records

std::string ColumnMappingData::ToJSON() const {
  // The keys are the ones columnMappingFromJSON reads, so both must change together.
  return fmt::format(R"({{"date_col":{},"description_col":{},"type_col":{},"amount_col":{},"km_col":{}}})", DateCol,
                     DescriptionCol, TypeCol, AmountCol, KmCol);
}

Result<ColumnMappingData> columnMappingFromJSON(std::string_view text) {
  auto j = readJSON(text);
  // Text that does not parse and JSON of another kind, such as an array, get the same error.
  if (j.is_discarded() || !j.is_object()) return fail("mapping: not a JSON object");
  ColumnMappingData m;
  const std::pair<const char*, int64_t ColumnMappingData::*> keys[] = {
      {"date_col", &ColumnMappingData::DateCol},     {"description_col", &ColumnMappingData::DescriptionCol},
      {"type_col", &ColumnMappingData::TypeCol},     {"amount_col", &ColumnMappingData::AmountCol},
      {"km_col", &ColumnMappingData::KmCol}};
  // Stops at the first field that cannot be read and names it in the error.
  for (const auto& [key, field] : keys)
    if (auto r = readField(j, key, m.*field); !r) return fail("mapping.{}", r.error().message);
  return m;
}

std::string ImportRow::ToJSON() const {
  nlohmann::ordered_json j;
  j["date"] = Date;
  j["description"] = Description;
  j["type"] = Type;
  j["amount"] = Amount;
  j["km"] = Km;
  // Cells can hold broken UTF-8 from the pasted text; with the replace handler dump writes a
  // replacement character where it would otherwise throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only the first line is looked at. Two tabs or semicolons are needed, so "Datum;Text;Betrag" is
// split at semicolons, but a first line with a single one falls back to the comma. Tabs win over
// semicolons.
char detectDelimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  auto tabs = std::count(first.begin(), first.end(), '\t');
  auto semis = std::count(first.begin(), first.end(), ';');
  if (tabs >= 2) return '\t';
  if (semis >= 2) return ';';
  return ',';
}

Result<Records> ParseCSV(std::string_view text) {
  std::string s = normalizeLineEnds(text);
  // The reader looks into the local copy s, so s has to stay unchanged while records are read.
  Reader r{.s = s, .delim = detectDelimiter(text)};
  Records out;
  while (r.pos < s.size()) {
    // Empty lines are skipped here, because record() must not start at a line feed; they still
    // count as lines for error positions.
    if (s[r.pos] == '\n') {
      ++r.pos;
      r.newline(r.pos);
      continue;
    }
    auto rec = r.record();
    // One malformed record fails the whole text; the records read before it are not returned.
    if (!rec) return std::unexpected(wrapErr(rec.error(), "parse CSV"));
    out.push_back(std::move(*rec));
  }
  return out;
}

// The first record is a header when its date cell is no date but a later record has one in the
// same column. A table with one record therefore never has a header by this test, nor does one
// without a readable date.
bool headerPresentByDateCol(const Records& records, int64_t dateCol) {
  if (records.empty() || dateCol < 0 || static_cast<uint64_t>(dateCol) >= records[0].size()) return false;
  auto col = static_cast<size_t>(dateCol);
  if (parseDate(trimUnicodeSpace(records[0][col]))) return false;
  for (size_t i = 1; i < records.size(); ++i)
    if (col < records[i].size() && parseDate(trimUnicodeSpace(records[i][col]))) return true;
  return false;
}

ColumnMappingData AutoDetectColumns(const Record& header) {
  ColumnMappingData m;
  for (size_t i = 0; i < header.size(); ++i) {
    std::string cell = lowerUnicode(trimUnicodeSpace(header[i]));
    for (const auto& fw : kHeaderWords) {
      // The leftmost matching cell wins for each field. One cell may fill several fields, since
      // every field is tested on its own.
      if (m.*fw.field != -1) continue;
      for (auto w : fw.words)
        if (!w.empty() && cell.find(w) != std::string::npos) {
          m.*fw.field = static_cast<int64_t>(i);
          break;
        }
    }
  }
  return m;
}

// Falls back on the usual column order by the number of cells. Four cells leave out the type:
// date, description, amount, km. With fewer, positions past the end are held at the last cell, so
// three cells give amount and km the same column 2.
ColumnMappingData positionalMapping(size_t n) {
  if (n == 0) return {.DateCol = 0};
  auto at = [&](int64_t want) { return std::min<int64_t>(want, static_cast<int64_t>(n) - 1); };
  if (n >= 5) return {.DateCol = 0, .DescriptionCol = 1, .TypeCol = 2, .AmountCol = 3, .KmCol = 4};
  if (n == 4) return {.DateCol = 0, .DescriptionCol = 1, .TypeCol = -1, .AmountCol = 2, .KmCol = 3};
  return {.DateCol = 0, .DescriptionCol = at(1), .TypeCol = -1, .AmountCol = at(2), .KmCol = at(3)};
}

ColumnMappingData genericMapping(const Records& records, size_t n) {
  if (!records.empty()) {
    auto m = AutoDetectColumns(records[0]);
    // Header words count only if they include a date column; otherwise all their finds are dropped
    // in favour of the positions.
    if (m.DateCol >= 0) return m;
  }
  return positionalMapping(n);
}

// Returns the date as YYYY-MM-DD. The cell must already be trimmed, as every layout needs exactly
// 10 bytes.
Result<std::string> parseDate(std::string_view cell) {
  if (cell.size() != 10) return fail("unrecognized date format");
  for (const auto& l : kLayouts) {
    // The separators tell the layouts apart. With slashes and the year last the month comes first:
    // 03/04/2024 is 2024-03-04, and 31/12/2024 fails because there is no month 31.
    if (cell[l.sep1] != l.sep || cell[l.sep2] != l.sep) continue;
    int y = 0, m = 0, d = 0;
    if (!digits(cell, l.y, 4, y) || !digits(cell, l.m, 2, m) || !digits(cell, l.d, 2, d)) continue;
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                    std::chrono::day(static_cast<unsigned>(d))};
    // Refuses days the calendar does not have, such as 30.02.2024.
    if (!ymd.ok()) continue;
    // A real date with a refused year ends the search with that error instead of trying further
    // layouts.
    MOVANTRA_TRY(ledger::validateDateYear(model::Time(std::chrono::sys_days(ymd))));
    return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
  }
  return fail("unrecognized date format");
}

Result<std::string> normalizeEntryType(std::string_view cell) {
  // The table's words are lower case, so the cell has to be lowered before the lookup.
  std::string key = lowerUnicode(trimUnicodeSpace(cell));
  const auto& t = synonyms();
  if (auto it = t.find(key); it != t.end()) return std::string(it->second);
  return fail("unknown entry type");
}

// True when each separator is followed by exactly three characters up to the next one or the end:
// "12.345.678" passes, "12.5" does not. The part before the first separator is not measured.
bool isThousandsGrouping(std::string_view s, char sep) {
  size_t at = s.find(sep);
  while (at != std::string_view::npos) {
    size_t next = s.find(sep, at + 1);
    size_t len = (next == std::string_view::npos ? s.size() : next) - at - 1;
    if (len != 3) return false;
    at = next;
  }
  return true;
}

Result<double> parseAmount(std::string_view cell) {
  std::string s(trimUnicodeSpace(cell));
  // The marks go before the search for points, since the one in "Fr." would be taken for a decimal
  // mark.
  for (std::string_view mark : {"CHF", "EUR", "\u20AC", "$", "Fr."}) replaceAll(s, mark, "");
  s = std::string(trimUnicodeSpace(s));
  bool comma = s.find(',') != std::string::npos, point = s.find('.') != std::string::npos;
  // A comma alone is the decimal mark, so "12,50" is 12.5. This differs from parseKm, which first
  // checks for groups of three.
  if (comma && !point) std::replace(s.begin(), s.end(), ',', '.');
  else if (comma && point) resolveBothMarks(s);
  // Blanks and apostrophes group thousands: "CHF 1'234.50" ends as 1234.50.
  removeChars(s, " '");
  return parseDecimal(s);
}

Result<int64_t> parseKm(std::string_view cell) {
  std::string s(trimUnicodeSpace(cell));
  removeChars(s, " '");
  bool comma = s.find(',') != std::string::npos, point = s.find('.') != std::string::npos;
  if (comma && point) {
    resolveBothMarks(s);
  } else if (comma) {
    // With one kind of mark, groups of three mean thousands: "12,345" is 12345 km, while "1234,5"
    // is a fraction and rounds to 1235.
    if (isThousandsGrouping(s, ',')) removeChars(s, ",");
    else std::replace(s.begin(), s.end(), ',', '.');
  } else if (point && isThousandsGrouping(s, '.')) {
    removeChars(s, ".");
  }
  auto v = MOVANTRA_TRY(parseDecimal(s));
  // Rounds to the nearest whole number, halves away from zero.
  double r = std::round(v);
  // Beyond a 64-bit whole number the reading is refused, not wrapped.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return fail("parsing \"{}\": value out of range", s);
  return static_cast<int64_t>(r);
}

Result<ImportRow> mapRow(const i18n::Localizer& loc, const Record& record, int64_t, const ColumnMappingData& m) {
  // An unmapped column gives an empty cell, so a mapping without a description, amount or km
  // column refuses every row as incomplete. Only the type may be missing.
  std::string date = cellAt(record, m.DateCol), desc = cellAt(record, m.DescriptionCol),
              kind = cellAt(record, m.TypeCol), amount = cellAt(record, m.AmountCol), km = cellAt(record, m.KmCol);
  auto refuse = [](std::string msg) -> Result<ImportRow> { return std::unexpected(Error{std::move(msg)}); };
  // The checks run in a fixed order and the first failure ends the row, so a row yields at most
  // one message.
  if (date.empty()) return refuse("Datum fehlt");
  if (desc.empty()) return refuse("Beschreibung fehlt");
  if (amount.empty()) return refuse(loc.T("err.import.amount_missing"));
  if (km.empty()) return refuse(loc.T("err.import.km_missing"));
  auto d = parseDate(date);
  if (!d) return refuse(loc.Tf("err.import.bad_date", {{"Value", date}}));
  // A row without a type is booked as "other"; a type that is present but unknown is refused.
  auto k = normalizeEntryType(kind.empty() ? std::string_view("other") : std::string_view(kind));
  if (!k) return refuse(loc.Tf("err.import.unknown_type", {{"Value", kind}}));
  auto a = parseAmount(amount);
  if (!a) return refuse(loc.Tf("err.import.bad_amount", {{"Value", amount}}));
  auto n = parseKm(km);
  if (!n) return refuse(loc.Tf("err.import.bad_km", {{"Value", km}}));
  return ImportRow{.Date = std::move(*d), .Description = std::move(desc), .Type = std::move(*k), .Amount = *a, .Km = *n};
}

MappedRecords MapAndValidate(const i18n::Localizer& loc, const Records& records, bool hasHeader,
                             const ColumnMappingData& m) {
  MappedRecords out;
  // Starts after the header when there is one.
  for (size_t i = hasHeader ? 1 : 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.empty() || blankRecord(r)) continue;
    // Counted from 1 over the records, header included, so the first row below a header is row 2.
    auto rowNum = static_cast<int64_t>(i) + 1;
    auto row = mapRow(loc, r, rowNum, m);
    // A refused row does not stop the others: good rows and messages are collected side by side,
    // and the caller decides what to do when there are both.
    if (row) out.rows.push_back(std::move(*row));
    else out.errors.push_back(loc.Tf("err.import.row_prefix", {{"Row", rowNum}, {"Msg", row.error().message}}));
  }
  return out;
}

}  // namespace movantra::features::journal
