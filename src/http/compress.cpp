/*
 * Compresses response bodies on their way to the client and decodes the same formats again. A
 * wrapped handler has its encoding negotiated once and writes into a buffering writer, which holds
 * the status and headers back until it can tell whether to compress: at the end for a small body,
 * as a stream for one that is flushed or grows large. Streams run through encoders behind one
 * interface, while a complete body is compressed in a single call. A kept body is encoded once
 * with gaps at known byte offsets, proved by decoding it, and then copied and patched for each
 * answer.
 */
#include "http/compress.hpp"
#include "core/text.hpp"
#include "http/tokens.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "log/log.hpp"

namespace movantra::http {

namespace {

// Size of the stack buffer that the encoders and decoders drain into before appending to the
// output string. kFastPiece is derived from it, so a change here also changes how brotli input is
// cut up.
constexpr std::size_t kChunk = 16 * 1024;

// A plain tally with nothing else ordered by it, so relaxed atomics are enough. A stream counts
// when compression is chosen, not when it ends.
std::atomic<uint64_t> gBodiesCompressed{0};
// wrap stores the negotiated encoding on the request under this key, and chainEncoding reads it
// back.
const ContextKey<std::string> kChainEncoding{"chain encoding"};

// The brotli window of an input of unknown size (a page that outgrew the
// buffer): at the pages' quality a window of 2^16 or less takes a small
// match finder, about 1.7 MB in all where 2^18 takes 3.6 MB, and every page
// being answered holds one. Pages of 70-75 KB come out within 0.4 % of the
// larger window's size.
constexpr int kUnknownSizeWindowBits = 16;

// Window bits that fit an input of n bytes (at least 2^10, at most 2^22).
int windowBitsFor(std::size_t n) {
  // The smallest power of two that holds n, within the limits: 1024 bytes give 10, 70000 give 17
  // because 2^16 is 65536, and an empty input stays at 10.
  int bits = 10;
  while (bits < 22 && (std::size_t(1) << bits) < n) ++bits;
  return bits;
}

// Serves both gzip and deflate, which differ only in the wrapper around the same compressed data.
// ready() must be checked before the first write, since the constructor can only record a failure.
class ZlibEncoder final : public Encoder {
 public:
  explicit ZlibEncoder(bool gzip) {
    // zlib reads 15 as a 32 KiB window with the zlib wrapper, which is what HTTP calls deflate;
    // adding 16 asks for the gzip wrapper instead.
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZlibEncoder() override {
    if (ok_) deflateEnd(&zs_);
  }
  bool ready() const { return ok_; }
  Result<void> write(std::string_view in, std::string& out) override { return run(in, Z_NO_FLUSH, out); }
  Result<void> flush(std::string& out) override { return run({}, Z_SYNC_FLUSH, out); }
  Result<void> finish(std::string& out) override { return run({}, Z_FINISH, out); }

 private:
  Result<void> run(std::string_view in, int mode, std::string& out) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = uInt(in.size());
    unsigned char buf[kChunk];
    while (true) {
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = deflate(&zs_, mode);
      if (rc == Z_STREAM_ERROR) return fail("deflate: stream error");
      out.append(reinterpret_cast<char*>(buf), sizeof buf - zs_.avail_out);
      // A full output buffer may mean that more is waiting inside zlib, so a write or flush ends
      // only when the input is used up and room is left over. Finishing goes on until zlib reports
      // the end of the stream, as the trailer may need another round.
      if (mode == Z_FINISH ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0)) break;
      if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && mode != Z_FINISH) break;
    }
    return ok();
  }
  z_stream zs_{};
  bool ok_ = false;
};

// Brotli's two fastest qualities compress each piece of input they are
// handed as a block of its own, at once, and keep what the largest block
// needed for as long as the encoder lives: a hash table of up to 2^15
// entries and, when the output buffer cannot take twice the block, a
// buffer of that size. A long-lived stream encoder is handed its input in
// pieces whose output always fits the chunk buffer, so it keeps a 32 KiB
// table and no buffer (an event of 47 KB held 220 KiB).
constexpr std::size_t kFastPiece = (kChunk - 503) / 2 / 256 * 256;

