/*
 * Answers the HTTP requests for signing in and out, passwords, passkeys and profiles, and maps
 * their paths to handlers. RegisterRoutes binds the handlers to one shared LocalAuth, which does
 * the work and holds the state; the handlers check who may act, read the input and turn results
 * into redirects, JSON or plain error text. Routes that change the acting profile's credentials
 * compare the path's id with the profile the middleware placed in the request, so that middleware
 * has to run first. A change of credentials ends the sessions issued before it, which is why those
 * handlers issue a new one afterwards.
 */
#include "auth/routes.hpp"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include "auth/cookies.hpp"
#include "core/jsonread.hpp"
#include "http/middleware.hpp"
#include "http/multipart.hpp"
#include "http/routematcher.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace movantra::auth {
namespace {

// Some callers pass on an error message from LocalAuth as text; the plain type together with
// nosniff keeps a browser from reading it as HTML.
void plainError(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  w.write(text);
  w.write("\n");
}

// The text is the same whatever failed; callers log the actual error before they call this.
void answerInternalError(http::ResponseWriter& w) { plainError(w, 500, "Internal server error"); }

// A passkey ceremony asked for on an IP address: 400 with the localized hint
// that passkeys need a host name, marked as the program's own text for the
// page script. On a loopback address the answer names the same server by
// "localhost" (X-Localhost-Origin), which the page script links to.
void refuseIPHost(http::Request& req, http::ResponseWriter& w) {
  // Both headers have to be set before plainError, which sends the status and the body.
  w.header().set("X-Localized-Refusal", "1");
  auto ip = webauthn::ipHostOf(req.host.empty() ? req.headers.get("Host") : req.host);
  if (!ip.LocalhostAuthority.empty()) w.header().set("X-Localhost-Origin", "http://" + ip.LocalhostAuthority);
  plainError(w, 400, i18n::T(req, "auth.passkey.err_ip_host"));
}

// With 303 the browser follows a POST by a GET, so reloading the target page doesn't send a
// password again.
void seeOther(http::ResponseWriter& w, std::string_view location) {
  w.header().set("Location", std::string(location));
  w.writeHeader(303);
}

void writeJSON(http::ResponseWriter& w, int status, std::string_view body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(body);
}

// This cookie only says which profile to act as. That its owner has signed in is shown by the
// session cookie from IssueSession, so Switch can set this one without asking for a password.
void setProfileCookie(const http::Request& req, http::ResponseWriter& w, std::string_view id) {
  addCookie(w, kProfileCookie, id, kProfileCookieMaxAgeSeconds, http::cameOverTLS(req));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first value of name in a URL-encoded text; nothing when absent.
std::optional<std::string> urlValue(std::string_view text, std::string_view name) {
  // Takes one pair off the front in each round. Because text is shortened before the pair is
  // looked at, the continue below can't loop forever.
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    auto eq = pair.find('=');
    auto decode = [](std::string_view s) -> std::optional<std::string> {
      std::string out;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
          out += ' ';
        } else if (s[i] == '%') {
          // An escape needs two more characters: in "%4" i is 0 and the size 2, so 0 + 2 >= 2 and
          // the whole part counts as malformed.
          if (i + 2 >= s.size()) return std::nullopt;
          int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
          if (hi < 0 || lo < 0) return std::nullopt;
          // For "%2F" hi is 2 and lo is 15, giving 2 * 16 + 15 = 47, a slash. The loop's own step
          // moves past the percent sign, so only the two digits are skipped here.
          out += char(hi * 16 + lo);
          i += 2;
        } else {
          out += s[i];
        }
      }
      return out;
    };
    auto key = decode(pair.substr(0, eq));
    // Names are compared after decoding, so "new%5Fpassword" is found as new_password. A malformed
    // pair is passed over and a later one of the same name can still answer.
    if (!key || *key != name) continue;
    // A name without "=" has an empty value, which differs from an absent name: "label" gives "",
    // while "other=1" gives nothing.
    auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

// The client address without its port; an IPv6 address stands for its /64
// network, since one host usually holds the whole of it.
std::string clientAddress(const http::Request& req) {
  std::string_view a = req.remoteAddr;
  std::string host(a);
  // A bracketed host is cut at the closing bracket. Otherwise a port is removed only if the text
  // has exactly one colon, as in "host:8080"; with several colons it is a bare IPv6 address and
  // stays whole.
  if (a.starts_with('[')) {
    auto end = a.find(']');
    if (end != std::string_view::npos) host = std::string(a.substr(1, end - 1));
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos && a.find(':') == colon) {
    host = std::string(a.substr(0, colon));
  }
  unsigned char v6[16];
  if (host.find(':') != std::string::npos && inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    // Bytes 8 to 15 are the host half of the address. Zeroing them gives the hosts of one /64 the
    // same limiter key, so changing the lower half doesn't start a new count.
    std::fill(v6 + 8, v6 + 16, 0);
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, v6, text, sizeof text)) return std::string(text) + "/64";
  }
  return host;
}

