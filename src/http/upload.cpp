#include "http/upload.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"

namespace movantra::http {
namespace {

using Clock = std::chrono::steady_clock;

// The buffered body of a request as a stream, for handlers that count
// progress on a body the server has already read.
class BufferedBody final : public BodyStream {
 public:
  explicit BufferedBody(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t m = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, m, buf);
    pos_ += m;
    return m;
  }
  bool done() const override { return pos_ == data_.size(); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

class CountingBody final : public BodyStream {
 public:
  CountingBody(std::shared_ptr<BodyStream> inner, std::int64_t total, ResponseWriter& w,
               std::function<void(int)> report, Duration chunkDeadline)
      : inner_(std::move(inner)), total_(total), w_(w), report_(std::move(report)), chunkDeadline_(chunkDeadline) {}

  Result<std::size_t> read(char* buf, std::size_t n) override {
    auto r = inner_->read(buf, n);
    if (!r) {
      reportNow();
      return r;
    }
    if (*r > 0) {
      count_ += std::int64_t(*r);
      w_.setReadDeadline(Clock::now() + chunkDeadline_);
    }
    if (*r == 0 || inner_->done()) {
      reportNow();
      return r;
    }
    int pct = percent();
    auto now = Clock::now();
    if (total_ > 0 && pct != last_ && (!reported_ || now - lastAt_ >= kUploadReportInterval)) report(pct, now);
    return r;
  }
  bool done() const override { return inner_->done(); }

 private:
  int percent() const {
    if (total_ <= 0) return 0;
    return int(std::min<std::int64_t>(count_ * 100 / total_, 100));
  }
  void report(int pct, Clock::time_point now) {
    last_ = pct;
    lastAt_ = now;
    reported_ = true;
    if (report_) report_(pct);
  }
  // The closing report, once.
  void reportNow() {
    if (closed_ || total_ <= 0) return;
    closed_ = true;
    report(percent(), Clock::now());
  }

  std::shared_ptr<BodyStream> inner_;
  std::int64_t total_;
  ResponseWriter& w_;
  std::function<void(int)> report_;
  Duration chunkDeadline_;
  std::int64_t count_ = 0;
  int last_ = -1;
  Clock::time_point lastAt_{};
  bool reported_ = false;
  bool closed_ = false;
};

// One code point of s at i (advancing i); U+FFFD for a malformed sequence.
char32_t nextRune(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t r = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

// The ASCII letters of a Latin letter with diacritics; "_" for any other
// character outside ASCII.
std::string_view foldRune(char32_t r) {
  struct Fold {
    char32_t from, to;
    std::string_view base;
  };
  static constexpr Fold kFolds[] = {
      {0xC0, 0xC5, "A"}, {0xC6, 0xC6, "AE"}, {0xC7, 0xC7, "C"}, {0xC8, 0xCB, "E"}, {0xCC, 0xCF, "I"},
      {0xD0, 0xD0, "D"}, {0xD1, 0xD1, "N"},  {0xD2, 0xD6, "O"}, {0xD8, 0xD8, "O"}, {0xD9, 0xDC, "U"},
      {0xDD, 0xDD, "Y"}, {0xDF, 0xDF, "ss"}, {0xE0, 0xE5, "a"}, {0xE6, 0xE6, "ae"}, {0xE7, 0xE7, "c"},
      {0xE8, 0xEB, "e"}, {0xEC, 0xEF, "i"},  {0xF1, 0xF1, "n"}, {0xF2, 0xF6, "o"}, {0xF8, 0xF8, "o"},
      {0xF9, 0xFC, "u"}, {0xFD, 0xFD, "y"},  {0xFF, 0xFF, "y"}, {0x152, 0x152, "OE"}, {0x153, 0x153, "oe"},
  };
  for (const auto& f : kFolds)
    if (r >= f.from && r <= f.to) return f.base;
  return "_";
}

struct TypeExtensions {
  std::string_view type;
  std::vector<std::string_view> extensions;  // the first is appended
};

const std::vector<std::string_view>* extensionsOf(std::string_view contentType) {
  static const TypeExtensions kTypes[] = {
      {"image/jpeg", {".jpg", ".jpeg", ".jpe", ".jfif"}},
      {"image/png", {".png"}},
      {"image/webp", {".webp"}},
      {"image/heic", {".heic"}},
      {"image/heif", {".heif"}},
      {"image/gif", {".gif"}},
      {"application/pdf", {".pdf"}},
      {"text/plain", {".txt"}},
      {"text/csv", {".csv"}},
  };
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  for (const auto& t : kTypes)
    if (equalsIgnoreCase(t.type, media)) return &t.extensions;
  return nullptr;
}

bool endsWithIgnoreCase(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && equalsIgnoreCase(s.substr(s.size() - end.size()), end);
}

bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f' || r == 0xA0; }

}  // namespace

std::int64_t declaredLength(const Request& req) {
  std::string v = req.headers.get("Content-Length");
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return -1;
  return n;
}

Result<std::string> readBody(Request& req, std::size_t limit) {
  auto tooLarge = [&] {
    return failKind(std::string(kBodyTooLarge), "http: request body larger than {} bytes", limit);
  };
  if (!req.bodyStream) {
    if (req.body.size() > limit) return tooLarge();
    return req.body;
  }
  if (auto n = declaredLength(req); n > 0 && std::uint64_t(n) > limit) return tooLarge();
  std::string out;
  if (auto n = declaredLength(req); n > 0) out.reserve(std::size_t(n));
  std::vector<char> chunk(64 * 1024);
  while (true) {
    auto r = req.bodyStream->read(chunk.data(), chunk.size());
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    if (out.size() + *r > limit) return tooLarge();
    out.append(chunk.data(), *r);
    if (req.bodyStream->done()) break;
  }
  return out;
}

void armUploadDeadlines(ResponseWriter& w) {
  bool write = w.setWriteTimeout(Duration::zero());
  bool read = w.setReadDeadline(Clock::now() + kUploadReadDeadline);
  if (!write || !read)
    log::Warn("upload: failed to arm deadlines (route not compression-bypassed?)",
              {{"write_error", write ? "" : "writer cannot reach the connection"},
               {"read_error", read ? "" : "writer cannot reach the connection"}});
}

void uploadCounter(Request& req, ResponseWriter& w, std::function<void(int pct)> report, Duration chunkDeadline) {
  std::shared_ptr<BodyStream> inner = req.bodyStream;
  if (!inner) inner = std::make_shared<BufferedBody>(std::exchange(req.body, {}));
  req.bodyStream = std::make_shared<CountingBody>(std::move(inner), declaredLength(req), w, std::move(report),
                                                 chunkDeadline);
}

std::string contentDispositionFor(std::string_view disposition, std::string_view title, std::string_view contentType) {
  // Characters first: drop control characters, replace the ones file systems refuse.
  std::vector<char32_t> runes;
  for (std::size_t i = 0; i < title.size();) {
    char32_t r = nextRune(title, i);
    if (r < 0x20 || (r >= 0x7F && r < 0xA0)) continue;
    if (std::u32string_view(U"/\\:*?\"<>|").find(r) != std::u32string_view::npos) r = '-';
    runes.push_back(r);
  }
  auto first = std::find_if_not(runes.begin(), runes.end(), isSpace);
  auto last = std::find_if_not(runes.rbegin(), runes.rend(), isSpace).base();
  std::vector<char32_t> name(first, first < last ? last : first);
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.size() > 80) name.resize(80);
  std::string file;
  for (char32_t r : name) appendRune(file, r);
  if (file.empty()) file = "Dokument";
  if (const auto* exts = extensionsOf(contentType)) {
    bool has = std::any_of(exts->begin(), exts->end(), [&](std::string_view e) { return endsWithIgnoreCase(file, e); });
    if (!has) file += exts->front();
  }

  std::string ascii;
  for (std::size_t i = 0; i < file.size();) {
    char32_t r = nextRune(file, i);
    if (r < 0x80) ascii += char(r);
    else ascii += foldRune(r);
  }
  std::string out = fmt::format("{}; filename=\"{}\"", disposition, ascii);
  if (ascii != file) {
    out += "; filename*=UTF-8''";
    for (unsigned char c : file) {
      bool attr = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
      if (attr) out += char(c);
      else out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace movantra::http