// Streams brotli at a given quality. Creation can fail and leave the state null, so ready() comes
// before any other call.
class BrotliEncoder final : public Encoder {
 public:
  BrotliEncoder(int quality, std::size_t sizeHint)
      : s_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)), fast_(quality <= 1) {
    if (!s_) return;
    BrotliEncoderSetParameter(s_, BROTLI_PARAM_QUALITY, uint32_t(quality));
    // With a known size the window is just large enough for the input; without one the smaller
    // fixed window limits what each open response holds.
    const int window = sizeHint ? windowBitsFor(sizeHint) : kUnknownSizeWindowBits;
    BrotliEncoderSetParameter(s_, BROTLI_PARAM_LGWIN, uint32_t(window));
    if (sizeHint) BrotliEncoderSetParameter(s_, BROTLI_PARAM_SIZE_HINT, uint32_t(std::min<std::size_t>(sizeHint, 1u << 30)));
  }
  ~BrotliEncoder() override {
    if (s_) BrotliEncoderDestroyInstance(s_);
  }
  bool ready() const { return s_ != nullptr; }
  Result<void> write(std::string_view in, std::string& out) override {
    if (!fast_) return run(in, BROTLI_OPERATION_PROCESS, out);
    // kFastPiece works out as 15881 / 2 = 7940, rounded down to 7936. Twice that plus 503 is
    // 16375, which still fits the 16384 bytes of the chunk buffer.
    while (!in.empty()) {
      const std::string_view piece = in.substr(0, kFastPiece);
      if (auto r = run(piece, BROTLI_OPERATION_PROCESS, out); !r) return r;
      in.remove_prefix(piece.size());
    }
    return ok();
  }
  Result<void> flush(std::string& out) override { return run({}, BROTLI_OPERATION_FLUSH, out); }
  Result<void> finish(std::string& out) override { return run({}, BROTLI_OPERATION_FINISH, out); }

 private:
  Result<void> run(std::string_view in, BrotliEncoderOperation op, std::string& out) {
    size_t availIn = in.size();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t buf[kChunk];
    while (true) {
      size_t availOut = sizeof buf;
      uint8_t* nextOut = buf;
      if (!BrotliEncoderCompressStream(s_, op, &availIn, &nextIn, &availOut, &nextOut, nullptr))
        return fail("brotli: compression failed");
      out.append(reinterpret_cast<char*>(buf), sizeof buf - availOut);
      // One call may stop because the buffer is full, so the loop goes on while input is unread or
      // output is waiting. For a finish that is not enough: the encoder must also report that the
      // stream's end has been written.
      bool more = availIn > 0 || BrotliEncoderHasMoreOutput(s_);
      if (op == BROTLI_OPERATION_FINISH) more = more || !BrotliEncoderIsFinished(s_);
      if (!more) break;
    }
    return ok();
  }
  BrotliEncoderState* s_;
  bool fast_;
};

// Streams zstd at the library's default level. The destructor needs no null test because
// ZSTD_freeCCtx accepts null.
class ZstdEncoder final : public Encoder {
 public:
  ZstdEncoder() : c_(ZSTD_createCCtx()) {
    if (c_) ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(c_); }
  bool ready() const { return c_ != nullptr; }
  Result<void> write(std::string_view in, std::string& out) override { return run(in, ZSTD_e_continue, out); }
  Result<void> flush(std::string& out) override { return run({}, ZSTD_e_flush, out); }
  Result<void> finish(std::string& out) override { return run({}, ZSTD_e_end, out); }

 private:
  Result<void> run(std::string_view in, ZSTD_EndDirective mode, std::string& out) {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    char buf[kChunk];
    while (true) {
      ZSTD_outBuffer ob{buf, sizeof buf, 0};
      size_t left = ZSTD_compressStream2(c_, &ob, &ib, mode);
      if (ZSTD_isError(left)) return fail("zstd: {}", ZSTD_getErrorName(left));
      out.append(buf, ob.pos);
      // While writing it is enough that the input was taken, as zstd may keep data back to
      // compress it better. A flush or end must run until zstd reports 0 bytes left in its own
      // buffers, or the client would miss the tail.
      bool done = mode == ZSTD_e_continue ? ib.pos == ib.size : left == 0;
      if (done) break;
    }
    return ok();
  }
  ZSTD_CCtx* c_;
};

