#include "features/story/register.hpp"

#include "features/story/dialog.hpp"
#include "features/story/endpoint.hpp"
#include "live/live.hpp"

namespace movantra::features::story {

void RegisterStory(ledger::Registry& r, const ledger::Services& s) {
  RegisterStoryDialogs(s.live->catalogue(), {.reader = s.reader});
  // The share cards of the story dialog; their foot names the public site.
  auto cards = std::make_shared<const ShareCards>(
      ShareCards{.reader = s.reader, .profileOf = s.profileOf, .publicBaseURL = s.publicBaseURL});
  r.api("GET", "/cars/{id}/share-card/{template}", ledger::bindHandler(cards, &ShareCards::ShareCardImage));
  r.opener("/cars/{id}/story", "ui.story.show", {"focus", &model::Event::Item});
}

}  // namespace movantra::features::story
