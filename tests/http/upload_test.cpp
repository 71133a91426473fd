/*
 * Drives streamed request bodies through a running test server over raw connections, then checks
 * the helpers around them directly. A handler finds its body either whole in the request or behind
 * a stream, and readBody serves both cases under a size cap. Raw sends let a test withhold part of
 * a body, which is how the continue, refusal and timeout cases arise. The progress counter must be
 * attached to a request before its body is read, because the reading is what triggers its reports.
 * File names for downloads and method-and-path patterns are checked from tables and single calls
 * without a server.
 */
#include "http/upload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "http/routematcher.hpp"
#include "http/server.hpp"
#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::Conn;
using movantra::testing::TestServer;
using namespace std::chrono_literals;

// The predicate decides per request, by path prefix: "/upload" streams and "/other" arrives
// buffered. Handlers tell the two apart by whether bodyStream is set.
ServerOptions streamingAll() {
  ServerOptions o;
  o.streamBody = [](const Request& r) { return r.path.starts_with("/upload"); };
  return o;
}

TEST(StreamedBody, HandlerReadsTheBodyInPiecesAfterTheHeader) {
  TestServer s(
      [](Request& req, ResponseWriter& w) {
        // The comma expression with void() drops whatever write returns, so this return fits a
        // lambda that returns nothing.
        if (!req.bodyStream) return w.write("buffered " + req.body), void();
        std::string got;
        int reads = 0;
        // Three bytes are fewer than the body, so "abcdefg" needs reads of 3, 3 and 1 bytes.
        char buf[3];
        while (true) {
          auto n = req.bodyStream->read(buf, sizeof buf);
          if (!n) return plainText(w, 500, n.error().message);
          // Zero bytes means the end of the body, not an error. The loop leaves before counting
          // it, so the final empty read is not in the total.
          if (*n == 0) break;
          got.append(buf, *n);
          ++reads;
        }
        w.write("streamed " + got + " in " + std::to_string(reads) + " reads, done=" +
                (req.bodyStream->done() ? "yes" : "no"));
      },
      streamingAll());
  Conn c(s.port());
  EXPECT_EQ(c.request("POST", "/upload", {}, "abcdefg").body, "streamed abcdefg in 3 reads, done=yes");
  // The connection goes on with the next request; other routes get their body whole.
  EXPECT_EQ(c.request("POST", "/other", {}, "xyz").body, "buffered xyz");
  // Chunked transfer coding, with the 100-continue sent at the first read.
  ASSERT_TRUE(c.sendRaw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                        "Expect: 100-continue\r\n\r\n"));
  // The interim 100 must be taken off the connection here, before the chunks go out. Otherwise the
  // next read would meet it in place of the final answer.
  EXPECT_EQ(c.readHead().status, 100);
  ASSERT_TRUE(c.sendRaw("4\r\nwiki\r\n5\r\npedia\r\n0\r\n\r\n"));
  // A read ends at a chunk's end: "wik", "i", "ped", "ia".
  EXPECT_EQ(c.read().body, "streamed wikipedia in 4 reads, done=yes");
}

TEST(StreamedBody, RefusalBeforeReadingSendsNoContinueAndEndsTheConnection) {
  // Declared before the server, so it is destroyed after it: the handler holds a reference to it.
  // It is atomic because the handler and the test body may run on different threads.
  std::atomic<bool> handled{false};
  TestServer s(
      [&](Request&, ResponseWriter& w) {
        handled = true;
        plainText(w, 403, "Forbidden");
      },
      streamingAll());
  Conn c(s.port());
  ASSERT_TRUE(c.sendRaw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 27262976\r\n"
                        "Expect: 100-continue\r\n\r\n"));
  // The request announces 26 MiB and sends none of it. The unread body leaves no known start for a
  // next request, so the connection has to close after the answer.
  auto r = c.read();
  EXPECT_EQ(r.status, 403);  // not 100 first: the client never had to send the body
  EXPECT_EQ(r.headers.get("Connection"), "close");
  EXPECT_TRUE(handled);
  EXPECT_TRUE(c.closedByPeer());
}

