/*
 * Reads tab-separated and semicolon-separated tables row by row and turns cell texts into numbers.
 * Both readers take the first record as the header, map trimmed column names to positions, and
 * hand each later record to the callback as a RowGetter that looks cells up by name. The cells are
 * views into a buffer reused for the next record, so a callback must copy what it keeps. An error
 * from the callback ends the reading and is returned. The number converters give 0 for text they
 * cannot read.
 */
#include "tgbuild/rows.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "tgbuild/lines.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

// 16 MiB, passed for the tab-separated files; the CSV parser passes the largest size_t instead.
constexpr size_t kMaxLine = 16u << 20;
constexpr size_t kFirstBuffer = 64u << 10;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> openFile(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail("open {}: {}", path, std::strerror(errno));
  return f;
}

// Bytes as ISO 8859-1 characters, written as UTF-8.
void latin1ToUTF8(std::string_view bytes, std::string& out) {
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // A byte from 0x80 up becomes two: the top two bits go into the lead byte, the low six into
      // the second. 0xE9 gives 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

// Empty cells are kept, so n tabs give n + 1 cells and an empty line gives one empty cell. The
// cells point into line.
void splitTabs(std::string_view line, std::vector<std::string_view>& out) {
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

}  // namespace

std::string_view RowGetter::operator()(std::string_view name) const {
  auto it = header_.find(name);
  // An unknown column and a row too short to reach the column both read as empty, so callers
  // cannot tell them from a blank cell.
  if (it == header_.end() || it->second >= cells_.size()) return {};
  return tgdata::trimSpace(cells_[it->second]);
}

HeaderMap headerMap(const std::vector<std::string_view>& names) {
  HeaderMap m;
  // When a name occurs twice, the later column wins. The keys are copies, so the map outlives the
  // header line's buffer.
  for (size_t i = 0; i < names.size(); ++i) m[std::string(tgdata::trimSpace(names[i]))] = i;
  return m;
}

Result<void> forEachRow(const std::string& path, const RowCallback& fn) {
  auto f = MOVANTRA_TRY(openFile(path));
  LineReader lines(f.get(), path, kFirstBuffer, kMaxLine);
  std::string text;
  std::vector<std::string_view> cells;
  std::optional<HeaderMap> header;
  while (true) {
    auto line = MOVANTRA_TRY(lines.next());
    if (!line) return ok();
    latin1ToUTF8(*line, text);
    splitTabs(text, cells);
    if (!header) {
      header = headerMap(cells);
      continue;
    }
    if (auto r = fn(RowGetter(*header, cells)); !r) return r;
  }
}

namespace {

// The record parser of the CSV reader, working on whole lines as the line
// reader hands them over ("\r\n" read as "\n").
class CSVRecords {
 public:
  CSVRecords(std::FILE* f, const std::string& path) : lines_(f, path, 4096, std::numeric_limits<size_t>::max()), path_(path) {}

  // Fills fields with the next record (views into an internal buffer);
  // false at the end of the file.
  Result<bool> next(std::vector<std::string_view>& fields) {
    std::optional<std::string> line;
    // Skip blank lines.
    while (true) {
      auto l = MOVANTRA_TRY(readLine());
      if (!l) return false;
      if (*l == "\n") continue;
      line = std::move(*l);
      break;
    }
    // The unescaped fields are stored end to end in record_, and ends_ holds the offset where each
    // stops. The record a;"b""c" becomes ab"c with ends 1 and 4.
    record_.clear();
    ends_.clear();
    size_t startLine = lineNo_;
    std::string_view rest = *line;
    std::string more;
    auto lengthNL = [](std::string_view s) -> size_t { return !s.empty() && s.back() == '\n' ? 1 : 0; };
    while (true) {
      // An empty rest is a field too: after the last semicolon of "a;" it adds an empty one. A
      // quote further inside an unquoted field is plain text.
      if (rest.empty() || rest[0] != '"') {
        size_t semi = rest.find(';');
        std::string_view field = semi == std::string_view::npos ? rest.substr(0, rest.size() - lengthNL(rest))
                                                                : rest.substr(0, semi);
        record_ += field;
        ends_.push_back(record_.size());
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
        continue;
      }
      // A quoted field.
      rest.remove_prefix(1);
      bool done = false, endRecord = false;
      while (!done) {
        size_t q = rest.find('"');
        if (q != std::string_view::npos) {
          record_ += rest.substr(0, q);
          rest.remove_prefix(q + 1);
          // After a quote, a second quote stands for one literal quote, while a semicolon or the
          // end of the line closes the field.
          if (!rest.empty() && rest[0] == '"') {
            record_ += '"';
            rest.remove_prefix(1);
          } else if (!rest.empty() && rest[0] == ';') {
            rest.remove_prefix(1);
            ends_.push_back(record_.size());
            done = true;
          } else if (lengthNL(rest) == rest.size()) {
            ends_.push_back(record_.size());
            done = endRecord = true;
          } else {
            record_ += '"';  // a lone quote is text
          }
        } else if (!rest.empty()) {
          // The line ended inside the quotes, so its line feed stays in the field and parsing goes
          // on with the next line. more owns that line because rest only points into it.
          record_ += rest;
          auto l = MOVANTRA_TRY(readLine());
          if (!l) return fail("read {}: record on line {}: quoted field never closed", path_, startLine);
          more = std::move(*l);
          rest = more;
        } else {
          // Reached when the last line has no line feed and its final quote was the second of a
          // doubled pair, which leaves the field open.
          return fail("read {}: record on line {}: quoted field never closed", path_, startLine);
        }
      }
      if (endRecord) break;
    }
    // The views are made only now, because appending to record_ can move its storage.
    fields.clear();
    size_t from = 0;
    for (size_t end : ends_) {
      fields.push_back(std::string_view(record_).substr(from, end - from));
      from = end;
    }
    return true;
  }

 private:
  // The next line with its line feed ("\r\n" as "\n"; the last line may
  // lack it); std::nullopt at the end.
  Result<std::optional<std::string>> readLine() {
    auto l = MOVANTRA_TRY(lines_.next());
    if (!l) return std::optional<std::string>();
    ++lineNo_;
    std::string s(*l);
    if (lines_.hadNewline()) s += '\n';
    return std::optional(std::move(s));
  }

  LineReader lines_;
  // A reference, so the caller's path must outlive the parser.
  const std::string& path_;
  std::string record_;
  std::vector<size_t> ends_;
  size_t lineNo_ = 0;
};

}  // namespace

Result<void> forEachCSVRow(const std::string& path, const RowCallback& fn) {
  auto r = forEachCSVRow(path, [](const HeaderMap&) { return ok(); }, fn);
  // Rebuilds the error from its message alone and adds the "read header" context.
  if (!r && r.error().is("csv_header")) return wrapErr(Error(r.error().message), "read header");
  return r;
}

Result<void> forEachCSVRow(const std::string& path, const HeaderCallback& onHeader, const RowCallback& fn) {
  auto f = MOVANTRA_TRY(openFile(path));
  // A byte-order mark is skipped; anything else is read from the start.
  unsigned char bom[3] = {0, 0, 0};
  size_t got = std::fread(bom, 1, 3, f.get());
  // Files shorter than three bytes are rewound as well. This must happen before the line reader
  // starts, since the test has consumed bytes.
  if (!(got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)) std::rewind(f.get());
  CSVRecords records(f.get(), path);
  std::vector<std::string_view> fields;
  auto first = records.next(fields);
  if (!first) return std::unexpected(Error(first.error().message, "csv_header"));
  if (!*first) return failKind("csv_header", "EOF");
  HeaderMap header = headerMap(fields);
  // Runs before any row is read, even when the file has no data rows, so a caller can reject
  // missing columns early.
  if (auto r = onHeader(header); !r) return r;
  while (true) {
    auto more = MOVANTRA_TRY(records.next(fields));
    if (!more) return ok();
    if (auto r = fn(RowGetter(header, fields)); !r) return r;
  }
}

int64_t toInt(std::string_view text) {
  std::string_view s = tgdata::trimSpace(text);
  if (s.empty()) return 0;
  // Cuts at the first point or comma without rounding: "1234.9" gives 1234, and "1.234,5" gives 1.
  s = s.substr(0, s.find_first_of(".,"));
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  bool over = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // After an overflow the loop still checks the remaining characters, so a long number with a
    // stray letter gives 0 rather than a limit value.
    if (!over) {
      unsigned d = static_cast<unsigned>(c - '0');
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) over = true;
      else v = v * 10 + d;
    }
  }
  constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (over || v > maxPos + 1) return std::numeric_limits<int64_t>::min();
    // The magnitude of the smallest int64_t is one more than the largest positive value, so it is
    // returned directly instead of being cast and negated.
    return v == maxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  }
  if (over || v > maxPos) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

