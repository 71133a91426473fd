/*
 * Streams a tab-separated census file line by line to a callback, without holding the file in
 * memory. The first line is resolved into a CensusHeader that maps canonical names to column
 * positions, and each later line is split into views that a CensusRow reads through that header.
 * The views share buffers that are reused for the next line, so a callback must copy whatever it
 * keeps.
 */
#include "tgbuild/census.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "tgbuild/lines.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

constexpr size_t kCensusMaxLine = 16u << 20;
constexpr size_t kCensusFirstBuffer = 64u << 10;

// Valid UTF-8 in the strict sense: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool validUTF8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Only the second byte ever has a narrowed range. E0 and F0 raise its lower bound to exclude
    // overlong forms, ED lowers the upper bound to exclude surrogates, and F4 lowers it to stop at
    // U+10FFFF. C0, C1, stray continuation bytes and F5 upward match no branch.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else return false;
    // A sequence cut off by the end of the line is invalid, and this check keeps the reads below
    // inside the view.
    if (i + len > n) return false;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// Empty fields are kept so that positions match the header: "a", tab, tab, "b" gives three fields,
// and an empty line gives one empty field. The results point into line, which must outlive them.
void splitCensusTabs(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.push_back(line.substr(start));
      return;
    }
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

struct CensusFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

const std::vector<CensusColumn>& censusColumns() {
  // The first alias present in the header wins, so the regular spelling stands before the one with
  // a letter missing.
  static const std::vector<CensusColumn> columns = {
      {"type_approval", {"Typengenehmigungs-Nr"}},
      {"vehicle_kind", {"Fahrzeugart"}},
      {"vehicle_kind_code", {"Fahrzeugart_Code"}},
      {"first_reg_year", {"Erstinverkehrsetzung_Jahr"}},
      {"reg_status_code", {"Inverkehrsetzung_Status_Code", "Inverkehrsetung_Status_Code"}},
      {"first_reg_canton", {"Erstinverkehrsetzung_Kanton", "Erstinvekehrsetzung_Kanton"}},
      {"canton", {"Inverkehrsetzung_Kanton"}},
      {"fuel_code", {"Treibstoff_Code"}},
      {"emission_code", {"Emissionscode"}},
      {"efficiency_class", {"Energieeffizienzkategorie"}},
      {"used_code", {"Gebrauchtcode"}},
      {"body_code", {"Karosserieform_Code"}},
      {"displacement_ccm", {"Hubraum"}},
      {"total_weight_kg", {"Gesamtgewicht"}},
      {"make", {"Marke"}},
      {"vehicle_class", {"Fahrzeugklasse"}},
  };
  return columns;
}

Result<CensusHeader> CensusHeader::New(const std::vector<std::string>& fields,
                                       const std::vector<std::string>& required) {
  std::vector<std::string_view> need{"type_approval"};
  for (const auto& r : required) need.emplace_back(r);
  std::unordered_map<std::string_view, size_t> position;
  // Headings are compared trimmed. If one occurs twice, the later position overwrites the earlier:
  // "Marke" at 3 and 9 resolves to 9.
  for (size_t i = 0; i < fields.size(); ++i) position[tgdata::trimSpace(fields[i])] = i;

  CensusHeader h;
  h.Fields = fields;
  std::vector<std::string> missing;
  for (const auto& col : censusColumns()) {
    bool found = false;
    for (auto alias : col.aliases) {
      if (auto it = position.find(alias); it != position.end()) {
        h.idx_.emplace(std::string(col.canonical), it->second);
        found = true;
        break;
      }
    }
    // An absent optional column is left out of the index and later reads as "". Required ones are
    // collected first, so a single error names them all with the headings tried.
    if (found || std::find(need.begin(), need.end(), col.canonical) == need.end()) continue;
    std::string tried;
    for (auto alias : col.aliases) tried += (tried.empty() ? "" : ", ") + std::string(alias);
    missing.push_back(fmt::format("{} (tried {})", col.canonical, tried));
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    return fail("census header: required column(s) unresolved: {}; header has {} columns: {}",
                fmt::join(missing, "; "), fields.size(), fmt::join(fields, ", "));
  }
  return h;
}

std::string_view CensusHeader::get(const std::vector<std::string_view>& fields, std::string_view canonical) const {
  auto it = idx_.find(canonical);
  // Trailing columns may be missing from a row, so the position is checked against this row's
  // length and not the header's.
  if (it == idx_.end() || it->second >= fields.size()) return {};
  return tgdata::trimSpace(fields[it->second]);
}

std::string decodeCensusLine(std::string_view bytes) {
  if (validUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Every Latin-1 character above 7F takes two bytes in UTF-8. For FC (ü) the top two bits
      // give C3 and the low six give BC.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

Result<CensusHeader> ForEachCensusRow(const std::string& path, const std::vector<std::string>& required,
                                      const CensusCallback& fn) {
  std::unique_ptr<std::FILE, CensusFileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail("open {}: {}", path, std::strerror(errno));
  LineReader lines(f.get(), path, kCensusFirstBuffer, kCensusMaxLine);
  std::optional<CensusHeader> header;
  std::vector<std::string_view> fields;
  // Declared outside the loop because fields may point into it while the callback runs.
  std::string text;
  while (true) {
    auto line = MOVANTRA_TRY(lines.next());
    if (!line) break;
    // The common case splits the reader's own bytes without a copy; only a line that needs
    // converting goes through text.
    if (validUTF8(*line)) {
      splitCensusTabs(*line, fields);
    } else {
      text = decodeCensusLine(*line);
      splitCensusTabs(text, fields);
    }
    if (!header) {
      // The names are copied into strings because the header outlives the line buffer. A blank
      // first line becomes one empty name and fails on the required type_approval.
      std::vector<std::string> names(fields.begin(), fields.end());
      auto h = CensusHeader::New(names, required);
      if (!h) return wrapErr(h.error(), path);
      header = std::move(*h);
      continue;
    }
    MOVANTRA_TRY(fn(CensusRow(*header, fields)));
  }
  if (!header) return fail("{}: empty file, no header row", path);
  return std::move(*header);
}

}  // namespace movantra::tgbuild
