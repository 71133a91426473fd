#pragma once
// Local sign-in: profiles, passwords, the session cookie and passkeys, and
// the middleware that chooses the acting profile of each request.
//
//   auto auth = auth::NewLocalAuth(writer, secret, {.hosts = {cfg.PublicBaseURL}});
//   (*auth)->UseReader(reader);
//   group.use((*auth)->Middleware());
//   ... auth::ProfileIDFromCtx(req) ...
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/limiter.hpp"
#include "http/routematcher.hpp"
#include "auth/password.hpp"
#include "auth/session.hpp"
#include "auth/webauthn.hpp"
#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::auth {

using Time = std::chrono::sys_time<std::chrono::microseconds>;

struct Profile {
  std::string ID;
  std::string Name;
  std::optional<std::string> Email;
  std::optional<std::string> ExternalID;
  bool IsDefault = false;
  Time CreatedAt{};
  std::optional<std::string> AccountID;
  bool Protected = false;
  bool HasPassword = false;
  bool HasPasskey = false;
};

struct PasskeySummary {
  std::string ID;
  std::string Name;
  Time CreatedAt{};
  std::optional<Time> LastUsedAt;
};

// JSON forms: times as RFC 3339 text, absent optional fields left out.
std::string profileJSON(const Profile& p);
std::string profilesJSON(const std::vector<Profile>& list);
// An empty list is the JSON literal null.
std::string passkeysJSON(const std::vector<PasskeySummary>& list);
// "2026-01-02T03:04:05.5Z"
std::string formatRFC3339(Time t);
// Reads SQLite's date-time text ("YYYY-MM-DD HH:MM:SS[.fff]", a "T" in
// place of the blank and a trailing "Z" or offset accepted).
std::optional<Time> parseDBTime(std::string_view text);

// The view of local sign-in that routers receive.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual Result<Profile> CreateProfile(std::string_view name) = 0;
  virtual Result<Profile> CurrentProfile(const http::Request& req) = 0;
  virtual Result<void> DeleteProfile(std::string_view id) = 0;
  virtual Result<std::vector<Profile>> ListProfiles() = 0;
  virtual http::Middleware Middleware() = 0;
  virtual Result<void> RenameProfile(std::string_view id, std::string_view name) = 0;
};

// Writes the page that asks for a sign-in when every profile is locked.
using LoginRequiredRenderer =
    std::function<void(http::Request&, http::ResponseWriter&, const Profile& profile, bool hasPasskey)>;

struct LocalAuthOptions {
  webauthn::HostPolicy hosts;        // who may act as passkey relying party
  int bcryptCost = kBcryptCost;      // tests lower it
  LoginRequiredRenderer loginRequired;  // empty: the sign-in page (auth/pages.hpp)
  std::function<std::chrono::system_clock::time_point()> clock;  // empty: the system clock
};

class LocalAuth final : public Auth {
 public:
  // Where the session secret (standard Base64 of the key) comes from.
  using SecretSource = std::function<Result<std::string>()>;

  LocalAuth(std::shared_ptr<db::Pool> writer, SessionCodec codec, LocalAuthOptions opts);
  // The secret is asked for when a session is first issued or read, not
  // here: opening it starts the crypto library, which most starts (and
  // every request without a session) never need. A failure is returned to
  // that request and asked again by the next.
  LocalAuth(std::shared_ptr<db::Pool> writer, SecretSource secret, LocalAuthOptions opts);

  // Stores the read-only pool the middleware reads through.
  void UseReader(std::shared_ptr<db::Pool> reader);
  // The pages anyone may read without signing in (the public garage,
  // listing and preview pages): whose data they show follows from the path,
  // never from the acting profile. Set before serving.
  void ExemptPublicPages(http::PatternSet pages);

  // Profiles.
  Result<std::vector<Profile>> ListProfiles() override;
  Result<Profile> CreateProfile(std::string_view name) override;
  Result<void> RenameProfile(std::string_view id, std::string_view name) override;
  Result<void> DeleteProfile(std::string_view id) override;
  Result<Profile> CurrentProfile(const http::Request& req) override;
  http::Middleware Middleware() override;
  Result<Profile> getProfile(std::string_view id);
  Result<Profile> defaultProfile();

  // Passwords.
  Result<void> SetPassword(std::string_view profileID, std::string_view password);
  Result<void> ClearPassword(std::string_view profileID);
  Result<bool> VerifyPassword(std::string_view profileID, std::string_view password);
  Result<bool> IsProtected(std::string_view profileID);
  Result<std::optional<Profile>> firstUnprotectedProfile();

