/*
 * Builds a profile's data export as a ZIP file holding JSON, CSV, uploaded files and a readme.
 * buildDataExportZip looks up the car IDs and asset keys at once, but for tables and blobs it
 * registers producers with ZipWriter::add. These run inside ZipWriter::close, when libzip pulls
 * each entry through lazyEntrySource, so the database and blob store must stay usable until close
 * returns. Rows pass through dumpQuery into typed cells, which the JSON and CSV writers each
 * format in their own way. A producer's error travels back through ZipWriter::failed and becomes
 * the result of close, which then leaves no file behind.
 */
#include "features/privacy/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "core/govalue.hpp"
#include "db/assets.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"

namespace movantra::features::privacy {

// ---- the ZIP writer

struct ZipWriter::Impl {
  std::string path;
  // Null once close() or discard() has taken the handle; add(), close() and the destructor read
  // that as "already closed".
  zip_t* za = nullptr;
  // The first producer error. libzip's own error holds just a code, so the full message is kept
  // here for close() to return.
  std::optional<Error> firstError;
};

namespace {

// One entry's bytes, produced when libzip opens the source and released when
// it closes it.
struct LazyEntry {
  // Not owned: the writer has to stay at its address until the archive is closed or discarded.
  ZipWriter* owner = nullptr;
  ZipWriter::Producer produce;
  // Filled on open and emptied on close; pos is the read position in it and starts again at 0 with
  // each open.
  std::string data;
  size_t pos = 0;
  zip_error_t err{};
};

// The callback libzip drives for one entry. user is the LazyEntry made in add(), and it belongs to
// libzip from the moment the source exists until ZIP_SOURCE_FREE deletes it.
zip_int64_t lazyEntrySource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* e = static_cast<LazyEntry*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto r = e->produce();
      if (!r) {
        // The error goes to the writer before libzip is told of a plain read failure, which makes
        // zip_close fail and close() look up this error.
        e->owner->failed(r.error());
        zip_error_set(&e->err, ZIP_ER_READ, 0);
        return -1;
      }
      e->data = std::move(*r);
      e->pos = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      // Hands out at most len bytes per call, and 0 marks the end. With 10 bytes of data and len 4
      // the calls return 4, 4, 2 and 0.
      size_t n = std::min<size_t>(len, e->data.size() - e->pos);
      if (n > 0) std::memcpy(data, e->data.data() + e->pos, n);
      e->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      // Swapping with a fresh string gives the memory back, where clear() could keep the capacity.
      // A large photo is thus not held while later entries are written.
      std::string().swap(e->data);
      return 0;
    // Reports a modification time but no size, because the size is not known before the producer
    // has run.
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->mtime = 0;
      st->valid |= ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&e->err, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&e->err);
      delete e;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends at -1. Seeking is not offered, so libzip has to read an entry from front to
      // back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&e->err, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Reads n bytes as a little-endian number, n being 4 at most: the bytes 34 12 (hex) give 0x1234.
// It starts at the highest byte and shifts the lower ones in.
uint32_t le(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Sets the date and time fields of every local header and central-directory
// record to zero: libzip stores a modification time of its own for every
// entry. The checksums do not cover the headers.
Result<void> zeroEntryDates(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("{}: {}", path, std::strerror(errno));
  // Each return after the open goes through done, so the descriptor is closed on every path. The
  // error text is built before the call, and close cannot change the errno it reports.
  auto done = [fd](Result<void> r) {
    ::close(fd);
    return r;
  };
  struct stat st{};
  // 22 bytes is the length of the end record without a comment, the least a ZIP can have.
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return done(fail("zip: too short"));
  const off_t size = st.st_size;
  // The end record: at most 64 KiB of comment after it.
  const off_t tail = std::min<off_t>(size, 22 + 65535);
  std::string end(static_cast<size_t>(tail), '\0');
  if (::pread(fd, end.data(), end.size(), size - tail) != static_cast<ssize_t>(end.size()))
    return done(fail("zip: read end record"));
  // Searched from the back because the record stands at the end and the same four bytes may occur
  // earlier in entry data. at counts from the start of the tail, not of the file.
  size_t at = end.rfind("PK\x05\x06");
  if (at == std::string::npos || at + 22 > end.size()) return done(fail("zip: no end record"));
  auto* e = reinterpret_cast<const unsigned char*>(end.data() + at);
  // Fields of the end record: number of entries at 10, length of the central directory at 12, its
  // file offset at 16.
  const uint32_t count = le(e + 10, 2), cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
  // A ZIP64 archive (past 4 GiB) keeps the dates libzip wrote.
  if (cdOffset == 0xFFFFFFFFu || count == 0xFFFFu) return done(ok());
  std::string cd(cdSize, '\0');
  if (::pread(fd, cd.data(), cd.size(), cdOffset) != static_cast<ssize_t>(cd.size()))
    return done(fail("zip: read central directory"));
  const char zero[4] = {0, 0, 0, 0};
  size_t p = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Checks that the fixed 46 bytes fit and carry the record signature before any field is read,
    // so a wrong length in one record stops the loop instead of writing zeros to arbitrary places.
    if (p + 46 > cd.size() || cd.compare(p, 4, "PK\x01\x02") != 0) return done(fail("zip: bad central directory"));
    auto* r = reinterpret_cast<const unsigned char*>(cd.data() + p);
    const uint32_t local = le(r + 42, 4);
    // Time and date are two adjacent 2-byte fields, at 12 in the central record and at 10 in the
    // local header. They are overwritten in place, so no offset moves. A local offset of all ones
    // means the real one is in a ZIP64 field, and that local header is left as it is.
    if (::pwrite(fd, zero, 4, cdOffset + p + 12) != 4 ||
        (local != 0xFFFFFFFFu && ::pwrite(fd, zero, 4, local + 10) != 4))
      return done(fail("zip: write dates: {}", std::strerror(errno)));
    // The next record follows the name, extra field and comment, whose lengths stand at 28, 30 and
    // 32. A 9-byte name with neither of the others moves p by 55.
    p += 46 + le(r + 28, 2) + le(r + 30, 2) + le(r + 32, 2);
  }
  return done(ok());
}

std::string zipErrorText(zip_t* za) {
  const char* s = za ? zip_strerror(za) : nullptr;
  return s ? s : "unknown zip error";
}

}  // namespace