void logWith(log::Level level, std::string_view msg, const Error& err, std::string_view id) {
  log::Log(level, msg, {{"error", err}, {"profileID", id}});
}

}  // namespace

// Looks for a field in the form body first and in the query after that, so a body value wins over
// a query value of the same name. The result is empty both for a missing field and for an empty
// one; callers can't tell them apart.
std::string formValue(const http::Request& req, std::string_view name) {
  std::string type = req.headers.get("Content-Type");
  // Only this copy is lowered and cut at the semicolon. parseMultipart gets the full header, whose
  // boundary parameter is case-sensitive.
  std::string lowerType = type.substr(0, type.find(';'));
  std::transform(lowerType.begin(), lowerType.end(), lowerType.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!lowerType.empty() && (lowerType.back() == ' ' || lowerType.back() == '\t')) lowerType.pop_back();
  if (lowerType == "application/x-www-form-urlencoded") {
    if (auto v = urlValue(req.body, name)) return *v;
  } else if (lowerType == "multipart/form-data") {
    // A malformed body counts as none.
    if (auto parts = http::parseMultipart(type, req.body)) {
      // A file part is skipped even if its name fits, so an uploaded file can't stand in for a
      // text field.
      for (const auto& part : *parts)
        if (part.name == name && !part.filename) return part.value;
    }
  }
  return urlValue(req.rawQuery, name).value_or("");
}

// ---- sign-in routes ----

bool SignInRoutes::demoRefused(http::ResponseWriter& w) const {
  if (!demo_) return false;
  plainError(w, 403, "disabled in public demo mode");
  return true;
}

// Returns true once it has sent the 403, so the caller must return at once. A request without an
// acting profile is refused as well.
bool SignInRoutes::actingRefused(const http::Request& req, http::ResponseWriter& w, std::string_view id) {
  const Profile* p = ProfileFromCtx(req);
  if (p && p->ID == id) return false;
  plainError(w, 403, "forbidden");
  return true;
}

// Open to callers without a session, so there is no actingRefused here; the two limiters stand in
// front of the password check instead. The order matters: limits first, then the password, then
// the session, and the profile cookie only once the session exists.
void SignInRoutes::Login(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  // The key of one address and profile: the address has no '|', and the
  // profile id follows it whole.
  const std::string addressKey = clientAddress(req), pairKey = addressKey + "|" + std::string(id);
  std::chrono::seconds waitPair{0}, waitAddress{0};
  // Both limiters are asked before either answer is used, so that both waits are filled in. With
  // waits of 30 and 120 seconds, Retry-After is 120.
  bool pairOK = auth_->addressProfileLimiter().allowed(pairKey, &waitPair);
  bool addressOK = auth_->addressLimiter().allowed(addressKey, &waitAddress);
  if (!pairOK || !addressOK) {
    w.header().set("Retry-After", std::to_string(std::max(waitPair, waitAddress).count()));
    plainError(w, 429, "Too many failed sign-in attempts, please try again later");
    return;
  }
  auto match = auth_->VerifyPassword(id, formValue(req, "password"));
  // A check that could not be carried out is not a wrong password: it answers 500 and adds nothing
  // to the failure counts.
  if (!match) {
    logWith(log::Level::Error, "verify password", match.error(), id);
    answerInternalError(w);
    return;
  }
  if (!*match) {
    auth_->addressProfileLimiter().recordFailure(pairKey);
    auth_->addressLimiter().recordFailure(addressKey);
    seeOther(w, "/settings?tab=account&login_error=1");
    return;
  }
  // Only the count for this address and profile starts over. The address's own count stays, or
  // signing in to one profile would wipe out failures against others.
  auth_->addressProfileLimiter().reset(pairKey);
  if (auto r = auth_->IssueSession(w, id, http::cameOverTLS(req)); !r) {
    logWith(log::Level::Error, "issue session", r.error(), id);
    answerInternalError(w);
    return;
  }
  setProfileCookie(req, w, id);
  seeOther(w, "/");
}