// These statuses carry no body in HTTP, so there is nothing to wait for before the headers go out.
bool bodyAllowed(int status) { return !(status == 204 || status == 304 || (status >= 100 && status < 200)); }

// "Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon find gives npos, and substr
// then takes the whole value.
std::string mediaType(std::string_view contentType) {
  auto semi = contentType.find(';');
  return asciiLower(trimBlank(contentType.substr(0, semi)));
}

// Starts undecided, with the body collecting in buf_ and the headers unsent. decide() runs once
// and fixes the outcome; from then on writes go through encoder_ if there is one, or straight to
// inner_. finish() must be called after the handler, because a body still in the buffer is sent
// only there.
class CompressWriter final : public ResponseWriter {
 public:
  CompressWriter(ResponseWriter& inner, const Compressor& c, std::string encoding)
      : inner_(inner), c_(c), encoding_(std::move(encoding)) {
    // Vary is added even when the body ends up uncompressed, because a cache must know that
    // another client could get different bytes. An entry that already names the header is not
    // doubled.
    bool has = false;
    for (const auto& v : inner_.header().values("Vary"))
      if (asciiLower(v).find("accept-encoding") != std::string::npos) has = true;
    if (!has) inner_.header().add("Vary", "Accept-Encoding");
  }

  Headers& header() override { return inner_.header(); }

  void writeHeader(int status) override {
    // The first status wins and later ones are ignored. It is only remembered here, since
    // Content-Encoding and Content-Length may still change. Statuses without a body, and 206,
    // whose byte ranges refer to the body as it stands, are passed on at once.
    if (status_ != 0) return;
    status_ = status;
    if (!bodyAllowed(status) || status == 206) decide(Mode::Identity);
  }

  std::size_t write(std::string_view data) override {
    if (status_ == 0) writeHeader(200);
    if (!decided_) {
      // Buffered bytes count as written although nothing has reached the client yet. Reaching 64
      // KiB switches to streaming, so a large body is not held whole in memory.
      buf_.append(data);
      if (buf_.size() >= kStreamAfter) decide(Mode::Stream);
      return data.size();
    }
    if (!encoder_) return inner_.write(data);
    std::string out;
    if (auto r = encoder_->write(data, out); !r) {
      log::Warn("compression failed", {{"error", r.error()}});
      return 0;
    }
    // An encoder often takes input without giving output, which is still success. Otherwise the
    // result is the size of the caller's data, not of the compressed bytes, and 0 reports failure.
    if (!out.empty() && inner_.write(out) < out.size()) return 0;
    return data.size();
  }

  void flush() override {
    if (status_ == 0) writeHeader(200);
    // A flush before the decision forces streaming, so the minimum size does not apply even to a
    // few bytes.
    if (!decided_) decide(Mode::Stream);
    if (encoder_) {
      std::string out;
      // The encoder is flushed before the inner writer; the other way round, the data it still
      // holds would stay behind until the next flush.
      if (encoder_->flush(out) && !out.empty()) inner_.write(out);
    }
    inner_.flush();
  }

  int status() const override { return status_; }
  bool peerGone() override { return inner_.peerGone(); }

  // Ends the response; a handler that wrote nothing leaves nothing written.
  void finish() {
    if (!decided_) {
      // With no status and no body there is nothing to decide, so the inner writer stays untouched
      // and no empty 200 is sent.
      if (status_ == 0) return;
      decide(Mode::Final);
      return;
    }
    if (encoder_) {
      std::string out;
      // Writes the closing bytes of the stream, without which a client would see truncated data.
      if (encoder_->finish(out) && !out.empty()) inner_.write(out);
    }
  }

 private:
  static constexpr std::size_t kStreamAfter = 64 * 1024;
  enum class Mode { Identity, Stream, Final };

  // Reads the headers as the handler left them, so it can give a proper answer only once the
  // handler has set its content type.
  bool qualifies(Mode mode) const {
    if (encoding_.empty() || !bodyAllowed(status_) || status_ == 206) return false;
    const Headers& h = inner_.header();
    // A body that already has an encoding, for example one answered from kept bytes, must not be
    // encoded a second time. A partial range must keep its offsets.
    if (!h.get("Content-Encoding").empty() || h.has("Content-Range")) return false;
    if (!c_.compressible(h.get("Content-Type"))) return false;
    return mode == Mode::Stream || buf_.size() >= c_.options().minSize;
  }

