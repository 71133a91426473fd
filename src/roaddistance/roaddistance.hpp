#pragma once
// Driving distance along a list of points from a road-distance service that
// speaks the OSRM route API (version 1, profile "driving").
//
//   auto p = roaddistance::New(baseURL, key);       // empty base URL: switched off
//   if (p.Enabled()) auto km = p.RouteDistanceKm(ctx, track);
//
// Every request has a limit of 6 s in all, follows no redirect, speaks only
// http and https and reads at most 1 MiB of the answer. The key travels only
// in the Authorization header; nothing is logged here. A provider of a
// profile other than the installation's owner reaches public addresses only.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "model/records.hpp"

namespace movantra::roaddistance {

// The client settings of every request.
struct HTTPClient {
  long timeoutMs = 6000;
  size_t maxBody = 1 << 20;
};

struct Provider {
  std::string BaseURL;  // trimmed; empty: not configured
  std::string APIKey;   // trimmed; may be empty
  HTTPClient Client;
  // Each address the name resolves to is checked when the connection is
  // opened (isPublicAddress), and proxies from the environment are not used.
  bool PublicOnly = false;

  bool Enabled() const { return !BaseURL.empty(); }
  // The first route's length in km. Errors: "routing: provider not
  // configured", "routing: need at least two points, got N", "routing:
  // invalid base URL ...", "routing: request: ...", "routing: status N",
  // "routing: decode: ...", "routing: no route (code ...)", "routing:
  // address not allowed".
  Result<double> RouteDistanceKm(const Context& ctx, const std::vector<model::LatLng>& points) const;
};

Provider New(std::string_view baseURL, std::string_view key);

// Whether an address may be reached by a provider with PublicOnly: not
// loopback, private, link-local, shared (100.64/10), unspecified, broadcast
// or multicast, nor the IPv4-mapped form of one. sa is a sockaddr_in or
// sockaddr_in6; anything else is refused.
bool isPublicAddress(const sockaddr* sa);

}  // namespace movantra::roaddistance