namespace {

bool equalFold(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerB[i]) return false;
  }
  return true;
}

// The size of a decimal beyond the range of a double: true when it is too
// large (±inf), false when it is too small (±0).
bool tooLarge(std::string_view digits) {
  // Digits before the point (leading zeros dropped) plus the exponent.
  size_t e = digits.find_first_of("eE");
  std::string_view mant = digits.substr(0, e);
  long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view x = digits.substr(e + 1);
    bool neg = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
    for (char c : x) {
      // Stops growing at six digits, which keeps a very long exponent from overflowing.
      if (exp < 100000) exp = exp * 10 + (c - '0');
    }
    if (neg) exp = -exp;
  }
  size_t point = mant.find('.');
  std::string_view whole = mant.substr(0, point);
  size_t nz = whole.find_first_not_of('0');
  long intDigits = nz == std::string_view::npos ? 0 : static_cast<long>(whole.size() - nz);
  if (intDigits == 0 && point != std::string_view::npos) {
    // 0.000ddd: the zeros after the point count down.
    std::string_view frac = mant.substr(point + 1);
    size_t fnz = frac.find_first_not_of('0');
    intDigits = fnz == std::string_view::npos ? -100000 : -static_cast<long>(fnz);
  }
  // The sum places the leading digit relative to the point. "1e400" gives 1 + 400, too large;
  // "0.001e-400" gives -2 - 400, too small.
  return intDigits + exp > 0;
}

}  // namespace