  void decide(Mode mode) {
    // Set before anything else because the write(pending) below re-enters write(), which would
    // otherwise put the bytes back into the buffer.
    decided_ = true;
    std::string whole;
    bool compressed = false;
    if (mode != Mode::Identity && qualifies(mode)) {
      if (mode == Mode::Stream) {
        // If the encoder cannot be made, or the one-shot compression below fails, compressed stays
        // false and the body goes out plain with its headers unchanged.
        if (auto e = makeEncoder(encoding_, 0, c_.options().brotliQuality)) {
          encoder_ = std::move(*e);
          compressed = true;
        }
      } else if (auto out = compress(encoding_, buf_, c_.options().brotliQuality)) {
        whole = std::move(*out);
        compressed = true;
      }
    }
    if (compressed) {
      gBodiesCompressed.fetch_add(1, std::memory_order_relaxed);
      inner_.header().set("Content-Encoding", encoding_);
      // The handler's length describes the uncompressed body and would make the client wait for
      // the wrong number of bytes. Both header changes must come before inner_.writeHeader sends
      // them.
      inner_.header().remove("Content-Length");
    }
    inner_.writeHeader(status_);
    std::string pending;
    // Takes the bytes out of the member, so the buffer's memory is not held for the rest of a long
    // stream.
    pending.swap(buf_);
    if (mode == Mode::Final) {
      inner_.write(compressed ? whole : pending);
    } else if (!pending.empty()) {
      // Goes through write() rather than inner_, so that the buffered start of the body passes
      // through the new encoder ahead of later data.
      write(pending);
    }
  }

  ResponseWriter& inner_;
  // Only a reference: the handler made by wrap holds the shared pointer that keeps the compressor
  // alive while this writer exists.
  const Compressor& c_;
  std::string encoding_;
  // 0 means that the handler has set no status yet.
  int status_ = 0;
  bool decided_ = false;
  std::string buf_;
  std::unique_ptr<Encoder> encoder_;
};

}  // namespace

std::string negotiateEncoding(std::string_view acceptEncoding) {
  static const char* const kPreference[] = {"zstd", "br", "gzip", "deflate"};
  // -1 means that the client did not name the encoding, so "*" may speak for it; 0 is an explicit
  // refusal that "*" cannot override. With "zstd;q=0, *;q=0.3" zstd stays at 0, the others get
  // 0.3, and the answer is br.
  double q[4] = {-1, -1, -1, -1};
  double star = -1;
  size_t start = 0;
  while (start <= acceptEncoding.size()) {
    size_t comma = acceptEncoding.find(',', start);
    std::string_view item =
        acceptEncoding.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // One past the end stops the loop after the last item; an empty item, as after a trailing
    // comma, is skipped below.
    start = comma == std::string_view::npos ? acceptEncoding.size() + 1 : comma + 1;
    auto semi = item.find(';');
    std::string name = asciiLower(trimBlank(item.substr(0, semi)));
    if (name.empty()) continue;
    double value = 1;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      auto qpos = params.find("q=");
      if (qpos == std::string_view::npos) qpos = params.find("Q=");
      if (qpos != std::string_view::npos) {
        std::string num(trimBlank(params.substr(qpos + 2)));
        char* end = nullptr;
        value = std::strtod(num.c_str(), &end);
        // A weight that cannot be read, or is not finite, counts as 0, so the encoding is left out
        // rather than preferred.
        if (end == num.c_str() || !std::isfinite(value)) value = 0;
      }
    }
    if (name == "*") star = value;
    if (name == "x-gzip") name = "gzip";
    for (int i = 0; i < 4; ++i)
      if (name == kPreference[i]) q[i] = std::max(q[i], value);
  }
  int best = -1;
  double bestQ = 0;
  for (int i = 0; i < 4; ++i) {
    double v = q[i] >= 0 ? q[i] : star;
    // The strict comparison leaves ties with the earlier entry of kPreference, and starting at 0
    // means a weight of 0 never wins. "gzip;q=0.5, br" gives br with 1 against 0.5.
    if (v > bestQ) {
      bestQ = v;
      best = i;
    }
  }
  return best < 0 ? std::string() : std::string(kPreference[best]);
}