// Fails if path already exists. On success the caller owns a writer that must be finished with
// close(); otherwise its destructor removes the file.
Result<std::unique_ptr<ZipWriter>> ZipWriter::Create(const std::string& path) {
  // The file is made here, exclusively and never through a link; libzip
  // then writes beside it and renames its result over it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("{}: {}", path, std::strerror(errno));
  ::close(fd);
  int code = 0;
  // ZIP_TRUNCATE has libzip ignore the empty file just made and start a new archive.
  zip_t* za = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    ::unlink(path.c_str());
    return fail("open zip {}: {}", path, msg);
  }
  std::unique_ptr<ZipWriter> w(new ZipWriter());
  w->impl_ = std::make_unique<Impl>();
  w->impl_->path = path;
  w->impl_->za = za;
  return w;
}

// Drops an archive that was not closed, as on an early return with an error. After close() the
// handle is null and the finished file stays.
ZipWriter::~ZipWriter() {
  if (impl_ && impl_->za) discard();
}

void ZipWriter::failed(Error err) {
  if (!impl_->firstError) impl_->firstError = std::move(err);
}

// Registers an entry without producing its bytes: produce runs later, in close(). Whatever it
// refers to has to live until then.
Result<void> ZipWriter::add(std::string_view name, Producer produce) {
  if (!impl_->za) return fail("zip: closed");
  auto* e = new LazyEntry{.owner = this, .produce = std::move(produce)};
  zip_error_init(&e->err);
  zip_source_t* src = zip_source_function(impl_->za, lazyEntrySource, e);
  // No source exists yet, so libzip will not send ZIP_SOURCE_FREE and the entry is released by
  // hand.
  if (!src) {
    zip_error_fini(&e->err);
    delete e;
    return fail("zip: source for {}: {}", name, zipErrorText(impl_->za));
  }
  zip_int64_t idx = zip_file_add(impl_->za, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // The archive takes over the source only on success. Freeing it here triggers ZIP_SOURCE_FREE,
    // which deletes e; a delete of our own would free it twice.
    zip_source_free(src);
    return fail("zip: add {}: {}", name, zipErrorText(impl_->za));
  }
  auto i = static_cast<zip_uint64_t>(idx);
  // The last argument 0 selects the default compression level.
  if (zip_set_file_compression(impl_->za, i, ZIP_CM_DEFLATE, 0) != 0)
    return fail("zip: entry {}: {}", name, zipErrorText(impl_->za));
  // A regular file readable by all and writable by its owner once unpacked
  // (libzip's default is 0666).
  if (zip_file_set_external_attributes(impl_->za, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644) << 16) != 0)
    return fail("zip: entry {}: {}", name, zipErrorText(impl_->za));
  return ok();
}

