// The live stream over a real loopback server: two tabs, a dialog opener
// and a domain event.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "http/compress.hpp"
#include "http/routematcher.hpp"
#include "http/server.hpp"
#include "live/live.hpp"

namespace movantra::live {
namespace {

using namespace std::chrono_literals;
using testing::getRequest;
using testing::postRequest;
using testing::StreamClient;
using testing::urlEncode;

struct ServerFixture {
  std::shared_ptr<EventBus> bus = EventBus::Create();
  Context drain = Context::WithCancel();
  std::shared_ptr<Handlers> live;
  std::unique_ptr<http::Server> server;
  std::thread serving;
  int port = 0;
  std::atomic<int> renders{0};
  // Set, the next render publishes a domain event, as a change made while
  // a stream draws its first render.
  std::atomic<bool> publishDuringRender{false};

  ServerFixture() {
    live = Handlers::Create({.bus = bus, .drainCtx = drain});
    live->regions().add({"carlist", everyNonUIEvent, {}});
    live->regions().setRender("carlist", [this](Stream& s) {
      int n = ++renders;
      if (publishDuringRender.exchange(false)) {
        model::Event e;
        e.Type = "entry.added";
        e.CarID = "C1";
        bus->Publish(e);
      }
      return s.byID(web::render([&](web::Html& h) {
        h.el("main", {{"id", "carlist"}}, "list of " + s.tab().profileID + " #" + std::to_string(n));
      }));
    });
    live->catalogue().addDialog("ui.car.new", "failed to render car form modal", model::Access::None,
                                [](Stream&, const model::Event&) -> std::optional<web::TrustedHtml> {
                                  return web::render([](web::Html& h) {
                                    h.el("dialog", {{"id", "car-form-modal"}}, "new car");
                                  });
                                });
    auto root = std::make_shared<http::Router>();
    auto api = std::make_shared<http::Router>();
    api->get("/sse", live->sseHandler());
    api->post("/cars/new", [live = live](http::Request& req, http::ResponseWriter& w) {
      live->publishUI(req, model::Event{.Type = "ui.car.new"});
      w.writeHeader(204);
    });
    root->mount("/api", api);
    server = std::make_unique<http::Server>(root->handler());
    port = *server->listen("127.0.0.1", 0);
    serving = std::thread([this] { (void)server->serve(); });
  }
  ~ServerFixture() {
    drain.cancel();  // ends every stream, as a shutdown does
    server->shutdown(2s);
    serving.join();
    // The connection threads are detached: let them finish their
    // thread-local clean-up (the random generator's state) before the
    // process's leak check runs.
    std::this_thread::sleep_for(100ms);
  }
  std::string sseTarget(const std::string& tab) {
    return "/api/sse?region=carlist&datastar=" + urlEncode(R"({"tabId":")" + tab + R"(","view":"fahrzeuge"})");
  }
  bool waitSubscribers(std::size_t n) {
    for (int i = 0; i < 300 && bus->subscriberCount() != n; ++i) std::this_thread::sleep_for(10ms);
    return bus->subscriberCount() == n;
  }
};

TEST(LiveServer, DialogOpensInTheCallingTabAndDomainEventsRefreshEveryTab) {
  ServerFixture f;
  StreamClient a(f.port, getRequest(f.sseTarget("TAB-A")));
  StreamClient b(f.port, getRequest(f.sseTarget("TAB-B")));
  ASSERT_TRUE(f.waitSubscribers(2));
  ASSERT_TRUE(a.waitFor("Content-Type: text/event-stream"));
  ASSERT_TRUE(a.waitFor("list of default #"));
  ASSERT_TRUE(b.waitFor("list of default #"));

  StreamClient post(f.port, postRequest("/api/cars/new", R"({"tabId":"TAB-A"})"));
  ASSERT_TRUE(post.waitClosed());
  EXPECT_TRUE(post.data().starts_with("HTTP/1.1 204")) << post.data();
  // The dialog's removal by id comes first and names it too; wait for the
  // prepend itself.
  ASSERT_TRUE(a.waitFor("data: selector body"));
  EXPECT_NE(a.data().find("car-form-modal"), std::string::npos);

  model::Event e;
  e.Type = "entry.added";
  e.CarID = "C1";
  f.bus->Publish(e);
  ASSERT_TRUE(a.waitFor("list of default #", 5s, 2));
  ASSERT_TRUE(b.waitFor("list of default #", 5s, 2));
  ASSERT_TRUE(b.waitFor("_busy"));
  EXPECT_EQ(b.data().find("car-form-modal"), std::string::npos) << "the dialog reached only the calling tab";
  EXPECT_EQ(f.renders.load(), 4) << "one initial and one refreshed render per tab";
}

TEST(LiveServer, AnEventPublishedDuringTheFirstRenderReachesTheNewTab) {
  ServerFixture f;
  // Another tab listens, so the bus hands the event to its subscribers
  // instead of keeping it for the next one.
  StreamClient b(f.port, getRequest(f.sseTarget("TAB-B")));
  ASSERT_TRUE(f.waitSubscribers(1));
  ASSERT_TRUE(b.waitFor("list of default #1"));
  f.publishDuringRender = true;
  StreamClient a(f.port, getRequest(f.sseTarget("TAB-A")));
  ASSERT_TRUE(a.waitFor("list of default #2"));
  ASSERT_TRUE(a.waitFor("list of default #", 20s, 2)) << a.data();
  ASSERT_TRUE(b.waitFor("list of default #", 20s, 2)) << b.data();
}

TEST(LiveServer, StreamIsBrotliCompressedWhenAccepted) {
  ServerFixture f;
  std::string req = "GET " + f.sseTarget("TAB-Z") +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n\r\n";
  StreamClient c(f.port, req);
  ASSERT_TRUE(f.waitSubscribers(1));
  ASSERT_TRUE(c.waitFor("Content-Encoding: br"));
  model::Event e;
  e.Type = "ui.form.error";
  e.SourceTabID = "TAB-Z";
  e.Message = "Pflichtfeld";
  f.bus->Publish(e);
  model::Event d;
  d.Type = "car.updated";
  f.bus->Publish(d);
  for (int i = 0; i < 300 && f.renders.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.renders.load(), 2);
  EXPECT_EQ(c.data().find("Pflichtfeld"), std::string::npos) << "the events travel compressed";
  f.drain.cancel();
  ASSERT_TRUE(c.waitFor("\r\n0\r\n\r\n")) << "the answer ends";
  // After the end of the stream the brotli data is complete and decodes.
  std::string raw = c.data();
  auto at = raw.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  std::string body;
  std::size_t pos = at + 4;
  while (pos < raw.size()) {
    auto eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) break;
    std::size_t len = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
    if (len == 0) break;
    body += raw.substr(eol + 2, len);
    pos = eol + 2 + len + 2;
  }
  auto plain = http::decompress("br", body);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_NE(plain->find("Pflichtfeld"), std::string::npos) << *plain;
  EXPECT_NE(plain->find("_busy"), std::string::npos);
}

}  // namespace
}  // namespace movantra::live
