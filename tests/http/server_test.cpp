#include "http/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "http/compress.hpp"
#include "http/middleware.hpp"
#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::Conn;
using movantra::testing::fetch;
using movantra::testing::TestServer;
using namespace std::chrono_literals;

// A one-shot gate a test opens to let a handler go on.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return open; });
  }
};

// The server's own sockets (those whose local port is the server's): the
// listening one and every accepted one; true for each that is close-on-exec.
std::vector<bool> serverSocketsCloseOnExec(int port) {
  std::vector<bool> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = 0;
    try {
      fd = std::stoi(e.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
    int local = a.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                          : -1;
    if (local != port) continue;
    int flags = ::fcntl(fd, F_GETFD);
    out.push_back(flags >= 0 && (flags & FD_CLOEXEC));
  }
  return out;
}

// A process started while serving (the successor of a restart) inherits
// neither the listening socket nor a connection.
TEST(Server, SocketsAreCloseOnExec) {
  std::vector<bool> seen;
  TestServer* self = nullptr;
  TestServer s([&](Request&, ResponseWriter& w) {
    seen = serverSocketsCloseOnExec(self->port());
    w.writeHeader(204);
  });
  self = &s;
  ASSERT_EQ(fetch(s.port(), "GET", "/").status, 204);
  EXPECT_EQ(seen, (std::vector<bool>{true, true})) << "the listener and the accepted connection";
}

TEST(Server, KeepAliveAnyMethodBodiesAndHead) {
  TestServer s([](Request& req, ResponseWriter& w) {
    w.header().set("Content-Type", "text/plain");
    w.write(req.method + " " + req.path + " q=" + req.rawQuery + " body=" + req.body);
  });
  Conn c(s.port());
  auto a = c.request("QUERY", "/api/x%20y?z=1", {}, "payload");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "QUERY /api/x y q=z=1 body=payload");
  auto b = c.request("GET", "/two");
  EXPECT_EQ(b.body, "GET /two q= body=");
  auto h = c.request("HEAD", "/three");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(h.headers.get("Content-Length"), std::to_string(std::string("HEAD /three q= body=").size()));
}