// Writes the archive and can be called once, whatever the outcome. This is where the producers
// run, so a failing query or blob read shows up here and not in add().
Result<void> ZipWriter::close() {
  if (!impl_->za) return fail("zip: closed");
  // The handle is taken out first, so a later close() or the destructor cannot use it again.
  zip_t* za = std::exchange(impl_->za, nullptr);
  if (zip_close(za) != 0) {
    std::string msg = zipErrorText(za);
    // A failed zip_close leaves the handle allocated, so it still has to be discarded.
    zip_discard(za);
    ::unlink(impl_->path.c_str());
    // The producer's own error says more than libzip's read error and goes first.
    if (impl_->firstError) return std::unexpected(*impl_->firstError);
    return fail("zip: write: {}", msg);
  }
  // libzip writes a temporary file of its own and renames it into place.
  ::chmod(impl_->path.c_str(), 0600);
  // Has to come after zip_close, since the headers are on disk only then. If it fails the archive
  // is removed too, so a file that remains has passed this step or is a ZIP64 one.
  if (auto r = zeroEntryDates(impl_->path); !r) {
    ::unlink(impl_->path.c_str());
    return r;
  }
  return ok();
}

// Removes the file at path even when the archive was already closed; the destructor checks the
// handle first for that reason.
void ZipWriter::discard() {
  if (impl_->za) zip_discard(std::exchange(impl_->za, nullptr));
  ::unlink(impl_->path.c_str());
}

// ---- dumps

