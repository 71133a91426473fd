// The route table through a real router and server on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../http/testclient.hpp"
#include "auth/routes.hpp"
#include "fixture.hpp"
#include "http/routematcher.hpp"

namespace movantra::auth {
namespace {

using json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Tests call serve() first and then send(). Answers do not change the cookie member by themselves:
// a test that wants to stay signed in copies the new value over.
class RouteTable : public testing::AuthDB {
 protected:
  void serve(RouteOptions opts) {
    auto root = std::make_shared<http::Router>();
    // The middleware sits on the root, so pages outside the mount get an acting profile too.
    root->use(auth->Middleware());
    auto api = std::make_shared<http::Router>();
    root->mount("/api", api);
    // The routes are added after the mount. That works because the root and this function share
    // the same api router.
    RegisterRoutes(*api, auth, std::move(opts));
    // Answers 200 with the acting profile, so a path that reaches this fallback can be told from a
    // 404 given below /api.
    root->notFound([](http::Request& req, http::ResponseWriter& w) {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(200);
      w.write("page " + ProfileIDFromCtx(req));
    });
    server = std::make_unique<movantra::testing::TestServer>(root->handler());
  }
  movantra::testing::Response send(const std::string& method, const std::string& target, Fields headers = {},
                                   const std::string& body = {}) {
    headers.emplace_back("Host", "localhost:" + std::to_string(server->port()));
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return movantra::testing::fetch(server->port(), method, target, headers, body);
  }
  static RouteOptions withNotFound() {
    return {.notFound = [](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(404);
      w.write("<h1>not found</h1>");
    }};
  }
  // Null until serve() has run, and send() needs its port.
  std::unique_ptr<movantra::testing::TestServer> server;
  // The whole Cookie header, such as "session=...". While it is empty no header is sent.
  std::string cookie;
};

// The delimiter must agree with the boundary in kMultipart. Values are copied in unescaped, so
// they must not contain the delimiter.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields)
    out += "--XyZ\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  return out + "--XyZ--\r\n";
}
const std::pair<std::string, std::string> kMultipart{"Content-Type", "multipart/form-data; boundary=XyZ"};

// For "session=abc; Path=/" and the name "session", the value starts at 8 and has 11 - 7 - 1 = 3
// characters. A cookie that was not set and one that was cleared both give an empty string.
std::string cookieValue(const movantra::testing::Response& r, const std::string& name) {
  for (const auto& v : r.headers.values("Set-Cookie"))
    if (v.starts_with(name + "=")) return v.substr(name.size() + 1, v.find(';') - name.size() - 1);
  return {};
}

TEST_F(RouteTable, EveryRouteAnswersAtItsPathAndMethod) {
  serve(withNotFound());
  auto anna = auth->CreateProfile("Anna");
  ASSERT_TRUE(anna);
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // the start of the answer's body, or its Location for 303
  };
  // Anna has no password and no passkey, and the requests carry no cookie, so "default" acts
  // throughout. That is why Anna's password and passkey registration routes answer 403 while her
  // login routes are open.
  const std::string a = "/api/profiles/" + anna->ID;
  const Case cases[] = {
      {"GET", "/api/profiles", 200, "[{\"id\":\"default\""},
      {"GET", "/api/profiles/", 200, "[{\"id\":\"default\""},
      {"POST", "/api/profiles", 400, "name required"},
      {"PATCH", a, 400, "name required"},
      {"POST", a + "/switch", 303, "/"},
      {"POST", a + "/logout", 303, "/"},
      {"POST", a + "/login", 303, "/settings?tab=account&login_error=1"},
      {"POST", a + "/password", 403, "forbidden"},  // the acting profile is "default"
      {"POST", "/api/profiles/default/password/clear", 303, "/settings?tab=account&password_error=current"},
      {"POST", a + "/passkey/register/begin", 403, "forbidden"},
      {"POST", a + "/passkey/register/finish", 403, "forbidden"},
      {"POST", "/api/profiles/default/passkey/register/finish?label=x", 400, "Passkey registration failed"},
      {"POST", a + "/passkey/login/begin", 400, "No passkeys registered"},
      {"POST", a + "/passkey/login/finish", 401, "Passkey login failed"},
      {"GET", "/api/profiles/default/passkeys", 200, "null"},
      {"DELETE", "/api/profiles/default/passkeys/nope", 400, "passkey not found"},
      {"GET", a + "/login", 405, ""},
      {"GET", "/api/profiles/default/passkey/nothing", 404, "<h1>not found</h1>"},
      {"GET", "/nirgends", 200, "page default"},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, c.target);
    // Without an answer there is nothing to compare, so a failed connection ends the test here.
    ASSERT_TRUE(r.ok) << c.method << " " << c.target;
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << ": " << r.body;
    // A redirect must match its Location in full. Other bodies need only start with the expected
    // text, so the empty string in the 405 row accepts any body.
    if (c.status == 303) {
      EXPECT_EQ(r.headers.get("Location"), c.body) << c.target;
    } else {
      EXPECT_TRUE(r.body.starts_with(c.body)) << c.method << " " << c.target << ": " << r.body;
    }
  }
  auto begin = send("POST", "/api/profiles/default/passkey/register/begin");
  EXPECT_EQ(begin.status, 200);
  EXPECT_EQ(begin.headers.get("Content-Type"), "application/json");
  EXPECT_TRUE(json::parse(begin.body).contains("publicKey"));

  // Renaming and deleting through the mount.
  EXPECT_EQ(send("PATCH", a, {}, R"({"name":"Anna B."})").status, 204);
  EXPECT_EQ(send("DELETE", a).status, 204);
  // Anna was never protected, so both changes went through without a session.
  EXPECT_FALSE(auth->getProfile(anna->ID));
}