TEST(Server, AnswersExpectContinueBeforeReadingTheBody) {
  TestServer s([](Request& req, ResponseWriter& w) { w.write("got " + req.body); });
  Conn c(s.port());
  ASSERT_TRUE(c.sendRaw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto cont = c.readHead();
  EXPECT_EQ(cont.status, 100);
  ASSERT_TRUE(c.sendRaw("data"));
  EXPECT_EQ(c.read().body, "got data");
}

TEST(Server, FlushStreamsChunksBeforeTheHandlerEnds) {
  Gate gate;
  std::atomic<bool> timeoutReached{false};
  TestServer s([&](Request&, ResponseWriter& w) {
    timeoutReached = w.setWriteTimeout(Duration::zero());
    w.header().set("Content-Type", "text/event-stream");
    w.write("event: one\n\n");
    w.flush();
    gate.wait();
    w.write("event: two\n\n");
  });
  Conn c(s.port());
  ASSERT_TRUE(c.send("GET", "/api/sse"));
  auto head = c.readHead();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(c.readChunk(), "event: one\n\n");
  gate.release();
  EXPECT_EQ(c.readChunk(), "event: two\n\n");
  EXPECT_EQ(c.readChunk(), "");
  EXPECT_TRUE(timeoutReached);
}

TEST(Server, FlushedHeadSendsNoBodyAndHttp10StreamsUntilClose) {
  TestServer s([](Request&, ResponseWriter& w) {
    w.write("first ");
    w.flush();
    w.write("second");
  });
  Conn head(s.port());
  auto h = head.request("HEAD", "/");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(head.request("GET", "/").body, "first second");  // nothing of the HEAD body was left on the wire

  Conn old(s.port());
  ASSERT_TRUE(old.sendRaw("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  auto r = old.read();
  EXPECT_FALSE(r.headers.has("Transfer-Encoding"));
  EXPECT_EQ(r.headers.get("Connection"), "close");
  EXPECT_EQ(r.body, "first second");
}

TEST(Server, WrappersPassDeadlinesOnButTheCompressorDoesNot) {
  auto compressor = Compressor::Create({.types = {"text/plain"}});
  ASSERT_TRUE(compressor);
  std::atomic<int> plain{-1}, compressed{-1};
  Handler probe = [&](Request& req, ResponseWriter& w) {
    bool ok = w.setReadTimeout(std::chrono::seconds(300));
    (req.path == "/raw" ? plain : compressed) = ok;
    w.write("x");
  };
  Handler compressing = (*compressor)->wrap(probe);
  TestServer s(Wrap([&](Request& req, ResponseWriter& w) { (req.path == "/raw" ? probe : compressing)(req, w); }));
  EXPECT_EQ(fetch(s.port(), "GET", "/raw").status, 200);
  EXPECT_EQ(fetch(s.port(), "GET", "/page").status, 200);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(compressed, 0);
}

TEST(Server, BoundsConcurrentConnections) {
  Gate gate;
  std::atomic<int> started{0};
  ServerOptions opts;
  opts.maxConnections = 2;
  TestServer s(
      [&](Request&, ResponseWriter& w) {
        ++started;
        gate.wait();
        w.write("done");
      },
      opts);
  Conn a(s.port()), b(s.port());
  ASSERT_TRUE(a.send("GET", "/"));
  ASSERT_TRUE(b.send("GET", "/"));
  for (int i = 0; i < 200 && started < 2; ++i) std::this_thread::sleep_for(10ms);
  auto third = fetch(s.port(), "GET", "/");
  EXPECT_EQ(third.status, 503);
  gate.release();
  EXPECT_EQ(a.read().body, "done");
  EXPECT_EQ(b.read().body, "done");
}

// With every slot taken by connections that wait, the one idle longest makes
// room for the next; connections inside a request keep theirs (above).
TEST(Server, TheIdlestConnectionMakesRoomWhenTheSlotsRunOut) {
  ServerOptions opts;
  opts.maxConnections = 4;
  TestServer s([](Request&, ResponseWriter& w) { w.write("ok"); }, opts);
  // Accepted in the order they connect, so the order of waiting is known.
  std::vector<std::unique_ptr<Conn>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(std::make_unique<Conn>(s.port()));
    if (i == 1) {
      ASSERT_TRUE(silent.back()->sendRaw("GET / HTTP/1.1\r\nHo"));  // half a header
    }
  }
  EXPECT_EQ(fetch(s.port(), "GET", "/health").body, "ok");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(silent[std::size_t(i)]->endedByServer()) << i;
  for (int i = 2; i < 5; ++i) EXPECT_TRUE(silent[std::size_t(i)]->openAndQuiet()) << i;
}

// The read, idle and write timeouts hold on the server's own reads and
// writes: a connection that sends nothing, half a header, or one request and
// then nothing is closed, and a handler whose reader stopped reading gets a
// failed write instead of waiting without end.
TEST(Server, DeadlinesCloseSilentConnectionsAndStalledReaders) {
  ServerOptions opts;
  opts.readTimeout = 300ms;
  opts.idleTimeout = 600ms;
  opts.writeTimeout = 300ms;
  std::promise<std::size_t> stalled;
  TestServer s(
      [&](Request& req, ResponseWriter& w) {
        if (req.path != "/flood") return (void)w.write("ok");
        std::string block(256 * 1024, 'x');
        std::size_t sent = 0;
        while (w.write(block) == block.size()) {
          w.flush();
          sent += block.size();
        }
        stalled.set_value(sent);
      },
      opts);
  struct Case {
    const char* name;
    std::string raw;
    bool answered;
  } cases[] = {
      {"nothing", "", false},
      {"half a header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow:", false},
      {"half a body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc", false},
      {"one request, then nothing", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    Conn conn(s.port());
    if (!c.raw.empty()) {
      ASSERT_TRUE(conn.sendRaw(c.raw)) << c.name;
    }
    if (c.answered) {
      EXPECT_EQ(conn.read().body, "ok") << c.name;
    }
    EXPECT_TRUE(conn.endedByServer()) << c.name;
  }

  Conn reader(s.port());
  ASSERT_TRUE(reader.send("GET", "/flood"));
  auto done = stalled.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the write never gave up";
  EXPECT_GT(done.get(), 0u);
  EXPECT_EQ(fetch(s.port(), "GET", "/").body, "ok");
}

// A handler may move the deadlines of its request: a streamed body read
// past the read timeout, and a stream that writes now and then for longer
// than every timeout, both go through.
TEST(Server, MovedDeadlinesAndSteadyStreamsOutlastTheDefaults) {
  ServerOptions opts;
  opts.readTimeout = 300ms;
  opts.idleTimeout = 300ms;
  opts.writeTimeout = 300ms;
  opts.streamBody = [](const Request& req) { return req.path == "/upload"; };
  TestServer s(
      [](Request& req, ResponseWriter& w) {
        if (req.path == "/upload") {
          w.setReadDeadline(std::chrono::steady_clock::now() + 10s);
          std::string body;
          char buf[64];
          while (!req.bodyStream->done()) {
            auto n = req.bodyStream->read(buf, sizeof buf);
            if (!n) return plainText(w, 400, n.error().message);
            body.append(buf, *n);
          }
          return (void)w.write("got " + body);
        }
        for (int i = 0; i < 8; ++i) {
          w.write(fmt::format("tick {}\n", i));
          w.flush();
          std::this_thread::sleep_for(150ms);
        }
      },
      opts);
  Conn up(s.port());
  ASSERT_TRUE(up.sendRaw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\nabc"));
  std::this_thread::sleep_for(700ms);  // longer than the read timeout: the moved deadline holds
  ASSERT_TRUE(up.sendRaw("def"));
  EXPECT_EQ(up.read().body, "got abcdef");

  Conn stream(s.port());
  ASSERT_TRUE(stream.send("GET", "/live"));
  EXPECT_EQ(stream.readHead().status, 200);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(stream.readChunk(), fmt::format("tick {}\n", i));
  EXPECT_EQ(stream.readChunk(), "");
}

TEST(Server, ShutdownLetsInFlightRequestsFinishAndClosesIdleOnes) {
  Gate gate;
  std::atomic<bool> inHandler{false};
  TestServer s([&](Request& req, ResponseWriter& w) {
    if (req.path == "/slow") {
      inHandler = true;
      gate.wait();
    }
    w.write("ok " + req.path);
  });
  Conn idle(s.port());
  EXPECT_EQ(idle.request("GET", "/fast").body, "ok /fast");
  Conn busy(s.port());
  ASSERT_TRUE(busy.send("GET", "/slow"));
  for (int i = 0; i < 200 && !inHandler; ++i) std::this_thread::sleep_for(10ms);

  auto stopped = std::async(std::launch::async, [&] { return s.stop(5s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(idle.closedByPeer());
  gate.release();
  auto r = busy.read();
  EXPECT_EQ(r.body, "ok /slow");
  EXPECT_EQ(r.headers.get("Connection"), "close");
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 0u);
  Conn late(s.port());
  EXPECT_FALSE(late.connected());
}

// What a connection's thread keeps per thread, released only as the thread
// ends, and slowly: the process may end once the shutdown reports every
// connection gone, so by then that must have happened.
std::atomic<int> threadsEnded{0};
struct EndsSlowly {
  bool used = false;
  ~EndsSlowly() {
    if (!used) return;
    std::this_thread::sleep_for(200ms);
    ++threadsEnded;
  }
};
thread_local EndsSlowly perThread;

TEST(Server, ShutdownReturnsOnceTheConnectionThreadsHaveEnded) {
  TestServer s([](Request&, ResponseWriter& w) {
    perThread.used = true;
    w.write("ok");
  });
  Conn a(s.port()), b(s.port());
  EXPECT_EQ(a.request("GET", "/a").body, "ok");
  EXPECT_EQ(b.request("GET", "/b").body, "ok");
  EXPECT_EQ(s.stop(), 0u);
  EXPECT_EQ(threadsEnded, 2);
}

// A handler that outlasts the shutdown's waits finishes its answer after the
// server object is gone (the sanitizers see any touch of freed memory).
TEST(Server, AHandlerStillRunningWhenTheServerGoesEndsSafely) {
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::atomic<bool> inHandler{false};
  std::optional<Conn> busy;
  {
    TestServer s([gate, done, &inHandler](Request&, ResponseWriter& w) {
      inHandler = true;
      gate->wait();
      w.write("late");
      done->set_value();
    });
    busy.emplace(s.port());
    ASSERT_TRUE(busy->send("GET", "/slow"));
    for (int i = 0; i < 200 && !inHandler; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(inHandler);
    EXPECT_EQ(s.stop(0s), 1u);  // reported, so the program can end without waiting for it
  }
  gate->release();
  EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(100ms);  // the connection thread ends its answer
}

// A request the server cannot read gets an answer before the connection
// closes; the handler never sees it, and the server keeps serving.
TEST(Server, MalformedRequestLinesAndOversizedHeadersAreAnswered) {
  std::atomic<int> handled{0};
  ServerOptions opts;
  opts.maxHeaderBytes = 8 * 1024;
  TestServer s([&](Request&, ResponseWriter& w) {
    ++handled;
    w.write("ok");
  }, opts);
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
      {"headers over the limit",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
      {"chunk size no number",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Conn conn(s.port());
    ASSERT_TRUE(conn.sendRaw(c.raw)) << c.name;
    auto r = conn.read();
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.headers.get("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(fetch(s.port(), "GET", "/").body, "ok");
}

TEST(Server, AbortDropsTheConnectionAndAnExceptionAnswers500) {
  TestServer s([](Request& req, ResponseWriter&) {
    if (req.path == "/abort") throw AbortHandler{};
    throw std::runtime_error("boom");
  });
  Conn c(s.port());
  ASSERT_TRUE(c.send("GET", "/abort"));
  EXPECT_FALSE(c.read().ok);
  auto r = fetch(s.port(), "GET", "/throw");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal server error\n");
}

}  // namespace
}  // namespace movantra::http