// Only brotli makes use of sizeHint and brotliQuality. An encoder that could not be set up is
// turned into an error here, so callers get one that is ready.
Result<std::unique_ptr<Encoder>> makeEncoder(std::string_view encoding, std::size_t sizeHint, int brotliQuality) {
  if (encoding == "gzip" || encoding == "deflate") {
    auto e = std::make_unique<ZlibEncoder>(encoding == "gzip");
    if (!e->ready()) return fail("{}: cannot set up the encoder", encoding);
    return std::unique_ptr<Encoder>(std::move(e));
  }
  if (encoding == "br") {
    auto e = std::make_unique<BrotliEncoder>(brotliQuality, sizeHint);
    if (!e->ready()) return fail("br: cannot set up the encoder");
    return std::unique_ptr<Encoder>(std::move(e));
  }
  if (encoding == "zstd") {
    auto e = std::make_unique<ZstdEncoder>();
    if (!e->ready()) return fail("zstd: cannot set up the encoder");
    return std::unique_ptr<Encoder>(std::move(e));
  }
  return fail("unknown encoding {:?}", std::string(encoding));
}

// Brotli and zstd use their one-call functions with an output buffer of worst-case size that is
// cut down afterwards; gzip and deflate go through the streaming encoder.
Result<std::string> compress(std::string_view encoding, std::string_view data, int brotliQuality) {
  if (encoding == "br") {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // Brotli returns 0 when the bound does not fit a size_t. size carries the buffer's capacity
    // into the call below and the compressed length out of it.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(brotliQuality, windowBitsFor(data.size()), BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
      return fail("br: compression failed");
    out.resize(size);
    return out;
  }
  if (encoding == "zstd") {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), ZSTD_CLEVEL_DEFAULT);
    if (ZSTD_isError(n)) return fail("zstd: {}", ZSTD_getErrorName(n));
    out.resize(n);
    return out;
  }
  auto e = MOVANTRA_TRY(makeEncoder(encoding, data.size(), brotliQuality));
  std::string out;
  MOVANTRA_TRY((e)->write(data, out));
  MOVANTRA_TRY((e)->finish(out));
  return out;
}

// Each format's loop tests the limit after a chunk, so the output passes maxOut by at most one 16
// KiB chunk before decoding stops. Every such case ends in an error, and no shortened output is
// returned.
Result<std::string> decompress(std::string_view encoding, std::string_view data, std::size_t maxOut) {
  std::string out;
  char buf[kChunk];
  if (encoding == "gzip" || encoding == "deflate") {
    z_stream zs{};
    if (inflateInit2(&zs, encoding == "gzip" ? 15 + 16 : 15) != Z_OK) return fail("{}: cannot set up", encoding);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      if (out.size() > maxOut) break;
      // Input used up with room left in the buffer means the stream was cut off; rc is then not
      // Z_STREAM_END, so it is reported as truncated.
      if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return fail("{}: corrupt or truncated data", encoding);
  } else if (encoding == "br") {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s) return fail("br: cannot set up");
    size_t availIn = data.size();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(data.data());
    BrotliDecoderResult rc;
    do {
      size_t availOut = sizeof buf;
      uint8_t* nextOut = reinterpret_cast<uint8_t*>(buf);
      rc = BrotliDecoderDecompressStream(s, &availIn, &nextIn, &availOut, &nextOut, nullptr);
      out.append(buf, sizeof buf - availOut);
    } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= maxOut);
    BrotliDecoderDestroyInstance(s);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("br: corrupt or truncated data");
  } else if (encoding == "zstd") {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (!d) return fail("zstd: cannot set up");
    ZSTD_inBuffer ib{data.data(), data.size(), 0};
    // Starting above 0 makes empty input enter the loop and fail as truncated instead of passing
    // as an empty result.
    size_t left = 1;
    // left is 0 at the end of a frame, but the loop goes on while input remains. This reads the
    // concatenated frames that encodeZstd produces, so check() depends on it.
    while (ib.pos < ib.size || left != 0) {
      ZSTD_outBuffer ob{buf, sizeof buf, 0};
      left = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(left)) break;
      out.append(buf, ob.pos);
      if (out.size() > maxOut) break;
      if (ob.pos == 0 && ib.pos == ib.size && left != 0) break;
    }
    ZSTD_freeDCtx(d);
    if (ZSTD_isError(left) || left != 0) return fail("zstd: corrupt or truncated data");
  } else {
    return fail("unknown encoding {:?}", std::string(encoding));
  }
  // A stream can end properly inside the very chunk that passes the limit, and the loops above
  // take that as success.
  if (out.size() > maxOut) return fail("{}: output larger than {} bytes", encoding, maxOut);
  return out;
}

