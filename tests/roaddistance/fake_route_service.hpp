#pragma once
// A road-distance service on loopback: it records each request's target and
// Authorization header and answers with the status and body set by the test.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "testclient.hpp"

namespace movantra::testing {

class FakeRouteService {
 public:
  struct Seen {
    std::string method, target, authorization;
    bool hasAuthorization = false;
  };

  void answer(int status, std::string body, std::string location = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = R"({"code":"Ok","routes":[{"distance":1000}]})";
  std::string location_;
  std::vector<Seen> seen_;
  TestServer server_{[this](http::Request& req, http::ResponseWriter& w) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.target, req.headers.get("Authorization"), req.headers.has("Authorization")});
    w.header().set("Content-Type", "application/json");
    if (!location_.empty()) w.header().set("Location", location_);
    w.writeHeader(status_);
    w.write(body_);
  }};
};

}  // namespace movantra::testing