// The sessions ended are those of the profile in the session cookie; id from the path only labels
// the log entry. The cookie is cleared even if ending the sessions fails.
void SignInRoutes::Logout(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  // A valid session ends every session of its profile, on every device;
  // without one there is only the cookie to clear.
  if (auto ended = auth_->EndSessions(req); !ended) logWith(log::Level::Error, "end sessions", ended.error(), id);
  LocalAuth::ClearSession(w, http::cameOverTLS(req));
  seeOther(w, "/");
}

// The checks run from cheap to costly, and nothing is changed until they have passed: demo mode,
// acting profile, session for a protected profile, then the current password if there is one. An
// unprotected profile needs neither of the last two.
void SignInRoutes::SetPassword(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  if (demoRefused(w) || actingRefused(req, w, id)) return;
  auto profile = auth_->getProfile(id);
  if (!profile) {
    logWith(log::Level::Error, "read profile", profile.error(), id);
    answerInternalError(w);
    return;
  }
  // A profile guarded by passkeys alone sets its first password with the
  // session it signed in with; a password once set is asked for.
  if (profile->Protected && !auth_->validSessionFor(req, id)) {
    plainError(w, 403, "forbidden");
    return;
  }
  if (profile->HasPassword) {
    auto match = auth_->VerifyPassword(id, formValue(req, "current_password"));
    if (!match) {
      logWith(log::Level::Error, "verify current password", match.error(), id);
      answerInternalError(w);
      return;
    }
    if (!*match) {
      seeOther(w, "/settings?tab=account&password_error=current");
      return;
    }
  }
  if (!auth_->SetPassword(id, formValue(req, "new_password"))) {
    seeOther(w, "/settings?tab=account&password_error=short");
    return;
  }
  // The new password has ended the session this browser came with, so it gets another. The
  // password is already stored by now, so a failure here is only logged and the redirect still
  // reports success.
  if (auto r = auth_->IssueSession(w, id, http::cameOverTLS(req)); !r)
    logWith(log::Level::Error, "issue session after password set", r.error(), id);
  seeOther(w, "/settings?tab=account");
}

void SignInRoutes::ClearPassword(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  if (actingRefused(req, w, id)) return;
  // The current password is asked for even with a valid session, so an unattended signed-in
  // browser isn't enough to remove it.
  auto match = auth_->VerifyPassword(id, formValue(req, "current_password"));
  if (!match) {
    logWith(log::Level::Error, "verify current password", match.error(), id);
    answerInternalError(w);
    return;
  }
  if (!*match) {
    seeOther(w, "/settings?tab=account&password_error=current");
    return;
  }
  if (auto r = auth_->ClearPassword(id); !r) {
    logWith(log::Level::Error, "clear password", r.error(), id);
    answerInternalError(w);
    return;
  }
  // The change ends earlier sessions; this browser keeps its own, so a
  // profile still protected by passkeys stays usable here.
  if (auto r = auth_->IssueSession(w, id, http::cameOverTLS(req)); !r)
    logWith(log::Level::Error, "issue session after password clear", r.error(), id);
  seeOther(w, "/settings?tab=account");
}

void SignInRoutes::PasskeyRegisterBegin(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  if (demoRefused(w) || actingRefused(req, w, id)) return;
  auto options = auth_->BeginPasskeyRegistration(id, req);
  // The IP address case is tested before the general one, because it depends on how the client
  // reached the server and would otherwise be logged and answered as an internal error.
  if (!options && options.error().is(webauthn::kIPHost)) return refuseIPHost(req, w);
  if (!options) {
    logWith(log::Level::Error, "begin passkey registration", options.error(), id);
    answerInternalError(w);
    return;
  }
  writeJSON(w, 200, *options);
}