std::string chainEncoding(const Request& req) {
  const std::string* e = req.value(kChainEncoding);
  return e ? *e : std::string();
}

uint64_t bodiesCompressed() { return gBodiesCompressed.load(std::memory_order_relaxed); }

KeptBody::KeptBody(std::string text, std::vector<KeptHole> holes, std::vector<std::size_t> lengths, int brotliQuality)
    : text_(std::move(text)), holes_(std::move(holes)), lengths_(std::move(lengths)), quality_(brotliQuality) {
  // The plain text gets an offset list of the same shape as Encoded::holes, so fill() works on
  // either.
  for (const auto& hole : holes_) textHoles_.push_back(hole.at);
}

std::string KeptBody::fill(std::string_view from, const std::vector<std::size_t>& at,
                           std::span<const std::string_view> values) const {
  std::string out(from);
  // at[i] belongs to holes_[i], and several holes may take the same value. Values are written over
  // the copy without changing its length, so each must be exactly as long as its hole; answer()
  // checks that first.
  for (std::size_t i = 0; i < holes_.size(); ++i) {
    const std::string_view v = values[holes_[i].value];
    std::copy(v.begin(), v.end(), out.begin() + std::ptrdiff_t(at[i]));
  }
  return out;
}

std::optional<std::string> KeptBody::answer(std::string_view encoding, std::span<const std::string_view> values) const {
  // Extra values are ignored, while missing ones or a wrong length give nullopt, as writing them
  // would damage the bytes around the hole.
  if (values.size() < lengths_.size()) return std::nullopt;
  for (std::size_t i = 0; i < lengths_.size(); ++i)
    if (values[i].size() != lengths_[i]) return std::nullopt;
  if (encoding.empty()) return fill(text_, textHoles_, values);
  Encoded* e = encoding == "zstd" ? &zstd_ : encoding == "br" ? &br_ : nullptr;
  if (!e) return std::nullopt;
  // The first response for an encoding builds it while others asking for the same one wait.
  // Afterwards ok, bytes and holes no longer change, so they are read without a lock.
  std::call_once(e->once, [&] {
    gBodiesCompressed.fetch_add(1, std::memory_order_relaxed);
    if (e == &zstd_) encodeZstd(*e);
    else encodeBrotli(*e);
    // The decoding test runs only if encoding went through. A failure is final: ok stays false,
    // the memory is released, and later calls return nullopt without another attempt.
    e->ok = e->ok && check(encoding, *e);
    if (!e->ok) {
      log::Warn("kept body: the encoding does not keep its holes; compressing per response",
                {{"encoding", std::string(encoding)}});
      e->bytes.clear();
      e->bytes.shrink_to_fit();
    }
    encodedBytes_.fetch_add(e->bytes.size(), std::memory_order_relaxed);
  });
  if (!e->ok) return std::nullopt;
  return fill(e->bytes, e->holes, values);
}