namespace {

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, which puts the leap day
// last, and grouped into eras of 400 years or 146097 days. For 1970-01-01, y becomes 1969, era 4,
// yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n decimal digits at position at, and fails if the text is too short or holds
// anything else. out may be partly filled after a failure.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The date and date-time forms the database layer of the stored rows
// writes: "2006-01-02", with " " or "T", "15:04[:05[.999999999]]", and an
// optional "Z" or "±07:00". The result is UTC.
bool parseStoredTime(std::string_view s, int64_t& secs, int32_t& nanos) {
  // For example "2024-03-03 10:15:30.5+02:00" gives 08:15:30 UTC that day and 500000000 nanos. A
  // date alone means midnight, and a time without a zone is taken as UTC. secs is set only on
  // success, while nanos may change before a failure.
  int y, mo, d;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  int h = 0, mi = 0, se = 0, off = 0;
  nanos = 0;
  size_t p = 10;
  if (p < s.size()) {
    if ((s[p] != ' ' && s[p] != 'T') || !digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !digits(s, p + 4, 2, mi))
      return false;
    // Skips the separator and the five characters of "15:04".
    p += 6;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, se)) return false;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        ++p;
        int n = 0;
        int64_t frac = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          // Digits after the ninth are read past and dropped, not rounded.
          if (n < 9) frac = frac * 10 + (s[p] - '0'), ++n;
          ++p;
        }
        // A point needs at least one digit. Shorter fractions are then filled up to nine, so ".5"
        // becomes 500000000.
        if (n == 0) return false;
        while (n < 9) frac *= 10, ++n;
        nanos = static_cast<int32_t>(frac);
      }
    }
    if (p < s.size()) {
      if (s[p] == 'Z' && p + 1 == s.size()) {
        ++p;
      } else if ((s[p] == '+' || s[p] == '-') && p + 6 == s.size() && s[p + 3] == ':') {
        int oh, om;
        if (!digits(s, p + 1, 2, oh) || !digits(s, p + 4, 2, om)) return false;
        // Seconds east of UTC, subtracted from the local time below: "+02:00" gives 7200, "-01:30"
        // gives -5400.
        off = (oh * 60 + om) * 60 * (s[p] == '-' ? -1 : 1);
        p += 6;
      } else {
        // Anything else left over rejects the whole value, which then stays plain text in
        // dumpQuery.
        return false;
      }
    }
  }
  // Second 60 is let through for leap seconds; 23:59:60 comes out as 00:00:00 of the next day.
  if (h > 23 || mi > 59 || se > 60) return false;
  secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se - off;
  return true;
}

// Compares the whole declared type, ignoring case, so "datetime" counts but "DATETIME(6)" does
// not.
bool isTimeColumn(std::string_view declared) {
  std::string t(declared);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
  return t == "DATE" || t == "DATETIME" || t == "TIMESTAMP";
}

std::string utcText(int64_t secs, std::string_view fmt) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The formatted text and its terminator must fit in 64 bytes; the formats used here need about
  // 20.
  char buf[64];
  std::strftime(buf, sizeof buf, std::string(fmt).c_str(), &tm);
  return buf;
}

// ".123" with trailing zeros dropped; empty for whole seconds.
std::string fraction(int32_t nanos) {
  if (nanos == 0) return {};
  // 120000000 gives ".120000000" and then ".12". Zero has already returned, so the loop stops at a
  // non-zero digit.
  std::string f = fmt::format(".{:09d}", nanos);
  while (f.back() == '0') f.pop_back();
  return f;
}

}  // namespace

// Reads the whole result into memory, each cell typed by its stored value and not by its column.
// Errors are logged here and passed on.
Result<Dump> dumpQuery(db::Conn& db, std::string_view query, std::span<const db::Value> args) {
  auto rows = db.queryValues(query, args);
  if (!rows) {
    log::Warn("export: query", {{"query", std::string(query)}, {"error", rows.error()}});
    return std::unexpected(rows.error());
  }
  Dump d;
  const int n = rows->columnCount();
  // Names are taken before the first row is read, so a result without rows still has a CSV header.
  for (int c = 0; c < n; ++c) d.columns.push_back(rows->columnName(c));
  for (;;) {
    auto more = rows->next();
    if (!more) {
      log::Warn("export: query", {{"query", std::string(query)}, {"error", more.error()}});
      return std::unexpected(more.error());
    }
    if (!*more) break;
    if (d.columns.empty()) {
      for (int c = 0; c < n; ++c) d.columns.push_back(rows->columnName(c));
    }
    std::vector<Cell> row(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      Cell& cell = row[static_cast<size_t>(c)];
      switch (rows->typeAt(c)) {
        case db::Value::Type::Null:
          break;
        case db::Value::Type::Int:
          cell.kind = Cell::Kind::Int, cell.i = rows->int64At(c);
          break;
        case db::Value::Type::Real:
          cell.kind = Cell::Kind::Real, cell.d = rows->doubleAt(c);
          break;
        case db::Value::Type::Text:
          cell.kind = Cell::Kind::Text, cell.text = std::string(rows->textAt(c));
          // Only text in a date column that parses becomes a time. Other text keeps its kind and
          // is exported as stored.
          if (isTimeColumn(rows->declaredTypeOrEmpty(c)) && parseStoredTime(cell.text, cell.unixSeconds, cell.nanos))
            cell.kind = Cell::Kind::Time;
          break;
        case db::Value::Type::Blob:
          // Blob bytes are carried as text without any conversion.
          cell.kind = Cell::Kind::Text, cell.text = std::string(rows->blobAt(c));
          break;
      }
    }
    d.rows.push_back(std::move(row));
  }
  // No rows means absent, which writeDumpJSON writes as null and not as an empty array.
  d.absent = d.rows.empty();
  return d;
}

