/*
 * Collects request bodies under a size cap and measures how far an upload has come. uploadCounter
 * swaps req.bodyStream for a counting wrapper, so a later readBody pulls its bytes through it and
 * sets off the reports; the wrapper has to be in place before the body is read. The long read
 * deadline of armUploadDeadlines gives way to the wrapper's own with the first bytes counted.
 */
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
    // Clamped to what is left, so a finished body returns 0: 10 bytes read 4 at a time give 4, 4,
    // 2, 0.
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
    // Only arriving bytes buy more time; a read that returns 0 leaves the deadline where it was.
    if (*r > 0) {
      count_ += std::int64_t(*r);
      w_.setReadDeadline(Clock::now() + chunkDeadline_);
    }
    // Either sign ends the body. If the last chunk already makes done() true, the closing report
    // goes out with it, and closed_ keeps a following empty read from repeating it.
    if (*r == 0 || inner_->done()) {
      reportNow();
      return r;
    }
    int pct = percent();
    auto now = Clock::now();
    // last_ starts at -1, so even 0 percent counts as a change, and the first report need not
    // wait. A percentage held back is not queued; the next read compares afresh.
    if (total_ > 0 && pct != last_ && (!reported_ || now - lastAt_ >= kUploadReportInterval)) report(pct, now);
    return r;
  }
  bool done() const override { return inner_->done(); }

 private:
  int percent() const {
    if (total_ <= 0) return 0;
    // Integer division rounds down: 999 of 1000 bytes is 99. The cap covers a body longer than
    // declared.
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

}  // namespace

std::int64_t declaredLength(const Request& req) {
  std::string v = req.headers.get("Content-Length");
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be a number: "12abc" stops early and an overflow sets ec, both giving -1.
  // "-5" does parse, so callers test for a positive length.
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
    auto r = MOVANTRA_TRY(req.bodyStream->read(chunk.data(), chunk.size()));
    if (r == 0) break;
    // The declared length may be missing or too small, so the real count is checked before each
    // append; exactly limit bytes still pass.
    if (out.size() + r > limit) return tooLarge();
    out.append(chunk.data(), r);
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
  // Moving the bytes out leaves req.body empty; from here on they are reached through the stream.
  if (!inner) inner = std::make_shared<BufferedBody>(std::exchange(req.body, {}));
  req.bodyStream = std::make_shared<CountingBody>(std::move(inner), declaredLength(req), w, std::move(report),
                                                 chunkDeadline);
}

}  // namespace movantra::http
