#pragma once
// Shared by the sign-in tests: a migrated database in a temporary folder, a
// response recorder and requests that carry the cookies a response set.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth/local_auth.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "http/http.hpp"
#include "support.hpp"

namespace movantra::auth::testing {

class Recorder : public http::ResponseWriter {
 public:
  http::Headers h;
  std::string body;
  int code = 0;
  http::Headers& header() override { return h; }
  // The first status wins, and a body without a status means 200. A code of 0 means that nothing
  // was sent.
  void writeHeader(int s) override {
    if (!code) code = s;
  }
  std::size_t write(std::string_view d) override {
    if (!code) code = 200;
    body += d;
    return d.size();
  }
  void flush() override {}
  int status() const override { return code; }

  // The value of the Set-Cookie header for name (the last one), or nothing.
  std::optional<std::string> cookie(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& v : h.values("Set-Cookie")) {
      if (v.starts_with(std::string(name) + "=")) {
        // For "session=abc; Path=/" the end is 11 and the count 11 - 7 - 1 = 3, which gives "abc".
        // Without a semicolon the count is huge and substr stops at the end of the text.
        auto end = v.find(';');
        out = v.substr(name.size() + 1, end - name.size() - 1);
      }
    }
    return out;
  }
};

inline http::Request request(std::string method = "GET", std::string path = "/", std::string host = "localhost:8080") {
  http::Request r;
  r.method = std::move(method);
  // Copied here, because the next line moves the string away.
  r.path = path;
  r.target = std::move(path);
  r.host = host;
  r.headers.set("Host", std::move(host));
  r.remoteAddr = "127.0.0.1:50000";
  return r;
}

// Joins all cookies into one header, as browsers do, instead of adding a second one.
inline void addCookie(http::Request& r, const std::string& name, const std::string& value) {
  std::string prev = r.headers.get("Cookie");
  r.headers.set("Cookie", prev.empty() ? name + "=" + value : prev + "; " + name + "=" + value);
}

class AuthDB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(w) << w.error().message;
    writer = *w;
    LocalAuthOptions opts;
    opts.bcryptCost = kBcryptMinCost;
    // Reads the member on each call, so a test moves time by changing now.
    opts.clock = [this] { return now; };
    auto a = NewLocalAuth(writer, base64Std(std::string(64, '\x5a')), std::move(opts));
    ASSERT_TRUE(a) << a.error().message;
    auth = *a;
  }

  // Declared first and so destroyed last, after the members that use the database in it.
  movantra::testing::TempDir dir;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::shared_ptr<db::Pool> writer;
  std::shared_ptr<LocalAuth> auth;
};

}  // namespace movantra::auth::testing
