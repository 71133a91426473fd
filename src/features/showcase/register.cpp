#include "features/showcase/register.hpp"

#include "features/showcase/handlers.hpp"
#include "features/showcase/review_editor.hpp"
#include "live/live.hpp"

namespace movantra::features::showcase {

void RegisterShowcase(ledger::Registry& r, const ledger::Services& s) {
  SetupRoutes(r, s.writer, s.notFoundPage, s.publicBaseURL);
  // The owner's review editor: its opener checks the role itself.
  auto editor = std::make_shared<const ReviewEditor>(s.commands(), s.reader);
  editor->addTo(r);
  editor->registerDialog(s.live->catalogue());
}

}  // namespace movantra::features::showcase