Result<void> collectKeys(db::Conn& db, std::set<std::string>& keys, std::string_view query,
                         std::span<const db::Value> args) {
  auto rows = db.queryValues(query, args);
  if (!rows) {
    log::Warn("export: collect asset keys", {{"error", rows.error()}});
    return std::unexpected(rows.error());
  }
  for (;;) {
    auto more = rows->next();
    if (!more) {
      log::Warn("export: collect asset keys", {{"error", more.error()}});
      return std::unexpected(more.error());
    }
    if (!*more) break;
    // Reads the first column. NULL and empty keys are skipped, and the set removes duplicates and
    // sorts the rest.
    auto k = rows->get<std::optional<std::string>>(0);
    if (k && !k->empty()) keys.insert(*k);
  }
  return ok();
}

// Turns an asset key into a relative path for the archive. "a/../b" loses its dots to become
// "a//b" and ends as "a/b"; "/x/./y/" ends as "x/y". The result is empty if nothing is left, which
// the caller must handle.
std::string safeAssetPath(std::string_view key) {
  std::string s(key);
  for (size_t at; (at = s.find("..")) != std::string::npos;) s.erase(at, 2);
  std::replace(s.begin(), s.end(), '\\', '/');
  // Rebuilt from its segments: no empty segment (leading, trailing or
  // doubled "/") and no ".".
  std::string out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string_view seg(s.data() + start, end - start);
    if (!seg.empty() && seg != ".") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    start = end + 1;
  }
  return out;
}

// Placeholders for n bound values: 3 gives "?,?,?". For 0 it is empty, so callers first check that
// there are cars.
std::string inClause(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

void writeRowJSON(gojson::Writer& j, const Dump& d, const std::vector<Cell>& row) {
  // Sorts column indexes instead of the columns, so keys come out in byte order while row[i] still
  // matches columns[i]. The row needs a cell for each column.
  std::vector<size_t> order(d.columns.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d.columns[a] < d.columns[b]; });
  j.beginObject();
  for (size_t i : order) {
    j.key(d.columns[i]);
    const Cell& c = row[i];
    switch (c.kind) {
      case Cell::Kind::Null:
        j.null();
        break;
      case Cell::Kind::Int:
        j.integer(c.i);
        break;
      case Cell::Kind::Real:
        j.number(c.d);
        break;
      case Cell::Kind::Text:
        j.string(c.text);
        break;
      case Cell::Kind::Time:
        j.string(utcText(c.unixSeconds, "%Y-%m-%dT%H:%M:%S") + fraction(c.nanos) + "Z");
        break;
    }
  }
  j.endObject();
}

void writeDumpJSON(gojson::Writer& j, const Dump& d) {
  if (d.absent) {
    j.null();
    return;
  }
  j.beginArray();
  for (const auto& row : d.rows) writeRowJSON(j, d, row);
  j.endArray();
}

// NULL and empty text both become an empty field, so CSV does not tell them apart as the JSON
// does.
std::string csvCell(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Null:
      return {};
    case Cell::Kind::Int:
      return std::to_string(c.i);
    case Cell::Kind::Real:
      return goNumberText(c.d);
    case Cell::Kind::Text:
      return c.text;
    case Cell::Kind::Time:
      return utcText(c.unixSeconds, "%Y-%m-%d %H:%M:%S") + fraction(c.nanos) + " +0000 UTC";
  }
  return {};
}

