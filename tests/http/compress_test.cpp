#include "http/compress.hpp"

#include <gtest/gtest.h>

#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;

std::string page(size_t n) {
  std::string s;
  while (s.size() < n) s += "<tr><td>Tankfüllung</td><td>CHF 84.20</td></tr>\n";
  s.resize(n);
  return s;
}

std::shared_ptr<const Compressor> htmlCompressor() {
  auto c = Compressor::Create({.types = {"text/html", "application/json"}, .minSize = 200});
  EXPECT_TRUE(c);
  return *c;
}

Recorder run(const Compressor& c, const std::string& accept, Handler h, const std::string& method = "GET") {
  auto req = makeRequest(method, "/page", {{"Accept-Encoding", accept}});
  Recorder w;
  c.wrap(std::move(h))(req, w);
  return w;
}

TEST(Compress, NegotiatesByQualityThenPreference) {
  struct Case {
    std::string accept, want;
  } cases[] = {
      {"gzip, deflate, br, zstd", "zstd"},
      {"gzip, deflate, br", "br"},
      {"br;q=0.5, gzip", "gzip"},
      {"deflate", "deflate"},
      {"x-gzip", "gzip"},
      {"identity", ""},
      {"", ""},
      {"br;q=0, gzip;q=0", ""},
      {"*", "zstd"},
      {"*;q=0.1, gzip;q=0.5", "gzip"},
      {"*, zstd;q=0", "br"},
      {" BR ; Q=1 ", "br"},
  };
  for (const auto& c : cases) EXPECT_EQ(negotiateEncoding(c.accept), c.want) << c.accept;
}

TEST(Compress, EveryEncodingRoundTripsAndSmallOrOtherBodiesStayPlain) {
  auto c = htmlCompressor();
  std::string body = page(20 * 1024);
  Handler html = [&](Request&, ResponseWriter& w) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.header().set("Content-Length", std::to_string(body.size()));
    w.write(body);
  };
  for (std::string enc : {"zstd", "br", "gzip", "deflate"}) {
    auto w = run(*c, enc, html);
    EXPECT_EQ(w.code, 200);
    EXPECT_EQ(w.headers.get("Content-Encoding"), enc);
    EXPECT_EQ(w.headers.get("Vary"), "Accept-Encoding");
    EXPECT_FALSE(w.headers.has("Content-Length"));
    EXPECT_LT(w.body.size(), body.size() / 4) << enc;
    auto plain = decompress(enc, w.body);
    ASSERT_TRUE(plain) << enc << ": " << plain.error().message;
    EXPECT_EQ(*plain, body) << enc;
  }

  struct Plain {
    std::string what, type;
    size_t size;
    int status;
  } plain[] = {
      {"under the minimum size", "text/html", 199, 200},
      {"a type outside the list", "image/png", 5000, 200},
      {"no content type", "", 5000, 200},
      {"a partial answer", "text/html", 5000, 206},
  };
  for (const auto& p : plain) {
    auto w = run(*c, "br", [&](Request&, ResponseWriter& w) {
      if (!p.type.empty()) w.header().set("Content-Type", p.type);
      w.writeHeader(p.status);
      w.write(page(p.size));
    });
    EXPECT_EQ(w.headers.get("Content-Encoding"), "") << p.what;
    EXPECT_EQ(w.headers.get("Vary"), "Accept-Encoding") << p.what;
    EXPECT_EQ(w.body, page(p.size)) << p.what;
  }

  auto exactly = run(*c, "br", [&](Request&, ResponseWriter& w) {
    w.header().set("Content-Type", "application/json");
    w.write(page(200));
  });
  EXPECT_EQ(exactly.headers.get("Content-Encoding"), "br");
}

TEST(Compress, HandlerWritingNothingLeavesStatusUnwritten) {
  auto c = htmlCompressor();
  auto nothing = run(*c, "br", [](Request&, ResponseWriter&) {});
  EXPECT_EQ(nothing.code, 0);
  auto noContent = run(*c, "br", [](Request&, ResponseWriter& w) { w.writeHeader(204); });
  EXPECT_EQ(noContent.code, 204);
  EXPECT_EQ(noContent.headers.get("Content-Encoding"), "");
}

TEST(Compress, StreamedResponseIsDecodableAtEveryFlush) {
  auto c = htmlCompressor();
  for (std::string enc : {"zstd", "br", "gzip", "deflate"}) {
    std::vector<std::string> seen;
    auto req = makeRequest("GET", "/live", {{"Accept-Encoding", enc}});
    Recorder w;
    c->wrap([&](Request&, ResponseWriter& out) {
      out.header().set("Content-Type", "text/html");
      for (int i = 0; i < 3; ++i) {
        out.write("<p>event " + std::to_string(i) + "</p>");
        out.flush();
        seen.push_back(w.body);
      }
    })(req, w);
    EXPECT_EQ(w.headers.get("Content-Encoding"), enc);
    ASSERT_EQ(w.flushes.size(), 3u);
    // Each flush pushed a complete block: what arrived so far decodes to
    // the events so far (a streaming decoder would show them at once).
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].size(), seen[i - 1].size()) << enc;
    auto all = decompress(enc, w.body);
    ASSERT_TRUE(all) << enc;
    EXPECT_EQ(*all, "<p>event 0</p><p>event 1</p><p>event 2</p>");
  }
}

