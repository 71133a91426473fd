#pragma once
// What a hosting deployment puts into each request for the settings page:
// the assistant connection info (the assistants tab is listed only with it)
// and the public identity of the profile's account (the identity panel on
// the account tab). Nothing in the local program sets either.
//
//   assistants::SetInfo(req, {.EndpointURL = "https://…/mcp", .List = lister});
//   SetIdentity(req, {.Name = "anna", .VanityScheme = "https", .VanitySuffix = ".example.ch"});
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"
#include "model/civil.hpp"

namespace movantra::features::settingspage {

namespace assistants {

// A known assistant program with the command that registers the endpoint.
struct Client {
  std::string Name;
  std::string Command;
};

// One grant held by an assistant.
struct Connection {
  std::string ID;  // part of the revoke route
  std::string ClientName;
  std::string ClientID;
  bool Write = false;  // may record, not only read
  model::Time Since{};
  model::Time Until{};  // lapses then unless used again
};

// The current grants, and the error of a listing that failed (with whatever
// list came back beside it).
struct Listing {
  std::vector<Connection> connections;
  std::optional<Error> error;
};

struct Info {
  std::string EndpointURL;
  std::vector<Client> Clients;
  bool JustRevoked = false;
  // Empty: the deployment offers no assistant access.
  std::function<Listing(const http::Request&)> List;
};

void SetInfo(http::Request& req, Info info);
// The info of the request when it carries a lister, else null.
const Info* InfoFromCtx(const http::Request& req);

}  // namespace assistants

// The public addresses of the account a profile belongs to.
struct Identity {
  std::string Name;       // empty while none is claimed
  std::string Subdomain;  // empty while none is claimed
  std::string VanityScheme;
  std::string VanitySuffix;  // what follows the label in a vanity host name
};

void SetIdentity(http::Request& req, Identity id);
const Identity* IdentityFromCtx(const http::Request& req);

}  // namespace movantra::features::settingspage
