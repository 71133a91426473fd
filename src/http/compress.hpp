#pragma once
// Response compression with zstd, brotli, gzip and deflate, chosen from the
// client's Accept-Encoding, the response's content type and its size.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::http {

struct CompressOptions {
  // Media types (without parameters) that are compressed.
  std::vector<std::string> types;
  // Bodies under this many bytes stay as they are (a flushed stream is
  // compressed whatever its size).
  std::size_t minSize = 200;
  int brotliQuality = 6;
};

// The encoding to answer with ("zstd", "br", "gzip", "deflate"), or "" for
// none: the highest q-value wins, ties in that order of preference.
std::string negotiateEncoding(std::string_view acceptEncoding);

// A streaming encoder: write() may buffer, flush() pushes everything taken so
// far out as a complete block, finish() ends the stream.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual Result<void> write(std::string_view in, std::string& out) = 0;
  virtual Result<void> flush(std::string& out) = 0;
  virtual Result<void> finish(std::string& out) = 0;
};
// sizeHint: the whole input size when known (0: unknown), to size windows.
Result<std::unique_ptr<Encoder>> makeEncoder(std::string_view encoding, std::size_t sizeHint = 0,
                                             int brotliQuality = 6);

// One-shot helpers (clients, tests, benchmarks). decompress refuses output
// beyond maxOut bytes.
Result<std::string> compress(std::string_view encoding, std::string_view data, int brotliQuality = 6);
Result<std::string> decompress(std::string_view encoding, std::string_view data,
                               std::size_t maxOut = std::size_t(256) << 20);

class Compressor : public std::enable_shared_from_this<Compressor> {
 public:
  // Fails when one of the encoders cannot be set up.
  static Result<std::shared_ptr<const Compressor>> Create(CompressOptions opts);

  // Compresses the responses of next that qualify; every response gets
  // "Vary: Accept-Encoding". The compressing writer cannot reach the
  // connection (setWriteTimeout/setReadTimeout answer false).
  Handler wrap(Handler next) const;
  Middleware middleware() const;

  bool compressible(std::string_view contentType) const;
  const CompressOptions& options() const { return opts_; }

 private:
  explicit Compressor(CompressOptions opts) : opts_(std::move(opts)) {}
  CompressOptions opts_;
};

}  // namespace movantra::http
