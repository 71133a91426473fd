#include "http/multipart.hpp"
#include "core/text.hpp"
#include "http/tokens.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http/http.hpp"

namespace movantra::http {
namespace {

constexpr std::size_t kMaxHeaderBytes = 8 * 1024;  // the header block of one part

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool isTokenChar(char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The characters RFC 2046 allows in a boundary; a blank may not end it.
bool validBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  return std::all_of(b.begin(), b.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
  });
}

// A header value of the form  type *( ";" name "=" (token | quoted-string) ).
// Parameter names come back in lower case. False when malformed.
struct Params {
  std::string type;
  std::vector<std::pair<std::string, std::string>> list;
  const std::string* get(std::string_view name) const {
    for (const auto& [k, v] : list)
      if (k == name) return &v;
    return nullptr;
  }
};

bool parseParams(std::string_view s, Params& out) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skipSpace();
  std::size_t start = i;
  while (i < s.size() && s[i] != ';') ++i;
  out.type = std::string(trimBlank(s.substr(start, i - start)));
  std::transform(out.type.begin(), out.type.end(), out.type.begin(), lower);
  if (out.type.empty()) return false;
  while (i < s.size()) {
    ++i;  // the ';'
    skipSpace();
    if (i == s.size()) break;  // a trailing ';'
    start = i;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    std::string name(s.substr(start, i - start));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    skipSpace();
    if (name.empty() || i == s.size() || s[i] != '=') return false;
    ++i;
    skipSpace();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < s.size()) c = s[i++];
        if (c == '\r' || c == '\n') return false;
        value += c;
      }
      if (!closed) return false;
    } else {
      start = i;
      while (i < s.size() && isTokenChar(s[i])) ++i;
      value = std::string(s.substr(start, i - start));
      if (value.empty()) return false;
    }
    skipSpace();
    if (i < s.size() && s[i] != ';') return false;
    out.list.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// Reads the header block of one part (without the blank line that ends it).
Result<FormPart> parsePartHeaders(std::string_view block) {
  FormPart part;
  bool disposition = false;
  while (!block.empty()) {
    auto eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("multipart: malformed part header");
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return fail("multipart: malformed part header");
    std::string_view value = trimBlank(line.substr(colon + 1));
    if (iequals(name, "Content-Disposition")) {
      if (disposition) return fail("multipart: part with two Content-Disposition headers");
      disposition = true;
      Params p;
      if (!parseParams(value, p) || p.type != "form-data") return fail("multipart: part is not form-data");
      const std::string* n = p.get("name");
      if (!n || n->empty()) return fail("multipart: part without a name");
      part.name = *n;
      if (const std::string* f = p.get("filename")) part.filename = *f;
    } else if (iequals(name, "Content-Type")) {
      part.contentType = std::string(value);
    }
  }
  if (!disposition) return fail("multipart: part without Content-Disposition");
  return part;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  Params p;
  if (!parseParams(contentType, p) || p.type != "multipart/form-data") return std::nullopt;
  const std::string* b = p.get("boundary");
  if (!b || !validBoundary(*b)) return std::nullopt;
  return *b;
}

namespace {

Result<std::vector<FormPartView>> parseMultipartViews(std::string_view contentType, std::string_view body,
                                                      std::size_t maxParts) {
  auto boundary = multipartBoundary(contentType);
  if (!boundary) return fail("multipart: no valid boundary in the content type");
  const std::string delimiter = "--" + *boundary;
  const std::string next = "\r\n" + delimiter;

  if (!body.starts_with(delimiter)) return fail("multipart: body does not begin with the boundary");
  std::size_t pos = delimiter.size();
  std::vector<FormPartView> parts;
  while (true) {
    std::string_view rest = body.substr(pos);
    if (rest.starts_with("--")) {
      rest.remove_prefix(2);
      if (!rest.empty() && rest != "\r\n") return fail("multipart: data after the closing boundary");
      return parts;
    }
    if (!rest.starts_with("\r\n")) return fail("multipart: boundary line not ended by CRLF");
    pos += 2;
    if (parts.size() == maxParts) return fail("multipart: more than {} parts", maxParts);

    std::size_t headEnd;
    if (body.substr(pos).starts_with("\r\n")) {
      headEnd = pos;  // no headers at all, refused below
    } else {
      headEnd = body.find("\r\n\r\n", pos);
      if (headEnd == std::string_view::npos) return fail("multipart: part headers not ended");
    }
    if (headEnd - pos > kMaxHeaderBytes) return fail("multipart: part headers too long");
    auto part = MOVANTRA_TRY(parsePartHeaders(body.substr(pos, headEnd - pos)));
    std::size_t dataStart = headEnd + (headEnd == pos ? 2 : 4);
    std::size_t dataEnd = body.find(next, dataStart);
    if (dataEnd == std::string_view::npos) return fail("multipart: part not closed by the boundary");
    parts.push_back(FormPartView{std::move(part.name), std::move(part.filename), std::move(part.contentType),
                                 body.substr(dataStart, dataEnd - dataStart)});
    pos = dataEnd + next.size();
  }
}

}  // namespace