void KeptBody::encodeZstd(Encoded& e) const {
  std::size_t from = 0;
  auto segment = [&](std::size_t to) {
    // Two holes side by side, or one at either end of the text, leave an empty stretch that needs
    // no frame.
    if (to == from) return true;
    auto z = compress("zstd", std::string_view(text_).substr(from, to - from));
    if (!z) return false;
    e.bytes += *z;
    return true;
  };
  for (const auto& hole : holes_) {
    const std::size_t n = lengths_[hole.value];
    // The length has to fit the single content-size byte of the frame. Returning early leaves ok
    // false, which marks the encoding as unusable.
    if (n > 255 || !segment(hole.at)) return;
    // A frame of one segment with one byte of content size, no checksum and
    // no dictionary, holding one last raw block of n bytes.
    const uint32_t block = 1u | uint32_t(n << 3);
    // For a hole of 16 bytes the block value is 1 + (16 << 3) = 129, so the magic and descriptor
    // are followed by 10 81 00 00 in hex. The value thus starts 9 bytes into the frame.
    e.bytes.append("\x28\xb5\x2f\xfd\x20", 5);  // the magic number; one segment, no checksum
    e.bytes += char(n);
    e.bytes += char(block & 0xff);
    e.bytes += char((block >> 8) & 0xff);
    e.bytes += char((block >> 16) & 0xff);
    e.holes.push_back(e.bytes.size());
    e.bytes.append(text_, hole.at, n);
    from = hole.at + n;
  }
  if (!segment(text_.size())) return;
  e.ok = true;
}

void KeptBody::encodeBrotli(Encoded& e) const {
  // Bytes the text does not hold stand for the holes' values.
  bool seen[256] = {};
  // The unsigned type matters: a plain char may be negative for bytes from 128 up and would index
  // before the array.
  for (unsigned char c : text_) seen[c] = true;
  std::string absent;
  for (int c = 0; c < 256; ++c)
    if (!seen[c]) absent += char(c);
  // A text that uses all 256 byte values leaves nothing to mark the holes with, so ok stays false.
  if (absent.empty()) return;
  // Hole j runs through them with a step of its own that goes round them
  // in more than its length: no two bytes in a row of one hole stand in a
  // row anywhere else, so that the encoder copies nothing into a hole (it
  // copies as few as two bytes at a distance it used last).
  std::string input = text_;
  const std::size_t k = absent.size();
  std::size_t step = 0;
  for (std::size_t j = 0; j < holes_.size(); ++j) {
    const std::size_t n = lengths_[holes_[j].value];
    // A step is usable if it visits more than n bytes before repeating, which is k / gcd(step, k).
    // With k = 6 and holes of 2 bytes, steps 1 and 2 visit 6 and 3 bytes and are taken, step 3
    // visits only 2 and is skipped, and step 4 is next.
    do ++step;
    while (step < k && k / std::gcd(step, k) <= n);
    // No distinct step is left, so the encoding is given up. A hole of at most one byte contains
    // no pair and needs no step.
    if (step >= k && n > 1) return;
    for (std::size_t i = 0; i < n; ++i) input[holes_[j].at + i] = absent[(j + i * step) % k];
  }
  BrotliEncoder enc(quality_, input.size());
  if (!enc.ready()) return;
  std::size_t from = 0;
  for (std::size_t h = 0; h < holes_.size(); ++h) {
    const std::size_t at = holes_[h].at, n = lengths_[holes_[h].value];
    const std::size_t end = h + 1 < holes_.size() ? holes_[h + 1].at : input.size();
    // Up to two bytes after the hole, but never into the next one: a hole ending at 56 with the
    // next at 57 leaves a tail of 1.
    const std::size_t tail = std::min<std::size_t>(2, end - (at + n));
    if (!enc.write(std::string_view(input).substr(from, at - from), e.bytes) || !enc.flush(e.bytes)) return;
    // The flush ends on a byte boundary, so what the encoder writes for the hole starts exactly
    // here and can be cut off again.
    const std::size_t mark = e.bytes.size();
    const std::string_view chunk = std::string_view(input).substr(at, n);
    // The encoder still has to take the hole's bytes to keep its position and history in step with
    // the decoder, although its output for them is thrown away.
    if (!enc.write(chunk, e.bytes) || !enc.flush(e.bytes)) return;
    // The encoder codes the hole as literals (no run of its bytes stands
    // before it), which changes nothing of its state but the text it holds:
    // an uncompressed meta-block of the same bytes takes its place. Not
    // last, 4 nibbles of length, uncompressed; the header's 20 bits padded
    // to 3 bytes.
    const uint32_t header = uint32_t(chunk.size() - 1) << 3 | 1u << 19;
    // For 16 bytes the header is (15 << 3) + 2^19 = 0x80078, stored low byte first as 78 00 08.
    // The length field holds the length minus one.
    e.bytes.resize(mark);
    e.bytes += char(header & 0xff);
    e.bytes += char((header >> 8) & 0xff);
    e.bytes += char((header >> 16) & 0xff);
    e.holes.push_back(e.bytes.size());
    e.bytes += chunk;
    // Two bytes of the text, which the encoder stores as they are (it
    // compresses nothing as short), give the next literals their context.
    if (tail && (!enc.write(std::string_view(input).substr(at + n, tail), e.bytes) || !enc.flush(e.bytes))) return;
    // The tail has already been written, so the next stretch of text starts after it.
    from = at + n + tail;
  }
  if (!enc.write(std::string_view(input).substr(from), e.bytes) || !enc.finish(e.bytes)) return;
  // The holes hold the text's values.
  for (std::size_t h = 0; h < holes_.size(); ++h)
    std::copy_n(text_.begin() + std::ptrdiff_t(holes_[h].at), lengths_[holes_[h].value],
                e.bytes.begin() + std::ptrdiff_t(e.holes[h]));
  // Reached only when every step succeeded; each early return above leaves ok false and answer()
  // discards the partial bytes.
  e.ok = true;
}