double toFloat(std::string_view text) {
  std::string s(tgdata::trimSpace(text));
  if (s.empty()) return 0;
  // Only the first comma becomes a point, so "5,4" reads as 5.4 but "1.234,5" turns into "1.234.5"
  // and ends as 0.
  if (size_t comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  std::string_view v = s;
  bool negative = false;
  std::string_view body = v;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (equalFold(body, "inf") || equalFold(body, "infinity")) return negative ? -inf : inf;
  if (equalFold(v, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Plain decimal notation only: digits or a point first.
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return 0;
  double out = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
  // The whole text must be a number: "12 g" gives 0.
  if (end != body.data() + body.size()) return 0;
  // from_chars reports overflow and underflow with the same code and leaves out unchanged, so the
  // digits decide between infinity and zero.
  if (ec == std::errc::result_out_of_range) out = tooLarge(body) ? inf : 0.0;
  else if (ec != std::errc()) return 0;
  return negative ? -out : out;
}

int64_t yearOf(std::string_view text) {
  std::string_view s = tgdata::trimSpace(text);
  if (s.size() < 4) return 0;
  // Only the first four bytes count, a sign included: "2021-05-03" gives 2021, while "03/05/2021"
  // gives 0 because of the slash.
  s = s.substr(0, 4);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace movantra::tgbuild