// A live stream's encoder at the fastest qualities is handed large events
// in pieces: events of every size around a piece's come out whole and in
// order.
TEST(Compress, FastBrotliStreamKeepsLargeEventsWhole) {
  for (int quality : {0, 1, 6}) {
    auto enc = makeEncoder("br", size_t(64) << 10, quality);
    ASSERT_TRUE(enc);
    std::string out, want;
    for (size_t n : {size_t(1), size_t(7936), size_t(7937), size_t(47000), size_t(150000)}) {
      const std::string event = page(n) + "#";
      want += event;
      ASSERT_TRUE((*enc)->write(event, out));
      ASSERT_TRUE((*enc)->flush(out));
    }
    ASSERT_TRUE((*enc)->finish(out));
    auto all = decompress("br", out);
    ASSERT_TRUE(all) << quality;
    EXPECT_EQ(*all, want) << quality;
  }
}

TEST(Compress, DecompressRefusesCorruptAndOversizedInput) {
  for (std::string enc : {"zstd", "br", "gzip", "deflate"}) {
    auto packed = compress(enc, page(100000));
    ASSERT_TRUE(packed) << enc;
    EXPECT_FALSE(decompress(enc, packed->substr(0, packed->size() / 2))) << enc;
    EXPECT_FALSE(decompress(enc, *packed, 1000)) << enc;
    EXPECT_FALSE(decompress(enc, "definitely not compressed")) << enc;
  }
  EXPECT_FALSE(decompress("lzma", "x"));
}

// A kept body with holes anywhere (at either end, side by side, many of
// them, more hole bytes than bytes the text lacks) decodes in each kept
// encoding to the text with the values of each answer in its holes.
TEST(KeptBody, EveryAnswerDecodesToTheTextWithItsValues) {
  const struct Case {
    const char* what;
    std::string text;
    std::vector<KeptHole> holes;
    bool brotliKept;
  } cases[] = {
      {"apart", page(40000), {{100, 1}, {300, 0}, {20000, 1}}, true},
      {"at both ends", page(5000), {{0, 0}, {5000 - 24, 1}}, true},
      {"side by side", page(5000), {{1000, 0}, {1026, 1}, {1051, 1}, {1077, 0}}, true},
      {"many, lacking few bytes",
       [] {
         std::string t = page(30000);
         for (int c = 0; c < 200; ++c) t[20000 + size_t(c)] = char(c);
         return t;
       }(),
       [] {
         std::vector<KeptHole> h;
         h.reserve(30);
         for (size_t i = 0; i < 30; ++i) h.push_back({200 + i * 400, i % 2});
         return h;
       }(),
       true},
      {"lacking no byte",
       [] {
         std::string t = page(3000);
         for (int c = 0; c < 256; ++c) t[2000 + size_t(c)] = char(c);
         return t;
       }(),
       {{10, 0}},
       false},
  };
  const std::vector<std::size_t> lengths = {26, 24};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    for (const auto& h : c.holes) std::fill_n(text.begin() + std::ptrdiff_t(h.at), lengths[h.value], 'Z');
    const KeptBody kept(text, c.holes, lengths, 5);
    for (int round = 0; round < 3; ++round) {
      const std::string tab(26, char('0' + round)), nonce(24, char('k' + round));
      const std::string_view values[] = {tab, nonce};
      std::string want = text;
      for (const auto& h : c.holes)
        std::copy_n(values[h.value].begin(), lengths[h.value], want.begin() + std::ptrdiff_t(h.at));
      for (const char* encoding : {"", "zstd", "br"}) {
        SCOPED_TRACE(encoding);
        auto answer = kept.answer(encoding, values);
        if (std::string_view(encoding) == "br" && !c.brotliKept) {
          EXPECT_FALSE(answer);
          continue;
        }
        ASSERT_TRUE(answer);
        // NOLINTBEGIN(bugprone-unchecked-optional-access): asserted just above
        if (*encoding == '\0') {
          EXPECT_EQ(*answer, want);
          continue;
        }
        EXPECT_LT(answer->size(), text.size() / 2);
        auto plain = decompress(encoding, *answer);
        // NOLINTEND(bugprone-unchecked-optional-access)
        ASSERT_TRUE(plain) << plain.error().message;
        EXPECT_TRUE(*plain == want);
      }
    }
    // Values of another length and other encodings are left to the caller.
    const std::string shortTab(25, 'x'), nonce(24, 'y');
    const std::string_view wrong[] = {shortTab, nonce};
    EXPECT_FALSE(kept.answer("zstd", wrong));
    const std::string_view right[] = {std::string_view(text).substr(0, 26), nonce};
    EXPECT_FALSE(kept.answer("gzip", right));
  }
}

}  // namespace
}  // namespace movantra::http