bool KeptBody::check(std::string_view encoding, const Encoded& e) const {
  // Values of letters, none of which the encoder saw in a hole.
  std::vector<std::string> other;
  // Filled in a second pass, once other is complete: growing that vector moves its strings, and
  // views of short ones would then point to old memory.
  std::vector<std::string_view> values;
  for (std::size_t i = 0; i < lengths_.size(); ++i) {
    std::string v(lengths_[i], 'a');
    for (std::size_t j = 0; j < v.size(); ++j) v[j] = char('a' + (i + j) % 26);
    other.push_back(std::move(v));
  }
  values.reserve(other.size());
  for (const auto& v : other) values.push_back(v);
  // If the encoder had copied from a hole, the new value would turn up in the copied place too and
  // the comparison would fail. The limit of one byte over the text's size is enough to expose
  // output that is too long.
  auto decoded = decompress(encoding, fill(e.bytes, e.holes, values), text_.size() + 1);
  return decoded && *decoded == fill(text_, textHoles_, values);
}

Result<std::shared_ptr<const Compressor>> Compressor::Create(CompressOptions opts) {
  // mediaType lowers the response's type, so the configured ones must be lower case to match.
  for (auto& t : opts.types) t = asciiLower(t);
  // Builds each encoder once and drops it, so a bad setup shows at start and not in the middle of
  // a response.
  for (const char* enc : {"zstd", "br", "gzip", "deflate"})
    if (auto e = makeEncoder(enc, 0, opts.brotliQuality); !e) return std::unexpected(e.error());
  // The constructor is private, which rules out make_shared. The object must belong to a
  // shared_ptr because wrap and middleware call shared_from_this.
  return std::shared_ptr<const Compressor>(new Compressor(std::move(opts)));
}

bool Compressor::compressible(std::string_view contentType) const {
  std::string t = mediaType(contentType);
  if (t.empty()) return false;
  // Types match whole, without wildcards, and a response without a content type is not compressed.
  return std::find(opts_.types.begin(), opts_.types.end(), t) != opts_.types.end();
}

Handler Compressor::wrap(Handler next) const {
  return [self = shared_from_this(), next = std::move(next)](Request& req, ResponseWriter& w) {
    std::string accept;
    // Several Accept-Encoding lines mean the same as one list joined by commas: "gzip" and "br"
    // are negotiated as "gzip,br".
    for (const auto& v : req.headers.values("Accept-Encoding")) {
      if (!accept.empty()) accept += ',';
      accept += v;
    }
    std::string encoding = negotiateEncoding(accept);
    // Stored before next runs, so that handlers can already ask chainEncoding, and before the
    // string is moved into the writer.
    req.setValue(kChainEncoding, encoding);
    CompressWriter cw(w, *self, std::move(encoding));
    next(req, cw);
    // Sends what is still buffered or closes the stream; a small response would otherwise never
    // leave the buffer.
    cw.finish();
  };
}

Middleware Compressor::middleware() const {
  return [self = shared_from_this()](Handler next) { return self->wrap(std::move(next)); };
}

}  // namespace movantra::http