TEST(StreamedBody, ReadPastTheDeadlineFails) {
  std::mutex mu;
  std::string outcome;
  TestServer s(
      [&](Request& req, ResponseWriter& w) {
        // The deadline is a fixed point in time, not a limit per read, and it must be set before
        // readBody starts to wait.
        EXPECT_TRUE(w.setReadDeadline(std::chrono::steady_clock::now() + 300ms));
        auto body = readBody(req, 1 << 20);
        std::lock_guard l(mu);
        outcome = body ? "read " + *body : std::string(body.error().is(kReadTimeout) ? "timeout" : body.error().message);
        plainText(w, body ? 200 : 408, outcome);
      },
      streamingAll());
  Conn c(s.port());
  // Four of the ten announced bytes are sent, so readBody gets "half" and then waits for the rest
  // until the deadline ends it.
  ASSERT_TRUE(c.sendRaw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nhalf"));
  auto r = c.read();
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.body, "timeout");
}

TEST(ReadBody, CapsTheBodyBeforeAndWhileReading) {
  // Declared too large: refused without touching the stream.
  struct Untouched : BodyStream {
    // A call here fails the test. The zero it returns reads as the end of the body, so a caller's
    // loop would still stop.
    Result<std::size_t> read(char*, std::size_t) override {
      ADD_FAILURE() << "read";
      return std::size_t(0);
    }
    bool done() const override { return false; }
  };
  Request declared;
  // One byte over the cap of 10, so the header alone is enough to refuse.
  declared.headers.set("Content-Length", "11");
  declared.bodyStream = std::make_shared<Untouched>();
  auto a = readBody(declared, 10);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(kBodyTooLarge));

  // Undeclared (chunked): refused once the count passes the cap.
  TestServer s(
      [](Request& req, ResponseWriter& w) {
        // With a cap of 8 the first chunk brings the count to 5 and the second to 10, which is
        // refused as 413.
        auto b = readBody(req, 8);
        plainText(w, b ? 200 : (b.error().is(kBodyTooLarge) ? 413 : 400), b ? *b : b.error().message);
      },
      streamingAll());
  Conn c(s.port());
  ASSERT_TRUE(c.sendRaw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n"));
  EXPECT_EQ(c.read().status, 413);
  Conn d(s.port());
  // Exactly 8 bytes under a cap of 8 pass: the limit itself is allowed.
  EXPECT_EQ(d.request("POST", "/upload", {}, "12345678").body, "12345678");

  // A buffered body is measured as it is.
  Request buffered;
  // No stream is set, so readBody takes the nine characters from the body field; a cap of 8
  // refuses them and 9 returns them.
  buffered.body = "123456789";
  EXPECT_FALSE(readBody(buffered, 8));
  EXPECT_EQ(readBody(buffered, 9).value_or(""), "123456789");
}

// Records the deadlines a counter sets.
struct DeadlineRecorder : movantra::testing::Recorder {
  bool setReadDeadline(std::chrono::steady_clock::time_point) override {
    ++deadlines;
    return true;
  }
  int deadlines = 0;
};

TEST(UploadCounter, ReportsPercentagesThrottledAndOnceAtTheEnd) {
  struct Case {
    std::string length;  // the declared Content-Length
    std::vector<int> reports;
  };
  // 300 KiB read in 64 KiB pieces at once: the first piece reports, the
  // next ones fall inside 100 ms, and the end reports 100.
  const Case cases[] = {
      {"307200", {21, 100}},
      {"", {}},    // no declared length: nothing
      {"0", {}},
  };
  for (const auto& c : cases) {
    Request req;
    req.body = std::string(307200, 'x');
    // An empty length leaves the header out altogether, which differs from declaring "0".
    if (!c.length.empty()) req.headers.set("Content-Length", c.length);
    DeadlineRecorder w;
    std::vector<int> got;
    // Attached before readBody, whose reads then drive the callback. 65536 of 307200 bytes is 21.3
    // percent, reported as 21.
    uploadCounter(req, w, [&](int pct) { got.push_back(pct); });
    auto body = readBody(req, 1 << 20);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 307200u);
    EXPECT_EQ(got, c.reports) << "length " << c.length;
    // 307200 bytes make four full pieces of 65536 and one of 45056. The deadline moves on with
    // each of them, even where no percentage can be reported.
    EXPECT_EQ(w.deadlines, 5) << "one deadline per piece read";
  }
}

