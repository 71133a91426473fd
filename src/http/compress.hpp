#pragma once
// Response compression with zstd, brotli, gzip and deflate, chosen from the
// client's Accept-Encoding, the response's content type and its size.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

// The encoding the chain's compression (Compressor::wrap) answers the
// request with, as negotiated; "" where the chain does not compress it or
// the client takes no encoding.
std::string chainEncoding(const Request& req);

// How many bodies the process has compressed: those the chain compressed
// and each encoding made of a kept body; for tests.
uint64_t bodiesCompressed();

// A body written to many responses, with holes of fixed length that each
// response fills with values of its own (a nonce, an id). It is compressed
// once per encoding (zstd, br) on first use and kept so; a response copies
// the kept bytes and writes its values into them:
// - zstd: a sequence of frames, each hole a frame of its own that holds one
//   raw block (decoders read concatenated frames; no checksum).
// - br: the encoder sees each hole as bytes that occur nowhere else in the
//   body, followed by two bytes of the body (the literal context reads the
//   last two), flushed before and after, so that it lands verbatim in an
//   uncompressed meta-block and nothing is copied from it.
// Each encoding is checked once by decoding it with other values in its
// holes; one that fails is not kept (answer gives nullopt).
struct KeptHole {
  std::size_t at;     // where the hole starts in the text
  std::size_t value;  // the index of the value that fills it
};
class KeptBody {
 public:
  // text holds a value of the right length in every hole; lengths are the
  // values' lengths, by index (each under 256). Holes are in text order and
  // do not overlap.
  KeptBody(std::string text, std::vector<KeptHole> holes, std::vector<std::size_t> lengths, int brotliQuality);
  // The body with values[i] in the holes of value i (each of lengths[i]):
  // as it is for encoding "", compressed for "zstd" and "br"; nullopt for
  // another encoding, values of other lengths, or a compression that failed.
  std::optional<std::string> answer(std::string_view encoding, std::span<const std::string_view> values) const;
  // The bytes it holds so far.
  std::size_t bytes() const { return text_.size() + encodedBytes_.load(std::memory_order_relaxed); }

 private:
  struct Encoded {
    std::once_flag once;
    bool ok = false;
    std::string bytes;
    std::vector<std::size_t> holes;  // where each hole's value starts in bytes
  };
  void encodeZstd(Encoded& e) const;
  void encodeBrotli(Encoded& e) const;
  bool check(std::string_view encoding, const Encoded& e) const;
  std::string fill(std::string_view from, const std::vector<std::size_t>& at,
                   std::span<const std::string_view> values) const;

  std::string text_;
  std::vector<KeptHole> holes_;
  std::vector<std::size_t> lengths_;
  std::vector<std::size_t> textHoles_;
  int quality_;
  mutable Encoded zstd_, br_;
  mutable std::atomic<std::size_t> encodedBytes_{0};
};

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
