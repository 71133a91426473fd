// Dialog openers: a button posts to a small route, the route publishes a
// "ui." event for the tab that sent the request and answers 204; the tab's
// stream renders the dialog. The stream's loaders check the tab profile's
// role before they render a row.
#include "live/live.hpp"
#include "web/signals.hpp"

namespace movantra::live {

void Handlers::publishUI(const http::Request& req, model::Event ev) const {
  std::string tabID;
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &tabID}});
  ev.SourceTabID = tabID;
  if (deps_.bus) deps_.bus->Publish(ev);
}

}  // namespace movantra::live