TEST(UploadCounter, ReportsOnceWhenTheBodyFails) {
  struct Failing : BodyStream {
    int calls = 0;
    Result<std::size_t> read(char* buf, std::size_t) override {
      // The first call delivers one of four declared bytes, which is 25 percent. The second fails,
      // and the counter repeats the last figure as its closing report instead of claiming 100.
      if (calls++ == 0) {
        buf[0] = 'a';
        return std::size_t(1);
      }
      return fail("connection reset");
    }
    bool done() const override { return false; }
  };
  Request req;
  req.headers.set("Content-Length", "4");
  req.bodyStream = std::make_shared<Failing>();
  DeadlineRecorder w;
  std::vector<int> got;
  uploadCounter(req, w, [&](int pct) { got.push_back(pct); });
  EXPECT_FALSE(readBody(req, 100));
  EXPECT_EQ(got, (std::vector<int>{25, 25}));
}

TEST(ContentDisposition, BuildsSafeFileNames) {
  struct Case {
    std::string title, type, want;
  };
  // Separators and reserved characters become "-", control characters vanish, and dots and spaces
  // are trimmed at both ends. A title with nothing left becomes "Dokument". Non-ASCII titles get a
  // folded name plus the exact one, percent-encoded, in filename*.
  const Case cases[] = {
      {"Der Rote", "image/jpeg", "inline; filename=\"Der Rote.jpg\""},
      {"Fahrzeugfoto", "image/jpeg", "inline; filename=\"Fahrzeugfoto.jpg\""},
      {"scan.JPEG", "image/jpeg", "inline; filename=\"scan.JPEG\""},
      {"a/b\\c:d*e?f\"g<h>i|j", "application/pdf", "inline; filename=\"a-b-c-d-e-f-g-h-i-j.pdf\""},
      {"  ..Bericht\t\x01..  ", "application/pdf", "inline; filename=\"Bericht.pdf\""},
      {"", "image/jpeg", "inline; filename=\"Dokument.jpg\""},
      {"...", "text/plain", "inline; filename=\"Dokument.txt\""},
      {"Käfer Grün", "image/jpeg",
       "inline; filename=\"Kaefer Gruen.jpg\"; filename*=UTF-8''K%C3%A4fer%20Gr%C3%BCn.jpg"},
      {"日本", "image/jpeg", "inline; filename=\"__.jpg\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.jpg"},
      {"notes", "application/x-unknown", "inline; filename=\"notes\""},
  };
  for (const auto& c : cases) EXPECT_EQ(contentDispositionFor("inline", c.title, c.type), c.want) << c.title;
  // Cut to 80 characters before the extension, counted in characters, not bytes.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "ü";
  std::string d = contentDispositionFor("attachment", longName, "image/jpeg");
  std::string folded;
  for (int i = 0; i < 80; ++i) folded += "ue";
  // Each of the 80 kept characters folds to two letters, so the plain name has 160 before ".jpg".
  // A search is used because filename* follows it.
  EXPECT_NE(d.find("filename=\"" + folded + ".jpg\""), std::string::npos) << d;
}

TEST(PatternSet, MatchesWholePathsByMethod) {
  PatternSet s;
  s.add("POST", "/api/cars/{id}/photo");
  // An empty method accepts any method, as the DELETE below shows. The {id} part stands for
  // exactly one segment that is not empty.
  s.add("", "/api/cars/{id}/uploads");
  EXPECT_TRUE(s.matches("POST", "/api/cars/C1/photo"));
  EXPECT_FALSE(s.matches("GET", "/api/cars/C1/photo"));
  EXPECT_FALSE(s.matches("POST", "/api/cars/C1/photo/full"));
  EXPECT_FALSE(s.matches("POST", "/api/cars//photo"));
  EXPECT_TRUE(s.matches("DELETE", "/api/cars/C1/uploads"));
}

}  // namespace
}  // namespace movantra::http