namespace {

bool csvNeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  // Some database loaders take a line of just \. as the end of the data.
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // White space matters here only as the first character; at the end of a field it does not cause
  // quotes.
  unsigned char c0 = static_cast<unsigned char>(f[0]);
  if (c0 == ' ' || c0 == '\t' || c0 == '\n' || c0 == '\v' || c0 == '\f' || c0 == '\r') return true;
  // U+0085 and U+00A0, and the Unicode spaces from U+1680 on.
  if (f.starts_with("\xC2\x85") || f.starts_with("\xC2\xA0") || f.starts_with("\xE1\x9A\x80") ||
      f.starts_with("\xE3\x80\x80"))
    return true;
  // In UTF-8 these are U+2000 to U+200A, U+2028, U+2029 and U+202F; U+205F is tested below.
  if (f.size() >= 3 && f.substr(0, 2) == "\xE2\x80") {
    unsigned char c2 = static_cast<unsigned char>(f[2]);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return true;
  }
  if (f.starts_with("\xE2\x81\x9F")) return true;
  return false;
}

void appendCSVField(std::string& out, std::string_view f) {
  if (!csvNeedsQuotes(f)) {
    out += f;
    return;
  }
  out += '"';
  for (char ch : f) {
    // A quote inside a quoted field is doubled: a"b is written as "a""b".
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace

std::string csvText(const Dump& d) {
  std::string out;
  // A dump with neither columns nor rows, as byCar gives without cars, becomes an empty file with
  // no header line.
  if (!d.columns.empty()) {
    for (size_t i = 0; i < d.columns.size(); ++i) {
      if (i) out += ',';
      appendCSVField(out, d.columns[i]);
    }
    out += '\n';
  }
  for (const auto& row : d.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      appendCSVField(out, csvCell(row[i]));
    }
    out += '\n';
  }
  return out;
}

Result<void> writeJSON(ZipWriter& zw, std::string_view name, std::function<Result<void>(gojson::Writer&)> fill) {
  // fill moves into the producer and runs during ZipWriter::close, so it must not hold references
  // to locals of the caller. If it fails, the partial JSON is dropped.
  return zw.add(name, [fill = std::move(fill)]() -> Result<std::string> {
    auto j = gojson::Writer::indented("  ");
    MOVANTRA_TRY(fill(j));
    std::string out = j.take();
    out += '\n';
    return out;
  });
}

Result<void> writeCSV(ZipWriter& zw, std::string_view name, std::function<Result<Dump>()> dump) {
  return zw.add(name, [dump = std::move(dump)]() -> Result<std::string> {
    auto d = MOVANTRA_TRY(dump());
    return csvText(d);
  });
}

Result<void> writeFile(ZipWriter& zw, std::string_view name, std::string bytes) {
  // Copies of the producer share one string, and each run returns a copy of it, so it may run more
  // than once.
  return zw.add(name, [b = std::make_shared<std::string>(std::move(bytes))]() -> Result<std::string> { return *b; });
}

std::string exportReadme(std::string_view profileID) {
  // Taken when the readme is built, before the archive is closed; exported_at in data.json is
  // taken while closing and can be later.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string s;
  s += "Movantra data export\n";
  s += std::string(20, '=') + "\n\n";
  s += "Format:    1\n";
  s += "Generated: " + utcText(now, "%Y-%m-%dT%H:%M:%SZ") + "\n";
  s += "Profile:   " + std::string(profileID) + "\n\n";
  s += "Contents:\n";
  s += "  data.json   Full structured export of your cars and every related record.\n";
  s += "  csv/        Human-friendly flat views (cars, journal).\n";
  s += "  files/      Your uploaded photos, scanned invoices and documents.\n\n";
  s += "This export contains your own data only. It deliberately excludes secrets\n";
  s += "(API keys, passwords). It is not a database backup -- to back up or restore\n";
  s += "the database itself (local mode), use Settings > Server > Manual backup.\n";
  return s;
}

// ---- the full data export

namespace {

// Tables with a car_id column, which byCar filters on. Names cannot be bound as parameters and go
// straight into the SQL, so they have to be constants like these.
constexpr std::string_view kCarTables[] = {"entries",           "recurring_charges", "service_intervals",
                                           "battery_readings",  "value_impairments", "car_insights"};

// What the producers share. They hold it through a shared_ptr, because they run after
// buildDataExportZip has returned.
struct ExportRun {
  ExportSources src;
  std::string profileID;
  std::vector<std::string> carIDs;

  // One value per car, matching the placeholders from inClause(carIDs.size()).
  std::vector<db::Value> carArgs() const { return {carIDs.begin(), carIDs.end()}; }

  Result<Dump> cars() const {
    const db::Value arg[] = {profileID};
    return dumpQuery(*src.db, "SELECT * FROM cars WHERE owner_profile_id = ?", arg);
  }
  // Without vehicles: no columns and an empty, not absent, row list.
  Result<Dump> byCar(std::string_view table) const {
    if (carIDs.empty()) return Dump{.absent = false};
    auto args = carArgs();
    return dumpQuery(*src.db, fmt::format("SELECT * FROM {} WHERE car_id IN ({})", table, inClause(carIDs.size())),
                     args);
  }
  Result<Dump> byProfile(std::string_view table) const {
    const db::Value arg[] = {profileID};
    return dumpQuery(*src.db, fmt::format("SELECT * FROM {} WHERE profile_id = ?", table), arg);
  }
  // The profile's own rows; inherited values of "default" and the secret
  // keys stay out.
  Result<std::map<std::string, std::string>> settings() const {
    auto rows = src.db->query("SELECT key, value FROM settings WHERE profile_id = ?", profileID);
    if (!rows) {
      log::Warn("export: settings", {{"error", rows.error()}});
      return std::unexpected(rows.error());
    }
    std::map<std::string, std::string> all;
    for (;;) {
      auto more = rows->next();
      if (!more) {
        log::Warn("export: settings", {{"error", more.error()}});
        return std::unexpected(more.error());
      }
      if (!*more) break;
      std::string k;
      std::optional<std::string> v;
      // A NULL value is stored as an empty string.
      if (rows->scan(k, v)) all[k] = v.value_or("");
    }
    return settings::WithoutSecrets(std::move(all));
  }

  Result<void> dataJSON(gojson::Writer& j) const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Every part is read before anything is written, in the order of the
    // keys; the keys are then written sorted.
    std::map<std::string, Dump> tables;
    auto c = MOVANTRA_TRY(cars());
    tables["cars"] = std::move(c);
    for (auto t : kCarTables) {
      auto d = MOVANTRA_TRY(byCar(t));
      tables[std::string(t)] = std::move(d);
    }
    for (auto t : {"charge_sources", "documents"}) {
      auto d = MOVANTRA_TRY(byProfile(t));
      tables[t] = std::move(d);
    }
    auto s = MOVANTRA_TRY(settings());
    // The name must be one filled above: tables[k] would silently create an entry for an unknown
    // one.
    auto table = [&](const char* k) {
      j.key(k);
      writeDumpJSON(j, tables[k]);
    };
    // The sorting is done by hand, so a new key has to go in at its place in byte order.
    // "export_format" precedes "exported_at" because "_" sorts before "e".
    j.beginObject();
    table("battery_readings");
    table("car_insights");
    table("cars");
    table("charge_sources");
    table("documents");
    table("entries");
    j.key("export_format").integer(1);
    j.key("exported_at").string(utcText(now, "%Y-%m-%dT%H:%M:%SZ"));
    j.key("profile_id").string(profileID);
    table("recurring_charges");
    table("service_intervals");
    j.key("settings").beginObject();
    for (const auto& [k, v] : s) j.key(k).string(v);
    j.endObject();
    table("value_impairments");
    j.endObject();
    return ok();
  }
};

// Whether the blob of key is stored; a failing look-up reads as missing.
bool blobStored(db::Conn& db, const std::string& key) {
  auto n = db.queryValue<int64_t>("SELECT COUNT(*) FROM car_assets WHERE key = ?", key);
  return n && *n > 0;
}

}  // namespace

