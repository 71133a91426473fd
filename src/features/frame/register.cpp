#include "features/frame/register.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/ai.hpp"
#include "live/live.hpp"
#include "updatecheck/notes_modal.hpp"
#include "updatecheck/updatecheck.hpp"
#include "web/html.hpp"

namespace movantra::features::frame {

std::shared_ptr<Pages> Register(ledger::Registry& r, const ledger::Services& s,
                                std::shared_ptr<const ledger::SectionTable> sections) {
  r.api("GET", "/sse", s.live->sseHandler());
  // The what-is-new dialog, from the cache as it is when the tab asks.
  s.live->catalogue().addDialog(
      "ui.update.show", "failed to render update notes modal", model::Access::None,
      [updates = s.updates](live::Stream& st, const model::Event&) -> std::optional<web::TrustedHtml> {
        auto result = updates ? updates->Get() : updatecheck::Result{};
        return web::render(
            [&](web::Html& h) { updatecheck::UpdateNotesModal(h, result, st.text(), st.localizer().locale()); });
      });
  r.opener("/update-check/show", "ui.update.show");
  // The pages and their live re-renders read the whole analysis, kept until
  // the next write; the frame lists the vehicles without rows; the car page
  // reads its one vehicle.
  auto pages = std::make_shared<Pages>(s.live,
                                       PageDeps{.sections = std::move(sections),
                                                .caches = {.fleet = s.fleet, .vehicles = s.vehicles, .cars = s.cars},
                                                .frame = s.frame,
                                                .trips = s.reader,
                                                .aiStates = std::make_shared<const ai::KeptStates>(s.reader),
                                                .version = s.version,
                                                .demoMode = s.demoMode,
                                                .signupURL = s.signupURL});
  pages->Register([&r](std::string_view path, http::Handler h) { r.page("GET", path, std::move(h)); });
  return pages;
}

}  // namespace movantra::features::frame
