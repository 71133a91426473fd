// A server for the browser test of the settings cards: the assembled
// program on a fresh database in a temporary folder, with every request
// carrying a public identity (name "anna", no subdomain) and an assistant
// connection info, as a hosting deployment would supply them. Profile
// "acct" belongs to an account, so its account tab shows the identity panel.
// POST "/api/factory-reset" and "/api/data-export" are answered by stand-ins
// here (200 and 204, nothing done), so a test may press the buttons, and
// POST "/_test/tick" publishes the hourly "tick" at once. It
// binds 127.0.0.1 on a free port, prints "listening <port>" and serves until
// it is killed.

#include "features/settingspage/pages/hosted.hpp"
#include "model/event.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;

int cardsServer(int, char**) {
  using namespace std::chrono;
  return e2e::runAssembled(
      {.name = "cards",
       .seed = [](db::Pool& w) {
         return e2e::execAll(w, {"INSERT INTO accounts (id, email) VALUES ('a1', 'anna@example.ch')",
                                 "INSERT INTO profiles (id, name, account_id) VALUES ('acct', 'Anna', 'a1')"});
       },
       .wrap = [](const app::App& app, http::Handler inner) -> http::Handler {
         return [inner, bus = app.bus](http::Request& req, http::ResponseWriter& w) {
           if (req.method == "POST" && req.path == "/_test/tick") {
             model::Event ev;
             ev.Type = "tick";
             bus->Publish(ev);
             w.writeHeader(204);
             return;
           }
           if (req.method == "POST" && req.path == "/api/factory-reset") return http::plainText(w, 200, "reset");
           if (req.method == "POST" && req.path == "/api/data-export") {
             w.writeHeader(204);
             return;
           }
           features::settingspage::SetIdentity(
               req, {.Name = "anna", .Subdomain = "", .VanityScheme = "https", .VanitySuffix = ".garage.example"});
           features::settingspage::assistants::SetInfo(
               req, {.EndpointURL = "https://garage.example/mcp",
                     .Clients = {{"Desk", "desk mcp add https://garage.example/mcp"}},
                     .JustRevoked = false,
                     .List = [](const http::Request&) {
                       return features::settingspage::assistants::Listing{
                           {{"g1", "Desk", "desk-1", true, sys_days{2026y / 3 / 4}, sys_days{2026y / 6 / 30}}},
                           std::nullopt};
                     }});
           inner(req, w);
         };
       }});
}