// Adds the entries but does not write the archive: the caller still has to call zw.close(), with
// src's database and blob store alive until then. On an error the writer is left for the caller to
// drop.
Result<void> buildDataExportZip(const ExportSources& src, ZipWriter& zw, std::string profileID) {
  auto run = std::make_shared<ExportRun>(ExportRun{.src = src, .profileID = std::move(profileID)});
  {
    auto rows = src.db->query("SELECT id FROM cars WHERE owner_profile_id = ?", run->profileID);
    if (!rows) {
      log::Warn("export: list cars", {{"error", rows.error()}});
      return std::unexpected(rows.error());
    }
    for (;;) {
      auto more = rows->next();
      if (!more) {
        log::Warn("export: list cars", {{"error", more.error()}});
        return std::unexpected(more.error());
      }
      if (!*more) break;
      std::string id;
      // The list of cars is fixed here, and data.json, the journal and the scan keys all filter by
      // it.
      if (rows->scan(id)) run->carIDs.push_back(std::move(id));
    }
  }
  if (auto r = writeJSON(zw, "data.json", [run](gojson::Writer& j) { return run->dataJSON(j); }); !r) return r;
  if (auto r = writeCSV(zw, "csv/cars.csv", [run] { return run->cars(); }); !r) return r;
  if (auto r = writeCSV(zw, "csv/journal.csv", [run] { return run->byCar("entries"); }); !r) return r;

  std::set<std::string> keys;
  const db::Value pid[] = {run->profileID};
  if (auto r = collectKeys(*src.db, keys, "SELECT asset_key FROM documents WHERE profile_id = ?", pid); !r) return r;
  if (auto r = collectKeys(*src.db, keys,
                           "SELECT thumb_asset_key FROM documents WHERE profile_id = ? AND thumb_asset_key IS NOT NULL",
                           pid);
      !r)
    return r;
  // Without cars the IN list would have no placeholders, so the query is left out.
  if (!run->carIDs.empty()) {
    auto args = run->carArgs();
    if (auto r = collectKeys(*src.db, keys,
                             fmt::format("SELECT scan_asset_key FROM cars WHERE scan_asset_key IS NOT NULL AND id IN ({})",
                                         inClause(run->carIDs.size())),
                             args);
        !r)
      return r;
  }
  // Two keys may share a safe form (a/../b and a/b): the first in key order
  // keeps it.
  std::set<std::string> names;
  for (const auto& key : keys) {
    std::string path = safeAssetPath(key);
    if (path.empty()) {
      log::Warn("export: asset unreadable, skipped", {{"key", key}, {"error", "key has no file name"}});
      continue;
    }
    // Checked now because a producer that fails during close() would lose the whole export; a
    // missing blob costs just its own file.
    if (!blobStored(*src.db, key)) {
      log::Warn("export: asset unreadable, skipped", {{"key", key}, {"error", "not in the blob store"}});
      continue;
    }
    // The name is claimed after the blob check, so a key without a blob does not take it from a
    // later key that has one.
    if (!names.insert(path).second) continue;
    auto blobs = src.blobs;
    if (auto r = zw.add("files/" + path,
                        [blobs, key]() -> Result<std::string> {
                          // Loads the blob when its entry is written, so the files are not all in
                          // memory together.
                          auto b = blobs->Get(key);
                          if (!b) return std::unexpected(wrap(b.error(), "read asset " + key));
                          return b;
                        });
        !r)
      return r;
  }
  return writeFile(zw, "README.txt", exportReadme(run->profileID));
}

}  // namespace movantra::features::privacy
