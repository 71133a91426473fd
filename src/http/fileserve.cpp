/*
 * Answers a request from a file on disk, with its dates, preconditions and one byte range.
 * serveFile opens and checks the file first, and its error returns all come before it touches a
 * header, so the caller can still give another answer. After that it tests the preconditions, then
 * the range, then sends the head and copies the body in pieces. Times are compared in whole
 * seconds, the precision of an HTTP date.
 */
#include "http/fileserve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "core/text.hpp"
#include "http/tokens.hpp"

namespace movantra::http {
namespace {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  // from_chars accepts no sign for an unsigned value and reports overflow through ec; the check of
  // end refuses trailing characters.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The one range of a "bytes=" header against a file of size bytes.
// nullopt: no usable single range (serve the whole file); a range with
// first > last: unsatisfiable.
std::optional<ByteRange> parseRange(std::string_view h, std::uint64_t size) {
  h = trimBlank(h);
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  h = trimBlank(h);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = trimBlank(h.substr(0, dash)), b = trimBlank(h.substr(dash + 1));
  if (a.empty()) {
    auto n = number(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return ByteRange{1, 0};
    // With 1000 bytes, "-200" gives 800 to 999. The min keeps "-5000" from wrapping below zero and
    // gives 0 to 999.
    return ByteRange{size - std::min(*n, size), size - 1};
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  // With 1000 bytes, "500-4999" was cut to 500 to 999 above, while "1000-" starts past the end and
  // gets the unsatisfiable pair. For an empty file any start ends here.
  if (*first >= size) return ByteRange{1, 0};
  return ByteRange{*first, last};
}

}  // namespace

std::string httpDate(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::int64_t> parseHTTPDate(std::string_view text) {
  std::string s(trimBlank(text));
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would apply the local time zone and shift the result.
  return static_cast<std::int64_t>(::timegm(&tm));
}

Result<void> serveFile(Request& req, ResponseWriter& w, const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("open {}: {}", path, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asking the descriptor and not the path ties size and time to the very file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail("stat {}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("{} is not a regular file", path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t mtime = st.st_mtime;
  auto& h = w.header();
  h.set("Last-Modified", httpDate(mtime));
  h.set("Accept-Ranges", "bytes");

  const bool readMethod = req.method == "GET" || req.method == "HEAD";
  if (auto since = parseHTTPDate(req.headers.get("If-Unmodified-Since")); since && mtime > *since) {
    h.remove("Content-Disposition");
    plainText(w, 412, "Precondition Failed\n");
    return ok();
  }
  // An equal time counts as unchanged, since clients send back the Last-Modified value they were
  // given.
  if (auto since = parseHTTPDate(req.headers.get("If-Modified-Since")); readMethod && since && mtime <= *since) {
    h.remove("Content-Type");
    h.remove("Content-Disposition");
    w.writeHeader(304);
    return ok();
  }

  std::optional<ByteRange> range;
  if (readMethod && req.headers.has("Range")) {
    bool honour = true;
    if (std::string ir = req.headers.get("If-Range"); !ir.empty()) {
      auto d = parseHTTPDate(ir);
      // Only the exact time allows a partial answer, so a client does not join pieces of two
      // states of the file. An entity tag does not parse as a date and gets the whole file.
      honour = d && *d == mtime;
    }
    if (honour) range = parseRange(req.headers.get("Range"), size);
  }
  std::uint64_t offset = 0, length = size;
  int status = 200;
  if (range) {
    if (range->first > range->last) {
      h.set("Content-Range", fmt::format("bytes */{}", size));
      h.remove("Content-Disposition");
      plainText(w, 416, "Requested Range Not Satisfiable\n");
      return ok();
    }
    offset = range->first;
    // Both ends are inclusive, hence the + 1: 800 to 999 is 200 bytes.
    length = range->last - range->first + 1;
    status = 206;
    h.set("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size));
  }
  h.set("Content-Length", std::to_string(length));
  w.writeHeader(status);
  w.flush();
  if (req.method == "HEAD") return ok();

  std::string buf(256 * 1024, '\0');
  while (length > 0) {
    ssize_t n = ::pread(fd, buf.data(), std::min<std::uint64_t>(buf.size(), length), static_cast<off_t>(offset));
    // An interrupted read is tried again at the same offset; this must precede the check below,
    // which would end the body.
    if (n < 0 && errno == EINTR) continue;
    // The head is out: a file that shrank or fails now can only end the
    // answer early, which the declared length lets the client see.
    if (n <= 0) break;
    if (w.write(std::string_view(buf.data(), static_cast<std::size_t>(n))) < static_cast<std::size_t>(n)) break;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return ok();
}

}  // namespace movantra::http
