#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "embed/embed.hpp"
#include "web/sse.hpp"

namespace movantra::web {
namespace {

// A response writer that compresses the body with brotli the way a
// compressing middleware does: a stream flush on every flush().
class BrotliWriter : public http::ResponseWriter {
 public:
  BrotliWriter() : enc_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliWriter() override { BrotliEncoderDestroyInstance(enc_); }
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  std::size_t write(std::string_view data) override {
    if (status_ == 0) writeHeader(200);
    pump(BROTLI_OPERATION_PROCESS, data);
    return data.size();
  }
  void flush() override {
    pump(BROTLI_OPERATION_FLUSH, {});
    ++flushes_;
  }
  int status() const override { return status_; }
  void finish() { pump(BROTLI_OPERATION_FINISH, {}); }

  std::string compressed;
  int flushes_ = 0;
  http::Headers headers_;

 private:
  void pump(BrotliEncoderOperation op, std::string_view in) {
    size_t availIn = in.size();
    const auto* next = reinterpret_cast<const uint8_t*>(in.data());
    do {
      uint8_t buf[4096];
      size_t availOut = sizeof buf;
      uint8_t* out = buf;
      ASSERT_TRUE(BrotliEncoderCompressStream(enc_, op, &availIn, &next, &availOut, &out, nullptr));
      compressed.append(reinterpret_cast<char*>(buf), sizeof buf - availOut);
    } while (availIn > 0 || BrotliEncoderHasMoreOutput(enc_));
  }
  BrotliEncoderState* enc_;
  int status_ = 0;
};

// Decodes what has arrived so far, as a browser would while streaming.
std::string decodePrefix(const std::string& data) {
  BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t availIn = data.size();
  const auto* next = reinterpret_cast<const uint8_t*>(data.data());
  BrotliDecoderResult r;
  do {
    uint8_t buf[4096];
    size_t availOut = sizeof buf;
    uint8_t* o = buf;
    r = BrotliDecoderDecompressStream(dec, &availIn, &next, &availOut, &o, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - availOut);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  EXPECT_NE(r, BROTLI_DECODER_RESULT_ERROR);
  BrotliDecoderDestroyInstance(dec);
  return out;
}

TEST(SSE, StreamDecodesThroughBrotliIntoTheExactEventsAfterEachFlush) {
  BrotliWriter w;
  SSE sse(w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.headers_.get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.headers_.get("Cache-Control"), "no-cache");

  std::string expected;
  auto step = [&](Result<void> r, std::string_view event) {
    ASSERT_TRUE(r) << r.error().what();
    expected += event;
    // Each event is complete on the client side as soon as it was written.
    EXPECT_EQ(decodePrefix(w.compressed), expected);
  };
  step(sse.patch_elements(TrustedHtml("<div id=\"carlist\">\n<p>Ä & b</p>\r\n</div>")),
       "event: datastar-merge-fragments\n"
       "data: fragments <div id=\"carlist\">\n"
       "data: fragments <p>Ä & b</p>\n"
       "data: fragments </div>\n\n");
  step(sse.patch_elements(TrustedHtml("<div class=\"toast\"></div>"), {.selector = "#toast-stack", .mode = Mode::Prepend}),
       "event: datastar-merge-fragments\n"
       "data: selector #toast-stack\n"
       "data: mergeMode prepend\n"
       "data: fragments <div class=\"toast\"></div>\n\n");
  step(sse.patch_elements(TrustedHtml("<p class=\"form-error\">x</p>"), {.selector = "dialog[open] .form-error", .mode = Mode::Replace}),
       "event: datastar-merge-fragments\n"
       "data: selector dialog[open] .form-error\n"
       "data: mergeMode outer\n"
       "data: fragments <p class=\"form-error\">x</p>\n\n");
  step(sse.patch_signals(R"({"_busy": "", "note": "a\nb"})"),
       "event: datastar-merge-signals\n"
       "data: signals {\"_busy\":\"\",\"note\":\"a\\nb\"}\n\n");
  step(sse.patch_signals(R"({"tabId":"T"})", true),
       "event: datastar-merge-signals\n"
       "data: onlyIfMissing true\n"
       "data: signals {\"tabId\":\"T\"}\n\n");
  step(sse.remove_elements("#car-7"), "event: datastar-remove-fragments\ndata: selector #car-7\n\n");
  step(sse.patch_elements(TrustedHtml(), {.selector = "#x\ndata: evil", .mode = Mode::Remove}),
       "event: datastar-remove-fragments\ndata: selector #x data: evil\n\n");
  step(sse.remove_signals({"form.a", "form.b"}),
       "event: datastar-remove-signals\ndata: paths form.a\ndata: paths form.b\n\n");
  step(sse.execute_script("document.getElementById('x-modal').close()\nconsole.log(1)"),
       "event: datastar-execute-script\n"
       "data: script document.getElementById('x-modal').close()\n"
       "data: script console.log(1)\n\n");
  step(sse.execute_script("go()", {.autoRemove = false, .attributes = {"type module", "nonce abc"}}),
       "event: datastar-execute-script\n"
       "data: autoRemove false\n"
       "data: attributes type module\n"
       "data: attributes nonce abc\n"
       "data: script go()\n\n");
  step(sse.redirect("/fahrzeuge?sort=name&o='x'"),
       "event: datastar-execute-script\n"
       "data: script setTimeout(() => window.location.href = '/fahrzeuge?sort=name\\x26o=%27x%27')\n\n");
  step(sse.redirect("javascript:alert(1)"),
       "event: datastar-execute-script\n"
       "data: script setTimeout(() => window.location.href = 'about:invalid#blocked')\n\n");
  EXPECT_GE(w.flushes_, 13);
  w.finish();
  EXPECT_EQ(decodePrefix(w.compressed), expected);
}

TEST(SSE, RefusesWhatIsNotAnEvent) {
  BrotliWriter w;
  SSE sse(w);
  EXPECT_FALSE(sse.patch_signals("[1]"));
  EXPECT_FALSE(sse.patch_signals("{\"a\":"));
  EXPECT_FALSE(sse.patch_elements(TrustedHtml("<p></p>"), {.mode = Mode::Remove}));
  EXPECT_FALSE(sse.remove_elements(""));
  EXPECT_EQ(decodePrefix(w.compressed), "");
}

}  // namespace
}  // namespace movantra::web

namespace movantra::web {
namespace {

// The browser test exercises the bundle; this holds where no browser is installed.
TEST(Bundle, IsEmbeddedWithTheProgramsActions) {
  auto js = embed::Find("static/vendor/datastar-rocket.js");
  ASSERT_TRUE(js);
  EXPECT_GT(js->size(), 20000u);
  EXPECT_NE(js->find("\"QUERY\""), std::string_view::npos);
  EXPECT_NE(js->find("datastar-merge-fragments"), std::string_view::npos);
}

}  // namespace
}  // namespace movantra::web