void SignInRoutes::PasskeyRegisterFinish(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  if (demoRefused(w) || actingRefused(req, w, id)) return;
  // The label comes from the query alone; the request itself goes on to FinishPasskeyRegistration
  // whole.
  std::string label = urlValue(req.rawQuery, "label").value_or("");
  if (auto r = auth_->FinishPasskeyRegistration(id, label, req); !r) {
    logWith(log::Level::Warn, "finish passkey registration", r.error(), id);
    plainError(w, 400, "Passkey registration failed");
    return;
  }
  // A session is tied to the passkeys its profile had when it was issued, so the one in use ended
  // with the registration. The passkey is stored already; failing to issue a session is logged and
  // the answer stays 204.
  if (auto r = auth_->IssueSession(w, id, http::cameOverTLS(req)); !r) {
    logWith(log::Level::Error, "issue session after passkey registration", r.error(), id);
  }
  w.writeHeader(204);
}

// Needs no acting profile or session, since the caller is only about to sign in. A failure other
// than the IP address case gets one fixed text, and the reason goes to the log.
void SignInRoutes::PasskeyLoginBegin(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  auto options = auth_->BeginPasskeyLogin(id, req);
  if (!options && options.error().is(webauthn::kIPHost)) return refuseIPHost(req, w);
  if (!options) {
    logWith(log::Level::Warn, "begin passkey login", options.error(), id);
    plainError(w, 400, "No passkeys registered");
    return;
  }
  writeJSON(w, 200, *options);
}

void SignInRoutes::PasskeyLoginFinish(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  auto ok = auth_->FinishPasskeyLogin(id, req);
  // An error and a refusal give the client the same 401; only the log tells them apart. ok is
  // tested before it is dereferenced.
  if (!ok || !*ok) {
    logWith(log::Level::Warn, "finish passkey login", ok ? Error("passkey login refused") : ok.error(), id);
    plainError(w, 401, "Passkey login failed");
    return;
  }
  // Unlike after a registration, a failure here is answered with 500: without a session the
  // sign-in has had no effect.
  if (auto r = auth_->IssueSession(w, id, http::cameOverTLS(req)); !r) {
    logWith(log::Level::Error, "issue session after passkey login", r.error(), id);
    answerInternalError(w);
    return;
  }
  setProfileCookie(req, w, id);
  w.writeHeader(204);
}

void SignInRoutes::ListPasskeys(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  if (actingRefused(req, w, id)) return;
  auto list = auth_->ListPasskeys(id, req);
  if (!list) {
    logWith(log::Level::Error, "list passkeys", list.error(), id);
    answerInternalError(w);
    return;
  }
  writeJSON(w, 200, passkeysJSON(*list));
}

void SignInRoutes::DeletePasskey(http::Request& req, http::ResponseWriter& w, std::string_view id,
                                 std::string_view passkeyID) {
  // Only the acting profile is compared here. Both ids are then passed to DeletePasskey, so the
  // passkey is named together with the profile it is to be removed from.
  if (actingRefused(req, w, id)) return;
  if (auto r = auth_->DeletePasskey(id, passkeyID); !r) {
    plainError(w, 400, r.error().message);
    return;
  }
  // As with a cleared password: other sessions end, this browser's stays.
  if (auto r = auth_->IssueSession(w, id, http::cameOverTLS(req)); !r)
    logWith(log::Level::Error, "issue session after passkey deletion", r.error(), id);
  w.writeHeader(204);
}

// ---- profile routes ----

