#pragma once
// The public JSON API under "/public" and the public MCP server at "/mcp".
#include <string>

#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::publicapi {

// The start-up of the public API, once the reference databases are open:
// builds the tax board of "/top?by=tax" on a task of its own.
void StartPublicAPI();

// The API's router: HEAD served as GET, the read limiter (240 a minute per
// client address, 3000 a minute for all holders of the first-party key,
// Services::publicAPIKey, together) and "Access-Control-Allow-Origin: *"
// with OPTIONS answered 204; "/mcp" behind 60 a minute per client address.
void RegisterPublicAPI(ledger::Registry& r, const ledger::Services& s);

// The API router's middleware alone, in its order; "" switches first-party
// access off.
void UsePublicAPIMiddleware(ledger::Registry& r, std::string firstPartyKey);

}  // namespace movantra::features::publicapi
