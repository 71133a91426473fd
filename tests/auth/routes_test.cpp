/*
 * Runs the sign-in, password, passkey and profile handlers in memory, without a server or route
 * table. A test gives Browser a request and a handler with the profile id already bound; the
 * request then passes through the real middleware, which picks the acting profile or answers by
 * itself. The path therefore matters to the middleware and the bound id to the handler, and the
 * two have to agree. Cookies, stored passwords and failure counts build up within a test, so the
 * order of its requests is part of what it checks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/routes.hpp"
#include "fixture.hpp"
#include "soft_authenticator.hpp"

namespace movantra::auth {
namespace {

using json = nlohmann::json;
using testing::AuthDB;
using testing::Recorder;
using testing::request;

// Runs requests through the profile middleware into a handler, carrying
// the cookies that answers set like a browser would.
class Browser {
 public:
  explicit Browser(LocalAuth& auth) : auth_(auth) {}

  // Takes the request by value because it adds the Cookie header. An empty handler is allowed:
  // then the call only finds out which profile would have acted.
  Recorder send(http::Request req, const std::function<void(http::Request&, http::ResponseWriter&)>& handler) {
    std::string jar;
    // Two cookies become "profile_id=x; session=y", in the map's order by name.
    for (const auto& [k, v] : cookies) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
    if (!jar.empty()) req.headers.set("Cookie", jar);
    Recorder rec;
    // Without the reset, a request that the middleware answers by itself would still show the
    // profile of the one before.
    acted.reset();
    // Runs only if the middleware lets the request through, so an empty acted afterwards means
    // that the handler was not reached.
    auto h = auth_.Middleware()([&](http::Request& r, http::ResponseWriter& w) {
      acted = ProfileIDFromCtx(r);
      if (handler) handler(r, w);
    });
    h(req, rec);
    for (const auto& v : rec.h.values("Set-Cookie")) {
      // In "session=abc; Path=/" eq is 7 and semi is 11, so the value is the 11 - 7 - 1 = 3
      // characters from index 8.
      auto eq = v.find('='), semi = v.find(';');
      std::string name = v.substr(0, eq), value = v.substr(eq + 1, semi - eq - 1);
      // A cleared cookie leaves the jar, as in a real browser. The one-year "Max-Age=31536000"
      // does not contain this text.
      if (v.find("Max-Age=0") != std::string::npos) cookies.erase(name);
      else cookies[name] = value;
    }
    return rec;
  }
  Recorder page(std::string path = "/") { return send(request("GET", path), {}); }

  // Open to the tests, which write to it to pose as a browser with a chosen profile or an old
  // session.
  std::map<std::string, std::string> cookies;
  std::optional<std::string> acted;  // the profile the handler saw, when it ran

 private:
  // Only a reference, so the LocalAuth must outlive the browser.
  LocalAuth& auth_;
};

// The body is sent as given, so callers do their own percent-encoding. The content type marks it
// as form fields.
http::Request form(std::string path, std::string body) {
  auto r = request("POST", std::move(path));
  r.headers.set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

class Middleware : public AuthDB {
 protected:
  // The base must come first, since the routes are built on the auth that it sets up.
  void SetUp() override {
    AuthDB::SetUp();
    routes = std::make_unique<SignInRoutes>(auth, false);
  }
  // Binds the id by value, so the handler stays usable after the caller's string is gone. It uses
  // the fixture's routes, which must still exist when it runs.
  std::function<void(http::Request&, http::ResponseWriter&)> login(const std::string& id) {
    return [this, id](http::Request& r, http::ResponseWriter& w) { routes->Login(r, w, id); };
  }
  std::unique_ptr<SignInRoutes> routes;
};

// Walks one browser through the middleware's choices. Each step relies on the cookies and
// passwords left by the ones before, so steps cannot be moved on their own.
TEST_F(Middleware, ChoosesTheActingProfile) {
  Browser b(*auth);
  b.page();
  EXPECT_EQ(b.acted, "default");

  auto anna = auth->CreateProfile("Anna");
  auto ben = auth->CreateProfile("Ben");
  // Ben and Anna are locked while "default" stays open, which makes it the profile to fall back
  // to.
  ASSERT_TRUE(auth->SetPassword(ben->ID, "ben-passwort"));
  ASSERT_TRUE(auth->SetPassword(anna->ID, "anna-passwort"));

  // A locked profile without a session: served as the first unprotected one.
  b.cookies["profile_id"] = ben->ID;
  b.page();
  EXPECT_EQ(b.acted, "default");
  EXPECT_EQ(b.cookies["profile_id"], ben->ID);  // the cookie stays

  // Signed in to Ben: Ben. A session for Anna does not count for Ben.
  auto rec = b.send(form("/api/profiles/" + ben->ID + "/login", "password=ben-passwort"), login(ben->ID));
  EXPECT_EQ(rec.code, 303);
  b.page();
  EXPECT_EQ(b.acted, ben->ID);
  b.send(form("/api/profiles/" + anna->ID + "/login", "password=anna-passwort"), login(anna->ID));
  // Signing in to Anna overwrote both cookies. Setting profile_id back leaves Anna's session next
  // to Ben's id, the mix that must not open Ben's profile.
  b.cookies["profile_id"] = ben->ID;
  b.page();
  EXPECT_EQ(b.acted, "default");

  // With every profile locked, the sign-in page for Ben instead.
  ASSERT_TRUE(auth->SetPassword("default", "default-pw"));
  rec = b.page("/fahrzeuge");
  // The handler did not run: the middleware wrote the sign-in page itself, with status 200 and not
  // as a redirect.
  EXPECT_FALSE(b.acted);
  EXPECT_EQ(rec.code, 200);
  EXPECT_EQ(rec.h.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(rec.body.find("/api/profiles/" + ben->ID + "/login"), std::string::npos);

  // Static files and the sign-in requests pass; the right password signs in.
  b.page("/static/movantra.css");
  // A request that is let through still acts as the profile in the cookie, although Ben is locked
  // and the session is Anna's. Handlers on such paths cannot take the acting profile as proof of a
  // sign-in.
  EXPECT_EQ(b.acted, ben->ID);
  rec = b.send(form("/api/profiles/" + ben->ID + "/login", "password=ben-passwort"), login(ben->ID));
  EXPECT_EQ(rec.code, 303);
  EXPECT_EQ(rec.h.get("Location"), "/");
  b.page();
  EXPECT_EQ(b.acted, ben->ID);
  // A deleted profile named by the cookie: the default profile, or its fallback.
  b.cookies["profile_id"] = "gone";
  b.page();
  EXPECT_FALSE(b.acted);  // default is locked, no session for it, nothing unprotected
  // Unlocking "default" is enough: the stale id in the cookie no longer blocks the request.
  ASSERT_TRUE(auth->ClearPassword("default"));
  b.page();
  EXPECT_EQ(b.acted, "default");
}

TEST_F(Middleware, ExemptPathsAreExact) {
  ASSERT_TRUE(auth->SetPassword("default", "12345678"));
  // The jar stays empty and the only profile is locked, so acted can be set only when the path
  // itself is exempt.
  Browser b(*auth);
  for (std::string path : {"/api/profiles/default/login", "/api/profiles/default/passkey/login/begin",
                           "/api/profiles/default/passkey/login/finish"}) {
    b.send(request("POST", path), {});
    EXPECT_EQ(b.acted, "default") << path;
  }
  // Near misses of the exempt paths: another action, an empty id, an id with a slash, a longer
  // first segment and a trailing segment. A loose prefix or suffix match would let some of them
  // through.
  for (std::string path : {"/api/profiles/default/password", "/api/profiles//login", "/api/profiles/a/b/login",
                           "/staticx/a", "/api/profiles/default/login/x"}) {
    b.send(request("POST", path), {});
    EXPECT_FALSE(b.acted) << path;
  }
  // The method counts too: the exemption is for POST.
  b.send(request("GET", "/api/profiles/default/login"), {});
  EXPECT_FALSE(b.acted);
}

TEST_F(Middleware, LoginRequiredPageSpeaksTheProfilesLanguage) {
  auto anna = auth->CreateProfile("Anna");
  ASSERT_TRUE(auth->SetPassword("default", "default-pw"));
  ASSERT_TRUE(auth->SetPassword(anna->ID, "anna-passwort"));
  Browser b(*auth);
  b.cookies["profile_id"] = anna->ID;
  // Returns only the HTML. Both profiles are locked and the browser has no session, so the answer
  // is the sign-in page for Anna.
  auto page = [&](std::string acceptLanguage) {
    auto r = request("GET", "/fahrzeuge");
    r.headers.set("Accept-Language", std::move(acceptLanguage));
    return b.send(std::move(r), {}).body;
  };
  // The browser's language, German without one; no passkey, no button.
  std::string fr = page("fr-CH, de;q=0.8");
  // The region is dropped: "fr-CH" selects French.
  EXPECT_NE(fr.find("<html lang=\"fr\">"), std::string::npos);
  EXPECT_NE(fr.find("<title>Se connecter – Movantra</title>"), std::string::npos);
  EXPECT_NE(fr.find("Le profil «Anna» est protégé."), std::string::npos);
  // No passkey exists yet, so the script call behind the button must be missing as well.
  EXPECT_EQ(fr.find("__passkeyLogin"), std::string::npos);
  EXPECT_NE(page("").find("<title>Anmelden – Movantra</title>"), std::string::npos);

  // The profile's own setting wins; a passkey registered under another host
  // name still shows the button.
  ASSERT_TRUE(writer->exec("INSERT INTO settings (profile_id, key, value) VALUES (?, 'locale', 'it')", anna->ID));
  // Written straight to the table, because a registration through the routes would store the host
  // name of the request. The key bytes are placeholders; the page only needs the row to exist.
  ASSERT_TRUE(writer->exec("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                           "VALUES ('pk1', 'elsewhere.example', ?, x'01', x'02', 'Passkey')",
                           anna->ID));
  // The browser still asks for French, so Italian can only come from the stored setting.
  std::string it = page("fr-CH");
  EXPECT_NE(it.find("<title>Accedi – Movantra</title>"), std::string::npos);
  // The call stands inside an HTML attribute, where its single quotes appear as &#39;.
  EXPECT_NE(it.find("window.__passkeyLogin(&#39;" + anna->ID + "&#39;)"), std::string::npos);
  EXPECT_NE(it.find(">Accedi con passkey</button>"), std::string::npos);
}

TEST_F(Middleware, MissingDefaultProfileAnswers500) {
  // Removes the row that the middleware falls back to. It must then answer with an error and not
  // run the handler without a profile.
  ASSERT_TRUE(writer->exec("DELETE FROM profiles WHERE id = 'default'"));
  Browser b(*auth);
  auto rec = b.page();
  EXPECT_EQ(rec.code, 500);
  EXPECT_EQ(rec.body, "Internal server error\n");
  EXPECT_FALSE(b.acted);
}

TEST_F(Middleware, ReadsThroughTheReaderOnceSet) {
  auto reader = db::OpenReader(dir.file("movantra.db"));
  ASSERT_TRUE(reader);
  auth->UseReader(*reader);
  // Anna is created after the switch, so a profile that was just written has to be visible through
  // the reader at once.
  auto anna = auth->CreateProfile("Anna");
  Browser b(*auth);
  b.cookies["profile_id"] = anna->ID;
  b.page();
  EXPECT_EQ(b.acted, anna->ID);
}

// The same fixture under another name, so that the sign-in tests form a suite of their own.
class SignIn : public Middleware {};

TEST_F(SignIn, PasswordLoginAndLogout) {
  ASSERT_TRUE(auth->SetPassword("default", "richtig-123"));
  Browser b(*auth);
  auto rec = b.send(form("/api/profiles/default/login", "password=falsch-123"), login("default"));
  EXPECT_EQ(rec.code, 303);
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&login_error=1");
  // A failed sign-in sets neither cookie, so the browser keeps the profile it had.
  EXPECT_TRUE(rec.h.values("Set-Cookie").empty());

  // "%2D" is a hyphen, so the field must be decoded before it is compared with the stored
  // password.
  rec = b.send(form("/api/profiles/default/login", "password=richtig%2D123"), login("default"));
  EXPECT_EQ(rec.code, 303);
  EXPECT_EQ(rec.h.get("Location"), "/");
  EXPECT_TRUE(rec.cookie("session"));
  EXPECT_EQ(rec.cookie("profile_id"), "default");
  for (const auto& v : rec.h.values("Set-Cookie")) {
    if (v.starts_with("profile_id=")) {
      // 31536000 seconds are 365 days.
      EXPECT_EQ(v, "profile_id=default; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
    }
  }

  rec = b.send(form("/api/profiles/nobody/login", "password=x"), login("nobody"));
  EXPECT_EQ(rec.code, 303) << "an unknown profile is a wrong password";
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&login_error=1");

  // The id in the path names no profile, yet the sign-out still redirects and clears the session
  // cookie.
  rec = b.send(request("POST", "/api/profiles/whatever/logout"),
               [this](http::Request& r, http::ResponseWriter& w) { routes->Logout(r, w, "whatever"); });
  EXPECT_EQ(rec.code, 303);
  EXPECT_EQ(rec.h.get("Location"), "/");
  // There is exactly one Set-Cookie line: profile_id is left alone, so the browser still points to
  // the same profile afterwards.
  EXPECT_EQ(rec.h.values("Set-Cookie"), std::vector<std::string>{"session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"});
  EXPECT_EQ(b.cookies.count("session"), 0u);
  EXPECT_EQ(b.cookies["profile_id"], "default");
}

// A sign-out with a valid session ends every session of its profile, on
// every device; the cookies carry Secure when the request came over TLS,
// which only a proxy on loopback may say for the client.
TEST_F(SignIn, SignOutEndsEverySessionAndSecureFollowsTheConnection) {
  ASSERT_TRUE(auth->SetPassword("default", "richtig-123"));
  // Each call uses a new browser, so the sign-ins share no cookies and stand for separate devices.
  auto signIn = [&](const std::string& peer, bool forwardedTLS) {
    auto r = form("/api/profiles/default/login", "password=richtig-123");
    r.remoteAddr = peer;
    if (forwardedTLS) r.headers.set("X-Forwarded-Proto", "https");
    Browser fresh(*auth);
    auto rec = fresh.send(r, login("default"));
    EXPECT_EQ(rec.code, 303);
    return rec;
  };
  auto plain = signIn("127.0.0.1:50000", false);
  auto tls = signIn("127.0.0.1:50001", true);
  auto foreign = signIn("192.0.2.9:50002", true);
  for (const auto* rec : {&plain, &tls, &foreign}) {
    auto set = rec->h.values("Set-Cookie");
    ASSERT_EQ(set.size(), 2u);
    for (const auto& v : set) EXPECT_EQ(v.ends_with("; Secure"), rec == &tls) << v;
  }
  // Carries only the session cookie and is checked by validSessionFor directly, so the
  // middleware's fallback cannot hide the result.
  auto withCookie = [](const Recorder& rec) {
    auto r = request();
    testing::addCookie(r, "session", *rec.cookie("session"));
    return r;
  };
  EXPECT_TRUE(auth->validSessionFor(withCookie(plain), "default"));
  EXPECT_TRUE(auth->validSessionFor(withCookie(tls), "default"));

  auto out = withCookie(tls);
  out.method = "POST";
  out.headers.set("X-Forwarded-Proto", "https");
  Recorder rec;
  // Called without the middleware: Logout has to judge the session from the request's own cookie.
  routes->Logout(out, rec, "default");
  EXPECT_EQ(rec.code, 303);
  // The clearing cookie follows the connection as well and carries Secure here.
  EXPECT_EQ(rec.h.values("Set-Cookie"),
            std::vector<std::string>{"session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax; Secure"});
  // One sign-out was made, with the session from tls, and all three sessions must be refused.
  for (const auto* old : {&plain, &tls, &foreign}) {
    EXPECT_FALSE(auth->validSessionFor(withCookie(*old), "default"));
    Browser b(*auth);
    b.cookies["session"] = old->cookie("session").value_or("");
    b.page("/settings?tab=account");
    EXPECT_FALSE(b.acted) << "the sign-in page, not the account";
  }
  // Signing in again gives a working session, so the sign-out did not lock the profile.
  auto again = signIn("127.0.0.1:50003", false);
  EXPECT_TRUE(auth->validSessionFor(withCookie(again), "default"));
  // Without a valid session a sign-out only clears the cookie.
  Recorder stale;
  // This session ended with the sign-out above. If it could still end sessions, an old cookie
  // would be enough to sign out the new one.
  auto r = withCookie(plain);
  routes->Logout(r, stale, "default");
  EXPECT_TRUE(auth->validSessionFor(withCookie(again), "default"));
}

// A sign-in to an unknown profile is a wrong password: answered alike and
// counted by the limiters.
TEST_F(SignIn, UnknownProfilesAreWrongPasswords) {
  Browser b(*auth);
  for (int i = 0; i < 10; ++i) {
    auto rec = b.send(form("/api/profiles/nobody/login", "password=x"), login("nobody"));
    EXPECT_EQ(rec.code, 303) << i;
    EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&login_error=1");
  }
  // Ten failures are answered as wrong passwords and the eleventh is refused, the same limit as
  // for a real profile. A difference would tell which ids exist.
  EXPECT_EQ(b.send(form("/api/profiles/nobody/login", "password=x"), login("nobody")).code, 429);
}

// Three limits are tried in turn: ten failures for a profile from one address, thirty for an
// address across profiles, and the same thirty for an IPv6 network. Each part uses new profiles or
// addresses, so counts from the part before do not disturb it.
TEST_F(SignIn, FailedPasswordsAreRateLimited) {
  ASSERT_TRUE(auth->SetPassword("default", "richtig-123"));
  auto other = auth->CreateProfile("Other");
  ASSERT_TRUE(auth->SetPassword(other->ID, "richtig-123"));
  Browser b(*auth);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(b.send(form("/api/profiles/default/login", "password=falsch"), login("default")).code, 303);
  }
  // Even the right password waits now; another profile from the same address does not.
  auto rec = b.send(form("/api/profiles/default/login", "password=richtig-123"), login("default"));
  EXPECT_EQ(rec.code, 429);
  EXPECT_FALSE(rec.h.get("Retry-After").empty());
  // The right password earns no session while the limit holds.
  EXPECT_FALSE(rec.cookie("session"));
  EXPECT_EQ(b.send(form("/api/profiles/" + other->ID + "/login", "password=richtig-123"), login(other->ID)).code, 303);
  // Addresses have a budget of their own across profiles.
  std::vector<std::string> ids;
  // Three of these profiles take the failures. The fourth stays untouched, so a refusal for it can
  // only come from the address.
  for (int i = 0; i < 4; ++i) {
    ids.push_back(auth->CreateProfile("P")->ID);
    ASSERT_TRUE(auth->SetPassword(ids.back(), "richtig-123"));
  }
  for (int i = 0; i < 30; ++i) {
    // i % 3 spreads the 30 failures as ten per profile, so none goes past its own limit and each
    // is still answered 303.
    auto r = form("/api/profiles/" + ids[i % 3] + "/login", "password=falsch");
    r.remoteAddr = "192.0.2.7:4000";
    EXPECT_EQ(b.send(r, login(ids[i % 3])).code, 303);
  }
  auto r = form("/api/profiles/" + ids[3] + "/login", "password=richtig-123");
  // Only the port differs from the failures above, and it must not give a new budget.
  r.remoteAddr = "192.0.2.7:4001";
  EXPECT_EQ(b.send(r, login(ids[3])).code, 429);
  // The same request from a neighbouring address passes, so the profile itself is not held.
  r.remoteAddr = "192.0.2.8:4001";
  EXPECT_EQ(b.send(r, login(ids[3])).code, 303);
  // IPv6 clients are counted by their /64 network.
  std::vector<std::string> more;
  for (int i = 0; i < 3; ++i) {
    more.push_back(auth->CreateProfile("Q")->ID);
    ASSERT_TRUE(auth->SetPassword(more.back(), "richtig-123"));
  }
  for (int i = 0; i < 30; ++i) {
    auto q = form("/api/profiles/" + more[i % 3] + "/login", "password=falsch");
    // Gives 30 different addresses, from ::1 to ::1e, all in 2001:db8:1:2::/64. Counted one by
    // one, each would have a single failure.
    q.remoteAddr = fmt::format("[2001:db8:1:2::{:x}]:4000", i + 1);
    EXPECT_EQ(b.send(q, login(more[i % 3])).code, 303);
  }
  // A new address inside the same /64, so it is refused. The next one differs in the fourth group,
  // 3 in place of 2, and is another network.
  r.remoteAddr = "[2001:db8:1:2:ffff::1]:5000";
  EXPECT_EQ(b.send(r, login(ids[3])).code, 429);
  r.remoteAddr = "[2001:db8:1:3::1]:5000";
  EXPECT_EQ(b.send(r, login(ids[3])).code, 303);
}

TEST_F(SignIn, AnOutsidersFailuresNeverLockTheOwnerOut) {
  ASSERT_TRUE(auth->SetPassword("default", "richtig-123"));
  Browser b(*auth);
  // All attempts go to the same profile and share one browser, so only the address and the
  // password vary.
  auto attempt = [&](const std::string& address, const std::string& password) {
    auto r = form("/api/profiles/default/login", "password=" + password);
    r.remoteAddr = address;
    return b.send(r, login("default")).code;
  };
  // The first ten failures are answered as wrong passwords and the next ten are refused.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(attempt("192.0.2.66:4000", "falsch"), i < 10 ? 303 : 429) << i;
  // The outsider's address and profile are held; the owner, from an address
  // that has not failed, is let in with the right password.
  EXPECT_EQ(attempt("192.0.2.66:4001", "richtig-123"), 429);
  EXPECT_EQ(attempt("127.0.0.1:50000", "richtig-123"), 303);
  EXPECT_EQ(attempt("[2001:db8:9::1]:443", "richtig-123"), 303);
  // The owner's own typos count for the owner's address alone.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(attempt("127.0.0.1:50000", "falsch"), 303);
  EXPECT_EQ(attempt("127.0.0.1:50000", "richtig-123"), 303);
  // The success before cleared the nine failures, so ten more are answered as wrong passwords. Had
  // the nine been kept, the second of these would already get 429.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt("127.0.0.1:50000", "falsch"), 303);
  EXPECT_EQ(attempt("127.0.0.1:50000", "richtig-123"), 429);
  // An address without failures is let in even now, when two others have used up theirs.
  EXPECT_EQ(attempt("198.51.100.4:50000", "richtig-123"), 303);
}

TEST_F(SignIn, SettingAndClearingPasswords) {
  Browser b(*auth);
  // Builds a handler for any id, so a test can aim at another profile than the acting one.
  auto set = [this](std::string id) {
    return [this, id](http::Request& r, http::ResponseWriter& w) { routes->SetPassword(r, w, id); };
  };
  auto clear = [this](std::string id) {
    return [this, id](http::Request& r, http::ResponseWriter& w) { routes->ClearPassword(r, w, id); };
  };
  // The first password needs no current one and signs this browser in.
  auto rec = b.send(form("/api/profiles/default/password", "new_password=erstes-pw"), set("default"));
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account");
  EXPECT_TRUE(*auth->VerifyPassword("default", "erstes-pw"));
  b.page();
  // The profile is protected and the only one, so acting as it proves that the answer brought a
  // valid session.
  EXPECT_EQ(b.acted, "default");
  // Changing it needs the right current one; 7 characters are too short.
  rec = b.send(form("/api/profiles/default/password", "current_password=falsch&new_password=zweites-pw"), set("default"));
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&password_error=current");
  // The current password is right, so the length of the new one is what fails.
  rec = b.send(form("/api/profiles/default/password", "current_password=erstes-pw&new_password=1234567"), set("default"));
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&password_error=short");
  // Neither refusal may have touched the stored password.
  EXPECT_TRUE(*auth->VerifyPassword("default", "erstes-pw"));
  rec = b.send(form("/api/profiles/default/password", "current_password=erstes-pw&new_password=zweites-pw"), set("default"));
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account");
  b.page();
  EXPECT_EQ(b.acted, "default");  // the new session replaced the old one
  // Only for the acting profile.
  auto other = auth->CreateProfile("Other");
  // Other has no password, so no current one is missing. The refusal comes only from "default"
  // being the acting profile.
  rec = b.send(form("/api/profiles/" + other->ID + "/password", "new_password=12345678"), set(other->ID));
  EXPECT_EQ(rec.code, 403);
  EXPECT_EQ(rec.body, "forbidden\n");
  // Clearing needs the current password too.
  rec = b.send(form("/api/profiles/default/password/clear", "current_password=erstes-pw"), clear("default"));
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&password_error=current");
  rec = b.send(form("/api/profiles/default/password/clear", "current_password=zweites-pw"), clear("default"));
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account");
  // With the password cleared and no passkey registered, the profile counts as open again.
  EXPECT_FALSE(*auth->IsProtected("default"));
}

TEST_F(SignIn, DemoModeBlocksOnlyNewCredentials) {
  // Shares auth with the fixture's routes and differs only in the demo flag.
  SignInRoutes demo(auth, true);
  Browser b(*auth);
  auto rec = b.send(form("/api/profiles/default/password", "new_password=12345678"),
                    [&](http::Request& r, http::ResponseWriter& w) { demo.SetPassword(r, w, "default"); });
  EXPECT_EQ(rec.code, 403);
  EXPECT_EQ(rec.body, "disabled in public demo mode\n");
  // Both steps have the same signature, so pointers to members let one loop call them.
  for (auto step : {&SignInRoutes::PasskeyRegisterBegin, &SignInRoutes::PasskeyRegisterFinish}) {
    rec = b.send(request("POST", "/x"), [&](http::Request& r, http::ResponseWriter& w) { (demo.*step)(r, w, "default"); });
    EXPECT_EQ(rec.code, 403);
  }
  rec = b.send(request("GET", "/api/profiles/default/passkeys"),
               [&](http::Request& r, http::ResponseWriter& w) { demo.ListPasskeys(r, w, "default"); });
  EXPECT_EQ(rec.code, 200);
  // A profile without passkeys gives the JSON null and not an empty array, so clients must accept
  // null.
  EXPECT_EQ(rec.body, "null");
  rec = b.send(form("/api/profiles/default/login", "password=12345678"),
               [&](http::Request& r, http::ResponseWriter& w) { demo.Login(r, w, "default"); });
  // Signing in is not blocked. The profile has no password, since setting one was refused, so this
  // is an ordinary wrong password and not a 403.
  EXPECT_EQ(rec.h.get("Location"), "/settings?tab=account&login_error=1");
}

// Follows one passkey from registration through sign-in, replay and deletion. The key object must
// stay the same throughout, because the assertion has to come from the credential that was
// registered.
TEST_F(SignIn, PasskeyRoutes) {
  testing::SoftAuthenticator key;
  testing::SoftAuthenticator::Options opts;
  Browser b(*auth);
  auto rec = b.send(request("POST", "/api/profiles/default/passkey/register/begin"),
                    [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyRegisterBegin(r, w, "default"); });
  ASSERT_EQ(rec.code, 200) << rec.body;
  EXPECT_EQ(rec.h.get("Content-Type"), "application/json");
  auto finish = request("POST", "/api/profiles/default/passkey/register/finish?label=Laptop%20Anna");
  finish.rawQuery = "label=Laptop%20Anna";
  // The key answers the options in rec.body, so they have to be read before rec takes the next
  // answer.
  finish.body = key.create(rec.body, opts);
  rec = b.send(finish, [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyRegisterFinish(r, w, "default"); });
  ASSERT_EQ(rec.code, 204) << rec.body;
  // The first passkey protects the profile. Without a session in the same answer, this browser
  // would lock itself out.
  EXPECT_TRUE(rec.cookie("session"));
  b.page();
  EXPECT_EQ(b.acted, "default");  // protected now, and this browser signed in

  rec = b.send(request("GET", "/api/profiles/default/passkeys"),
               [this](http::Request& r, http::ResponseWriter& w) { routes->ListPasskeys(r, w, "default"); });
  auto list = json::parse(rec.body);
  ASSERT_EQ(list.size(), 1u);
  // The name is the label from the query, with "%20" decoded to a space.
  EXPECT_EQ(list[0]["name"], "Laptop Anna");

  // A fresh browser signs in with the passkey.
  Browser fresh(*auth);
  rec = fresh.send(request("POST", "/api/profiles/default/passkey/login/begin"),
                   [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyLoginBegin(r, w, "default"); });
  ASSERT_EQ(rec.code, 200);
  auto loginFinish = request("POST", "/api/profiles/default/passkey/login/finish");
  // Built from the login answer just received. The same body is sent again below to test the
  // replay.
  loginFinish.body = key.get(rec.body, opts);
  rec = fresh.send(loginFinish, [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyLoginFinish(r, w, "default"); });
  EXPECT_EQ(rec.code, 204);
  EXPECT_EQ(rec.cookie("profile_id"), "default");
  fresh.page();
  EXPECT_EQ(fresh.acted, "default");
  // A replayed assertion is refused: its ceremony is gone.
  rec = fresh.send(loginFinish, [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyLoginFinish(r, w, "default"); });
  EXPECT_EQ(rec.code, 401);
  EXPECT_EQ(rec.body, "Passkey login failed\n");

  // Another profile's passkey cannot be deleted through one's own id.
  auto other = auth->CreateProfile("Other");
  Browser otherBrowser(*auth);
  // Other is unprotected, so the cookie alone makes it the acting profile. The passkey id it sends
  // belongs to "default".
  otherBrowser.cookies["profile_id"] = other->ID;
  rec = otherBrowser.send(request("DELETE", "/x"), [&](http::Request& r, http::ResponseWriter& w) {
    routes->DeletePasskey(r, w, other->ID, list[0]["id"].get<std::string>());
  });
  EXPECT_EQ(rec.code, 400);
  // The answer is the same as for an id that does not exist, so it does not reveal that another
  // profile owns the passkey.
  EXPECT_EQ(rec.body, "passkey not found\n");
  rec = b.send(request("DELETE", "/x"), [&](http::Request& r, http::ResponseWriter& w) {
    routes->DeletePasskey(r, w, "default", list[0]["id"].get<std::string>());
  });
  // The same id succeeds through its owner, so the refusal above was about the profile.
  EXPECT_EQ(rec.code, 204);
  rec = b.send(request("POST", "/api/profiles/default/passkey/login/begin"),
               [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyLoginBegin(r, w, "default"); });
  EXPECT_EQ(rec.code, 400);
  EXPECT_EQ(rec.body, "No passkeys registered\n");
}

TEST_F(SignIn, PasskeysOnAnIPAddressAreRefusedWithTheHint) {
  // IPv4, IPv6 in brackets and a private network address, each with a port that must not hide the
  // address.
  for (const char* host : {"127.0.0.1:8080", "[::1]:8080", "192.168.1.5:8080"}) {
    Browser b(*auth);
    auto begin = b.send(request("POST", "/api/profiles/default/passkey/register/begin", host),
                        [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyRegisterBegin(r, w, "default"); });
    EXPECT_EQ(begin.code, 400) << host;
    // The request names no language, so the hint comes in German.
    EXPECT_EQ(begin.body, "Passkeys brauchen einen Hostnamen: Diese Seite wurde über eine IP-Adresse geöffnet.\n") << host;
    EXPECT_EQ(begin.h.get("X-Localized-Refusal"), "1") << host;
    auto login = b.send(request("POST", "/api/profiles/default/passkey/login/begin", host),
                        [this](http::Request& r, http::ResponseWriter& w) { routes->PasskeyLoginBegin(r, w, "default"); });
    EXPECT_EQ(login.code, 400) << host;
    // Login must give the same hint and not "No passkeys registered", which would hide the real
    // reason.
    EXPECT_EQ(login.body, begin.body) << host;
    // The list of an IP address is empty, not a failure.
    auto list = b.send(request("GET", "/api/profiles/default/passkeys", host),
                       [this](http::Request& r, http::ResponseWriter& w) { routes->ListPasskeys(r, w, "default"); });
    EXPECT_EQ(list.code, 200) << host << ": " << list.body;
    // empty() is true for null as well as for [], so either form of an empty list passes.
    EXPECT_TRUE(json::parse(list.body).empty()) << host << ": " << list.body;
  }
}

// Builds on Middleware for its login(), which the tests need to open a protected profile.
class ProfileAPI : public Middleware {
 protected:
  void SetUp() override {
    Middleware::SetUp();
    api = std::make_unique<ProfileRoutes>(auth);
  }
  std::unique_ptr<ProfileRoutes> api;
};

TEST_F(ProfileAPI, ListCreateSwitchRenameDelete) {
  Browser b(*auth);
  auto body = [](std::string method, std::string text) {
    auto r = request(std::move(method), "/api/profiles");
    r.body = std::move(text);
    return r;
  };
  auto create = [this](http::Request& r, http::ResponseWriter& w) { api->Create(r, w); };
  // No body, a missing name, an empty one, a number and an array all get the same 400, so a wrong
  // JSON type must not end as a server error.
  for (std::string bad : {"", "{}", R"({"name":""})", R"({"name":5})", "[1]"}) {
    auto rec = b.send(body("POST", bad), create);
    EXPECT_EQ(rec.code, 400) << bad;
    EXPECT_EQ(rec.body, "name required\n");
  }
  auto rec = b.send(body("POST", R"({"name":"Anna"})"), create);
  EXPECT_EQ(rec.code, 201);
  auto anna = json::parse(rec.body);
  EXPECT_EQ(anna["name"], "Anna");
  EXPECT_EQ(anna["is_default"], false);

  rec = b.send(request("GET", "/api/profiles"), [this](http::Request& r, http::ResponseWriter& w) { api->List(r, w); });
  EXPECT_EQ(rec.h.get("Content-Type"), "application/json");
  auto list = json::parse(rec.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "default");
  // The list must not give out the email or the password hash; the keys are absent and not just
  // empty.
  EXPECT_EQ(list[0].count("email"), 0u);
  EXPECT_EQ(list[0].count("password_hash"), 0u);

  std::string id = anna["id"];
  rec = b.send(request("POST", "/x"), [&](http::Request& r, http::ResponseWriter& w) { api->Switch(r, w, "no-such-id"); });
  EXPECT_EQ(rec.code, 303);
  // Switching does not check that the profile exists. The middleware copes with the unknown id
  // later and falls back to "default".
  EXPECT_EQ(b.cookies["profile_id"], "no-such-id");

  // A protected profile is renamed or deleted only with a session for it.
  ASSERT_TRUE(auth->SetPassword(id, "anna-passwort"));
  auto rename = [&](http::Request& r, http::ResponseWriter& w) { api->Rename(r, w, id); };
  auto remove = [&](http::Request& r, http::ResponseWriter& w) { api->Delete(r, w, id); };
  // The browser has no session for Anna, so being the acting "default" profile is not enough.
  rec = b.send(body("PATCH", R"({"name":"Hacked"})"), rename);
  EXPECT_EQ(rec.code, 403);
  EXPECT_EQ(rec.body, "Forbidden\n");
  EXPECT_EQ(b.send(body("DELETE", ""), remove).code, 403);
  // Read from the store, because a 403 alone would not prove that nothing was written.
  EXPECT_EQ(auth->getProfile(id)->Name, "Anna");

  b.send(form("/api/profiles/" + id + "/login", "password=anna-passwort"), login(id));
  // Now the session is accepted and the body is what fails. In the refusal above the missing
  // session decided.
  EXPECT_EQ(b.send(body("PATCH", "not json"), rename).body, "name required\n");
  EXPECT_EQ(b.send(body("PATCH", R"({"name":"Anna B."})"), rename).code, 204);
  EXPECT_EQ(auth->getProfile(id)->Name, "Anna B.");
  // "default" has no password, so no session is missing. It is refused because it is the profile
  // that the others fall back to.
  rec = b.send(body("DELETE", ""), [&](http::Request& r, http::ResponseWriter& w) { api->Delete(r, w, "default"); });
  EXPECT_EQ(rec.code, 400);
  EXPECT_EQ(rec.body, "cannot delete the default profile\n");
  // The session from the sign-in still counts after the rename, so changing the name does not end
  // it.
  EXPECT_EQ(b.send(body("DELETE", ""), remove).code, 204);
  EXPECT_FALSE(auth->getProfile(id));
}

}  // namespace
}  // namespace movantra::auth
