#pragma once
// HTTP handlers of local sign-in and of the profile list, and the route
// table that mounts them below "/api/profiles". All of them run behind the
// profile middleware.
//
//   auth::RegisterRoutes(*routes.api, localAuth, {.demoMode = cfg.DemoMode,
//                                                 .notFound = routes.notFoundPage});
#include <memory>
#include <string_view>

#include "auth/local_auth.hpp"
#include "http/http.hpp"

namespace movantra::http {
class Router;
}

namespace movantra::auth {

// The value of a form field: from a URL-encoded or multipart/form-data body
// (file parts aside), else from the query.
std::string formValue(const http::Request& req, std::string_view name);

class SignInRoutes {
 public:
  SignInRoutes(std::shared_ptr<LocalAuth> auth, bool demoMode) : auth_(std::move(auth)), demo_(demoMode) {}

  // POST /api/profiles/{id}/login
  void Login(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // POST /api/profiles/{id}/logout
  void Logout(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // POST /api/profiles/{id}/password
  void SetPassword(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // POST /api/profiles/{id}/password/clear
  void ClearPassword(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // POST /api/profiles/{id}/passkey/register/begin and .../finish
  void PasskeyRegisterBegin(http::Request& req, http::ResponseWriter& w, std::string_view id);
  void PasskeyRegisterFinish(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // POST /api/profiles/{id}/passkey/login/begin and .../finish
  void PasskeyLoginBegin(http::Request& req, http::ResponseWriter& w, std::string_view id);
  void PasskeyLoginFinish(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // GET /api/profiles/{id}/passkeys
  void ListPasskeys(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // DELETE /api/profiles/{id}/passkeys/{passkeyID}
  void DeletePasskey(http::Request& req, http::ResponseWriter& w, std::string_view id, std::string_view passkeyID);

 private:
  bool demoRefused(http::ResponseWriter& w) const;
  static bool actingRefused(const http::Request& req, http::ResponseWriter& w, std::string_view id);
  std::shared_ptr<LocalAuth> auth_;
  bool demo_;
};

// The profile routes mounted at "/api/profiles".
class ProfileRoutes {
 public:
  explicit ProfileRoutes(std::shared_ptr<LocalAuth> auth) : auth_(std::move(auth)) {}
  // GET /
  void List(http::Request& req, http::ResponseWriter& w);
  // POST /
  void Create(http::Request& req, http::ResponseWriter& w);
  // POST /{id}/switch
  void Switch(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // PATCH /{id}
  void Rename(http::Request& req, http::ResponseWriter& w, std::string_view id);
  // DELETE /{id}
  void Delete(http::Request& req, http::ResponseWriter& w, std::string_view id);

 private:
  // A protected profile is changed only with a valid session for it.
  bool mayActFor(const http::Request& req, std::string_view id);
  std::shared_ptr<LocalAuth> auth_;
};

struct RouteOptions {
  bool demoMode = false;  // refuses new passwords and passkeys
  // Answers paths below "/api/profiles" that no route matches; empty: the
  // plain "404 page not found".
  http::Handler notFound;
};

// Mounts at "/profiles" of api (the router mounted at "/api" inside the
// application group, behind the profile middleware) the sign-in, password
// and passkey routes of each profile and the profile list:
//   GET, POST /api/profiles; POST /api/profiles/{id}/switch;
//   PATCH, DELETE /api/profiles/{id};
//   POST /api/profiles/{id}/login, /logout, /password, /password/clear,
//        /passkey/register/begin, /passkey/register/finish,
//        /passkey/login/begin, /passkey/login/finish;
//   GET /api/profiles/{id}/passkeys; DELETE /api/profiles/{id}/passkeys/{passkeyID}.
void RegisterRoutes(http::Router& api, std::shared_ptr<LocalAuth> auth, RouteOptions opts = {});

}  // namespace movantra::auth