Result<std::vector<FormPart>> parseMultipart(std::string_view contentType, std::string_view body,
                                             std::size_t maxParts) {
  auto views = MOVANTRA_TRY(parseMultipartViews(contentType, body, maxParts));
  std::vector<FormPart> parts;
  parts.reserve(views.size());
  for (auto& v : views)
    parts.push_back(FormPart{std::move(v.name), std::move(v.filename), std::move(v.contentType), std::string(v.value)});
  return parts;
}

namespace {

// A temporary file without a name: O_TMPFILE where the file system has it,
// else a named file that is unlinked at once.
Result<int> anonymousFile() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir + "/movantra-upload-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return fail("multipart: temporary file: {}", std::strerror(errno));
  ::unlink(path.c_str());
  return fd;
}

Result<void> writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail("multipart: temporary file: {}", std::strerror(errno));
    p += w;
    n -= std::size_t(w);
  }
  return ok();
}

// The body as read so far: in memory until it passes the limit, then in
// the temporary file.
class Spool {
 public:
  explicit Spool(std::size_t limit) : limit_(limit) {}
  ~Spool() {
    if (map_) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  Result<void> append(const char* p, std::size_t n) {
    if (fd_ < 0 && mem_.size() + n <= limit_) {
      mem_.append(p, n);
      size_ += n;
      return ok();
    }
    if (fd_ < 0) {
      auto fd = MOVANTRA_TRY(anonymousFile());
      fd_ = fd;
      if (auto r = writeAll(fd_, mem_.data(), mem_.size()); !r) return r;
      std::string().swap(mem_);
    }
    if (auto r = writeAll(fd_, p, n); !r) return r;
    size_ += n;
    return ok();
  }

  // Everything appended, mapped from the file when it spilled.
  Result<std::string_view> view() {
    if (fd_ < 0 || size_ == 0) return std::string_view(mem_);
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) return fail("multipart: temporary file: {}", std::strerror(errno));
    map_ = m;
    return std::string_view(static_cast<const char*>(m), size_);
  }

 private:
  std::size_t limit_;
  std::string mem_;
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

namespace {

Result<void> spoolBody(Request& req, Spool& spool) {
  std::vector<char> chunk(64 * 1024);
  while (true) {
    auto r = MOVANTRA_TRY(req.bodyStream->read(chunk.data(), chunk.size()));
    if (r == 0) break;
    MOVANTRA_TRY(spool.append(chunk.data(), r));
    if (req.bodyStream->done()) break;
  }
  return ok();
}

}  // namespace

Result<std::vector<FormPart>> readMultipartForm(Request& req, std::size_t memoryLimit, std::size_t maxParts) {
  const std::string contentType = req.headers.get("Content-Type");
  if (!req.bodyStream) return parseMultipart(contentType, req.body, maxParts);
  Spool spool(memoryLimit);
  MOVANTRA_TRY(spoolBody(req, spool));
  auto body = MOVANTRA_TRY(spool.view());
  return parseMultipart(contentType, body, maxParts);
}

struct SpooledForm::Body {
  explicit Body(std::size_t limit) : spool(limit) {}
  Spool spool;
};

SpooledForm::SpooledForm() = default;
SpooledForm::~SpooledForm() = default;

const FormPartView* SpooledForm::file(std::string_view name) const {
  for (const auto& p : parts_)
    if (p.name == name && p.filename) return &p;
  return nullptr;
}

Result<std::unique_ptr<SpooledForm>> readSpooledMultipartForm(Request& req, std::size_t memoryLimit,
                                                              std::size_t maxParts) {
  const std::string contentType = req.headers.get("Content-Type");
  std::unique_ptr<SpooledForm> form(new SpooledForm());
  std::string_view body = req.body;
  if (req.bodyStream) {
    form->body_ = std::make_unique<SpooledForm::Body>(memoryLimit);
    MOVANTRA_TRY(spoolBody(req, form->body_->spool));
    auto v = MOVANTRA_TRY(form->body_->spool.view());
    body = v;
  }
  auto parts = MOVANTRA_TRY(parseMultipartViews(contentType, body, maxParts));
  form->parts_ = std::move(parts);
  return form;
}

}  // namespace movantra::http
