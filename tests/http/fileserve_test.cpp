// A file from disk over loopback: its whole body with a declared length,
// one byte range, the conditional requests, and a keep-alive connection that
// goes on after a streamed body.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fstream>

#include "http/fileserve.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::Conn;
using movantra::testing::TestServer;

// The expected bodies are slices of the same data written to disk, so a wrong offset or length
// shows up as a mismatch.
TEST(ServeFile, WholeRangesAndConditionals) {
  movantra::testing::TempDir dir;
  const std::string path = dir.file("data.bin");
  std::string data;
  // The letters repeat every 26 bytes, so byte 0 is 'a', and 699998, a multiple of 26, is 'a'
  // again.
  for (int i = 0; i < 700000; ++i) data += char('a' + i % 26);
  // The temporary stream is closed at the end of this statement, before utime runs; a later flush
  // would overwrite the fixed modification time.
  std::ofstream(path, std::ios::binary) << data;
  utimbuf times{1700000000, 1700000000};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  const std::string modified = httpDate(1700000000);
  EXPECT_EQ(modified, "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(parseHTTPDate(modified), 1700000000);
  EXPECT_FALSE(parseHTTPDate("yesterday"));

  // The lambda holds path and dir by reference, so they are declared before the server and outlive
  // it. An error from serveFile becomes a 500, which "/missing" relies on.
  TestServer s([&](Request& req, ResponseWriter& w) {
    w.header().set("Content-Type", "application/octet-stream");
    if (auto r = serveFile(req, w, req.path == "/missing" ? dir.file("nope") : path); !r)
      plainText(w, 500, r.error().message);
  });
  // With 700000 bytes, "-5" starts at 699995 and an end of 800000 is clamped to 699999. A start
  // past the end gives 416 with the size alone, while several ranges or a reversed one are ignored
  // and the whole file is sent. A stale If-Range also falls back to the whole file.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"whole", {}, 200, data, ""},
      {"first bytes", {{"Range", "bytes=0-9"}}, 206, data.substr(0, 10), "bytes 0-9/700000"},
      {"from an offset", {{"Range", "bytes=699990-"}}, 206, data.substr(699990), "bytes 699990-699999/700000"},
      {"suffix", {{"Range", "bytes=-5"}}, 206, data.substr(699995), "bytes 699995-699999/700000"},
      {"end past the file", {{"Range", "bytes=699998-800000"}}, 206, data.substr(699998), "bytes 699998-699999/700000"},
      {"past the end", {{"Range", "bytes=800000-"}}, 416, "Requested Range Not Satisfiable\n", "bytes */700000"},
      {"two ranges", {{"Range", "bytes=0-1,5-6"}}, 200, data, ""},
      {"malformed", {{"Range", "bytes=9-2"}}, 200, data, ""},
      {"If-Range matches", {{"Range", "bytes=0-1"}, {"If-Range", modified}}, 206, "ab", "bytes 0-1/700000"},
      {"If-Range stale", {{"Range", "bytes=0-1"}, {"If-Range", httpDate(1600000000)}}, 200, data, ""},
      {"not modified", {{"If-Modified-Since", modified}}, 304, "", ""},
      {"modified since", {{"If-Modified-Since", httpDate(1600000000)}}, 200, data, ""},
      {"unmodified since", {{"If-Unmodified-Since", httpDate(1600000000)}}, 412, "Precondition Failed\n", ""},
  };
  // One connection carries all the cases, so a body with a wrong length would spoil the reading of
  // the next response.
  Conn c(s.port());
  for (const auto& k : cases) {
    auto r = c.request("GET", "/file", k.headers);
    ASSERT_TRUE(r.ok) << k.name;
    EXPECT_EQ(r.status, k.status) << k.name;
    // Comparing sizes first gives a readable failure; the EXPECT_TRUE below keeps 700000 bytes out
    // of the message.
    EXPECT_EQ(r.body.size(), k.body.size()) << k.name;
    EXPECT_TRUE(r.body == k.body) << k.name;
    EXPECT_EQ(r.headers.get("Content-Range"), k.contentRange) << k.name;
    if (k.status == 200 || k.status == 206) {
      EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(k.body.size())) << k.name;
      EXPECT_FALSE(r.headers.has("Transfer-Encoding")) << k.name;
      EXPECT_EQ(r.headers.get("Last-Modified"), modified) << k.name;
    }
  }
  // HEAD announces the full length without sending a body, and the request after it shows that no
  // stray bytes follow.
  auto head = c.request("HEAD", "/file");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), "700000");
  // The same connection still answers after all of these.
  EXPECT_EQ(c.request("GET", "/file", {{"Range", "bytes=1-2"}}).body, "bc");
  EXPECT_EQ(movantra::testing::fetch(s.port(), "GET", "/missing").status, 500);
}

// Ten bytes are declared and five written. On a connection kept open, the client would wait for
// the rest or take the next response for it, so ending the stream is the one way to signal the
// shortfall.
TEST(ServeFile, ABodyShorterThanDeclaredClosesTheConnection) {
  TestServer s([](Request&, ResponseWriter& w) {
    w.header().set("Content-Length", "10");
    w.flush();
    w.write("12345");
  });
  Conn c(s.port());
  ASSERT_TRUE(c.send("GET", "/"));
  auto r = c.read();
  EXPECT_FALSE(r.ok);  // five bytes, then the end of the stream
}

}  // namespace
}  // namespace movantra::http