namespace {
// The member "name" of a JSON object body; nothing when unreadable.
std::optional<std::string> jsonName(const std::string& body) {
  auto j = readJSON(body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("name");
  // A name of another type counts as missing: {"name": 5} gives nothing, and Create and Rename
  // answer 400. An empty string does come back, so they test for that too.
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

// Lets a request change a profile that is unprotected or whose valid session it carries; the
// profile need not be the acting one. If the protection can't be read, the profile is treated as
// protected and the session decides.
bool ProfileRoutes::mayActFor(const http::Request& req, std::string_view id) {
  auto prot = auth_->IsProtected(id);
  if (prot && !*prot) return true;
  return auth_->validSessionFor(req, id);
}

void ProfileRoutes::List(http::Request&, http::ResponseWriter& w) {
  auto list = auth_->ListProfiles();
  if (!list) {
    log::Error("list profiles", {{"error", list.error()}});
    answerInternalError(w);
    return;
  }
  writeJSON(w, 200, profilesJSON(*list));
}

void ProfileRoutes::Create(http::Request& req, http::ResponseWriter& w) {
  auto name = jsonName(req.body);
  if (!name || name->empty()) {
    plainError(w, 400, "name required");
    return;
  }
  auto p = auth_->CreateProfile(*name);
  if (!p) {
    plainError(w, 400, p.error().message);
    return;
  }
  writeJSON(w, 201, profileJSON(*p));
}

// Issues no session and doesn't look at whether the profile is protected; it only changes which
// profile the next requests ask for.
void ProfileRoutes::Switch(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  setProfileCookie(req, w, id);
  seeOther(w, "/");
}

void ProfileRoutes::Rename(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  // Comes before the body is read, so a caller without the right to rename gets 403 whatever the
  // body holds.
  if (!mayActFor(req, id)) {
    plainError(w, 403, "Forbidden");
    return;
  }
  auto name = jsonName(req.body);
  if (!name || name->empty()) {
    plainError(w, 400, "name required");
    return;
  }
  if (auto r = auth_->RenameProfile(id, *name); !r) {
    plainError(w, 400, r.error().message);
    return;
  }
  w.writeHeader(204);
}

void ProfileRoutes::Delete(http::Request& req, http::ResponseWriter& w, std::string_view id) {
  if (!mayActFor(req, id)) {
    plainError(w, 403, "Forbidden");
    return;
  }
  if (auto r = auth_->DeleteProfile(id); !r) {
    plainError(w, 400, r.error().message);
    return;
  }
  w.writeHeader(204);
}

// ---- the route table ----

void RegisterRoutes(http::Router& api, std::shared_ptr<LocalAuth> auth, RouteOptions opts) {
  // The handlers below capture these shared pointers by value, which keeps both objects alive as
  // long as the router holds the handlers.
  auto signIn = std::make_shared<SignInRoutes>(auth, opts.demoMode);
  auto profiles = std::make_shared<ProfileRoutes>(auth);
  auto r = std::make_shared<http::Router>();
  if (opts.notFound) r->notFound(opts.notFound);

  using Member = void (SignInRoutes::*)(http::Request&, http::ResponseWriter&, std::string_view);
  // Turns a member function into a route handler: a POST to /p1/login calls signIn->Login(req, w,
  // "p1"). The id is handed over as a view, so a handler must not keep it after it returns.
  auto withID = [signIn](Member m) {
    return [signIn, m](http::Request& req, http::ResponseWriter& w) { ((*signIn).*m)(req, w, req.param("id")); };
  };
  r->post("/{id}/login", withID(&SignInRoutes::Login));
  r->post("/{id}/logout", withID(&SignInRoutes::Logout));
  r->post("/{id}/password", withID(&SignInRoutes::SetPassword));
  r->post("/{id}/password/clear", withID(&SignInRoutes::ClearPassword));
  r->post("/{id}/passkey/register/begin", withID(&SignInRoutes::PasskeyRegisterBegin));
  r->post("/{id}/passkey/register/finish", withID(&SignInRoutes::PasskeyRegisterFinish));
  r->post("/{id}/passkey/login/begin", withID(&SignInRoutes::PasskeyLoginBegin));
  r->post("/{id}/passkey/login/finish", withID(&SignInRoutes::PasskeyLoginFinish));
  r->get("/{id}/passkeys", withID(&SignInRoutes::ListPasskeys));
  // Written out because withID passes on a single path parameter and this route has two.
  r->del("/{id}/passkeys/{passkeyID}", [signIn](http::Request& req, http::ResponseWriter& w) {
    signIn->DeletePasskey(req, w, req.param("id"), req.param("passkeyID"));
  });

  r->get("/", [profiles](http::Request& req, http::ResponseWriter& w) { profiles->List(req, w); });
  r->post("/", [profiles](http::Request& req, http::ResponseWriter& w) { profiles->Create(req, w); });
  r->post("/{id}/switch",
          [profiles](http::Request& req, http::ResponseWriter& w) { profiles->Switch(req, w, req.param("id")); });
  r->patch("/{id}", [profiles](http::Request& req, http::ResponseWriter& w) { profiles->Rename(req, w, req.param("id")); });
  r->del("/{id}", [profiles](http::Request& req, http::ResponseWriter& w) { profiles->Delete(req, w, req.param("id")); });

  // Comes last because it moves r away; a route added after this line would go through an empty
  // pointer.
  api.mount("/profiles", std::move(r));
}

}  // namespace movantra::auth
