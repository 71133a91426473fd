#pragma once
// A language-model provider on loopback: it records every request (path,
// Authorization header, body) and answers each path with the status, body
// and delay the test set. While it lives, the client's base URL points at it.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/client.hpp"
#include "testclient.hpp"

namespace movantra::testing {

class FakeLLM {
 public:
  struct Seen {
    std::string target, authorization, contentType, body;
    std::vector<std::string> headerNames;
  };
  struct Canned {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  FakeLLM() { ai::SetBaseURL(base()); }
  ~FakeLLM() {
    release();
    server_.stop();
    ai::SetBaseURL("");
    ai::SetTimeouts({});
  }

  void answer(std::string path, int status, std::string body, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mu_);
    canned_[std::move(path)].push_back({status, std::move(body), delay});
  }
  // A chat answer whose first choice carries content.
  void chat(std::string content) {
    answer("/v1/chat/completions", 200,
           nlohmann::json{{"choices", {{{"message", {{"content", std::move(content)}}}}}}}.dump());
  }
  // While held, every answer (or every answer to the path given) waits for
  // release(): a test can act while a call is surely still under way, however
  // slow the machine. pass(n) lets n of the held answers go and holds the
  // rest, so that a test can step a run of calls one by one.
  void hold(std::string path = {}) {
    std::lock_guard lock(mu_);
    held_ = true;
    heldPath_ = std::move(path);
  }
  void pass(int n) {
    {
      std::lock_guard lock(mu_);
      passes_ += n;
    }
    released_.notify_all();
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
      passes_ = 0;
    }
    released_.notify_all();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
  std::string heldPath_;  // empty: every path
  int passes_ = 0;
  // Answers per path, used in order; the last one repeats.
  std::map<std::string, std::vector<Canned>> canned_;
  std::map<std::string, size_t> used_;
  std::vector<Seen> seen_;
  TestServer server_{[this](http::Request& req, http::ResponseWriter& w) {
    Canned c{404, R"({"error":{"message":"no canned answer"}})", {}};
    {
      std::lock_guard lock(mu_);
      Seen s{req.target, req.headers.get("Authorization"), req.headers.get("Content-Type"), req.body, {}};
      for (const auto& [k, v] : req.headers.all()) s.headerNames.push_back(k);
      seen_.push_back(std::move(s));
      auto it = canned_.find(req.target);
      if (it != canned_.end() && !it->second.empty()) {
        size_t& n = used_[req.target];
        c = it->second[std::min(n, it->second.size() - 1)];
        ++n;
      }
    }
    {
      std::unique_lock lock(mu_);
      released_.wait(lock, [&] {
        if (!held_ || (!heldPath_.empty() && req.target != heldPath_)) return true;
        if (passes_ == 0) return false;
        --passes_;
        return true;
      });
    }
    if (c.delay.count() > 0) std::this_thread::sleep_for(c.delay);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(c.status);
    w.write(c.body);
  }};
};

}  // namespace movantra::testing
