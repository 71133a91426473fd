// A server for the accessibility test: the assembled program on the demo
// seed in a temporary folder, with one sale listing of the default
// profile's 530d ("/verkauf/530d-for-sale-token-1"). POST /test/lock gives
// every profile a password, so that the next page asked for is the sign-in
// page. It binds 127.0.0.1 on a free port, prints "listening <port>" and
// serves until it is killed.

#include <memory>
#include <utility>

#include "db/db.hpp"
#include "e2e/assembled.hpp"
#include "features/insight/register.hpp"
#include "seed/seed.hpp"

using namespace movantra;

int accessServer(int, char**) {
  // The program's writer, which the seed step is handed and which lives as
  // long as the server.
  auto writer = std::make_shared<db::Pool*>(nullptr);
  e2e::ModeConfig mode{.name = "access"};
  mode.seed = [writer](db::Pool& w) -> Result<void> {
    *writer = &w;
    if (auto r = seed::Seed(w, true, {.fingerprint = features::insight::SeedNarrativeFingerprint}); !r) return r;
    return e2e::execAll(
        w, {"INSERT INTO car_listings (id, car_id, status, price_mode, price_amount, disclosure, contact_mode, "
            "public_token) VALUES ('L1', '530d', 'active', 'fixed', 24500, '{\"photos\":true,\"specs\":true,"
            "\"location\":true,\"service_history\":\"full\",\"swiss_markers\":true,\"condition_tags\":true,"
            "\"location_text\":\"Bern\",\"tags\":[\"top gepflegt\"],\"contact_value\":\"+41 79 000 00 00\"}', "
            "'phone', '530d-for-sale-token-1')"});
  };
  mode.wrap = [writer](const app::App&, http::Handler program) -> http::Handler {
    return [writer, program = std::move(program)](http::Request& req, http::ResponseWriter& w) {
      if (req.method == "POST" && req.path == "/test/lock" && *writer) {
        auto r = (*writer)->exec("UPDATE profiles SET password_hash = 'x'");
        w.writeHeader(r ? 204 : 500);
        return;
      }
      program(req, w);
    };
  };
  return e2e::runAssembled(mode);
}
