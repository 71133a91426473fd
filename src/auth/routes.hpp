#pragma once
// HTTP handlers of local sign-in and of the profile list. They are plain
// functions; the router hands in the path parameters {id} and {passkeyID}.
// All of them run behind the profile middleware.
#include <memory>
#include <string_view>

#include "auth/local_auth.hpp"
#include "http/http.hpp"

namespace movantra::auth {

// The value of a form field: from a URL-encoded body, else from the query.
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

}  // namespace movantra::auth