TEST_F(RouteTable, PasswordFormsArriveAsMultipartURLEncodedOrQuery) {
  serve({});
  // The first password of an unprotected profile; the value comes from a
  // multipart body.
  auto r = send("POST", "/api/profiles/default/password", {kMultipart}, multipart({{"new_password", "erstes-pw-1"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.headers.get("Location"), "/settings?tab=account");
  // The profile is protected from now on and there is no other one to fall back to. Without this
  // cookie the next request would not act as "default".
  cookie = "session=" + cookieValue(r, "session");

  // Changing it needs the current one, in any of the three forms.
  r = send("POST", "/api/profiles/default/password", {kMultipart},
           multipart({{"current_password", "falsch-pw"}, {"new_password", "zweites-pw"}}));
  EXPECT_EQ(r.headers.get("Location"), "/settings?tab=account&password_error=current");
  // The two fields come from different places, the current password from the query and the new one
  // from the body, and must be read together.
  r = send("POST", "/api/profiles/default/password?current_password=erstes-pw-1",
           {{"Content-Type", "application/x-www-form-urlencoded"}}, "new_password=zweites-pw");
  EXPECT_EQ(r.headers.get("Location"), "/settings?tab=account");
  // The password change replaced the session, so the cookie has to be taken over again.
  cookie = "session=" + cookieValue(r, "session");
  r = send("POST", "/api/profiles/default/password", {kMultipart},
           multipart({{"current_password", "zweites-pw"}, {"new_password", "kurz"}}));
  // The current password is right here, so only the four characters of the new one can be the
  // reason.
  EXPECT_EQ(r.headers.get("Location"), "/settings?tab=account&password_error=short");

  // A malformed multipart body counts as none: the query still speaks.
  r = send("POST", "/api/profiles/default/login?password=zweites-pw", {kMultipart}, "--XyZ\r\nbroken");
  EXPECT_EQ(r.headers.get("Location"), "/");
  EXPECT_FALSE(cookieValue(r, "session").empty());
  EXPECT_EQ(cookieValue(r, "profile_id"), "default");

  // A file part is no form value.
  cookie.clear();
  r = send("POST", "/api/profiles/default/login", {kMultipart},
           "--XyZ\r\nContent-Disposition: form-data; name=\"password\"; filename=\"pw.txt\"\r\n\r\nzweites-pw\r\n--XyZ--");
  EXPECT_EQ(r.headers.get("Location"), "/settings?tab=account&login_error=1");
  // The same value as an ordinary field is accepted, which shows that the refusal above came from
  // the filename and not from the password.
  r = send("POST", "/api/profiles/default/login", {kMultipart}, multipart({{"password", "zweites-pw"}}));
  EXPECT_EQ(r.headers.get("Location"), "/");
}

TEST_F(RouteTable, DemoModeRefusesNewCredentialsOnly) {
  serve({.demoMode = true});
  // Outside demo mode "default" may use these paths for itself, as the route table above shows for
  // register/begin, so the 403 comes from the mode alone.
  for (std::string path : {"/password", "/passkey/register/begin", "/passkey/register/finish"}) {
    auto r = send("POST", "/api/profiles/default" + path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, "disabled in public demo mode\n") << path;
  }
  EXPECT_EQ(send("POST", "/api/profiles/default/logout").status, 303);
  EXPECT_EQ(send("GET", "/api/profiles/default/passkeys").status, 200);
  // Without a page of its own, an unknown path below the mount is the plain 404.
  auto r = send("GET", "/api/profiles/default/nothing/here");
  // The root's own fallback would have answered 200 with "page default". The mount therefore
  // settles unknown paths below it without asking the root.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

}  // namespace
}  // namespace movantra::auth