  // The session cookie. A session names its profile and that profile's
  // password and passkeys at the time of issue; changing them ends it.
  // The cookie carries Secure when secure (http::cameOverTLS).
  Result<void> IssueSession(http::ResponseWriter& w, std::string_view profileID, bool secure = false);
  static void ClearSession(http::ResponseWriter& w, bool secure = false);
  bool validSessionFor(const http::Request& req, std::string_view profileID);
  // The profile of the request's valid session cookie, if any.
  std::optional<std::string> sessionProfile(const http::Request& req);
  // Ends every session of the profile of the request's valid session (its
  // sign-out count goes up by one); false, changing nothing, without one.
  Result<bool> EndSessions(const http::Request& req);

  // Passkeys.
  Result<std::string> BeginPasskeyRegistration(std::string_view profileID, const http::Request& req);
  Result<void> FinishPasskeyRegistration(std::string_view profileID, std::string_view label, const http::Request& req);
  Result<std::string> BeginPasskeyLogin(std::string_view profileID, const http::Request& req);
  Result<bool> FinishPasskeyLogin(std::string_view profileID, const http::Request& req);
  Result<std::vector<PasskeySummary>> ListPasskeys(std::string_view profileID, const http::Request& req);
  Result<void> DeletePasskey(std::string_view profileID, std::string_view passkeyID);
  Result<bool> hasPasskeys(std::string_view profileID);

  // Failed password sign-ins, per client address and profile, and per
  // client address. Never per profile alone: the sign-in needs no session,
  // so anyone could hold a profile's owner out.
  FailureLimiter& addressProfileLimiter() { return addressProfileLimiter_; }
  FailureLimiter& addressLimiter() { return addressLimiter_; }
  int bcryptCost() const { return opts_.bcryptCost; }

 private:
  db::Conn& readConn();
  std::chrono::system_clock::time_point now() const;
  Result<std::string> epochOf(db::Conn& c, std::string_view profileID);
  // The session codec, made from the secret on first use (once).
  Result<const SessionCodec*> sessionCodec();
  Result<webauthn::User> webAuthnUser(const std::string& rpID, const Profile& p);

  std::shared_ptr<db::Pool> db_;
  SecretSource secret_;
  std::mutex codecMu_;
  std::optional<SessionCodec> codec_;                // set once, under codecMu_
  std::atomic<const SessionCodec*> codecReady_{};  // &*codec_ once set
  webauthn::CeremonyStore ceremonies_;
  std::shared_ptr<db::Pool> reader_;
  LocalAuthOptions opts_;
  std::shared_ptr<const http::PatternSet> publicPages_;
  FailureLimiter addressProfileLimiter_;
  FailureLimiter addressLimiter_;
  std::once_flag dummyOnce_;
  std::string dummyHash_;  // checked against for a sign-in to an unknown profile
};

// Builds local sign-in on the writer with the session secret (standard
// Base64 of the key). Failure: "new local auth: ...".
Result<std::shared_ptr<LocalAuth>> NewLocalAuth(std::shared_ptr<db::Pool> writer, std::string_view sessionSecret,
                                                LocalAuthOptions opts = {});
// The same with the secret read when first needed (LocalAuth's SecretSource).
std::shared_ptr<LocalAuth> NewLocalAuth(std::shared_ptr<db::Pool> writer, LocalAuth::SecretSource secret,
                                        LocalAuthOptions opts = {});

// The program's sign-in on writer: NewLocalAuth with the stored session
// secret, read (made on the first start) and opened when a session is first
// issued or read; passkeys for loopback and publicBaseURL's host.
Result<std::shared_ptr<LocalAuth>> OpenLocalAuth(std::shared_ptr<db::Pool> writer, const std::string& publicBaseURL);

// The acting profile the middleware placed in the request.
const Profile* ProfileFromCtx(const http::Request& req);
// Its id, or empty when the request holds none (callers then use "default").
std::string ProfileIDFromCtx(const http::Request& req);
// Its name, or empty when the request holds none.
std::string ProfileNameFromCtx(const http::Request& req);
void setProfileInCtx(http::Request& req, Profile p);

struct Impersonation {
  std::string AdminEmail;
  std::string TargetEmail;
  bool present = false;
};
// Nothing in this program stores one, so the answer is always "none".
Impersonation ImpersonationFromCtx(const http::Request& req);

}  // namespace movantra::auth
