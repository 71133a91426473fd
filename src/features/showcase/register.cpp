/*
 * Hooks the public garage pages and the owner's review editor into the route table.
 * RegisterShowcase builds one Handlers and one ReviewEditor, and the route lambdas hold them by
 * shared pointer, so both live as long as the routes do. Opening the editor takes two
 * registrations: the edit route publishes an event, and the dialog entered in the live catalogue
 * answers it.
 */
#include "features/showcase/register.hpp"

#include "features/showcase/handlers.hpp"
#include "features/showcase/review_editor.hpp"
#include "live/live.hpp"

namespace movantra::features::showcase {

void RegisterShowcase(ledger::Registry& r, const ledger::Services& s) {
  // The public garage pages: the main database handle (the writer), the
  // branded not-found page and the public address the previews name.
  auto h = std::make_shared<const Handlers>(s.writer, s.notFoundPage, ListingDataFn{}, s.publicBaseURL);
  r.route(ledger::Place::PublicPage, "GET", "/g/{slug}",
          [h](http::Request& req, http::ResponseWriter& w) { h->Garage(req, w); });
  r.route(ledger::Place::PublicPage, "GET", "/g/{slug}/og.png",
          [h](http::Request& req, http::ResponseWriter& w) { h->OG(req, w); });
  r.route(ledger::Place::PublicPage, "GET", "/g/{slug}/c/{carID}",
          [h](http::Request& req, http::ResponseWriter& w) { h->CarDetail(req, w); });
  r.route(ledger::Place::PublicPage, "GET", "/g/{slug}/c/{carID}/photo/{variant}",
          [h](http::Request& req, http::ResponseWriter& w) { h->Photo(req, w); });
  r.route(ledger::Place::PublicPage, "GET", "/g/{slug}/c/{carID}/photo/{docID}/{variant}",
          [h](http::Request& req, http::ResponseWriter& w) { h->PhotoDoc(req, w); });
  // The owner's review editor: its opener checks the role itself.
  auto editor = std::make_shared<const ReviewEditor>(s.commands(), s.reader);
  // These paths leave out the /api prefix that reviewBase puts into the dialog's requests; a
  // change to a path here needs the same change there.
  r.api("POST", "/cars/{id}/review/edit",
        [editor](http::Request& req, http::ResponseWriter& w) { editor->ShowReviewEditor(req, w); });
  r.api("QUERY", "/cars/{id}/review/preview",
        [editor](http::Request& req, http::ResponseWriter& w) { editor->PreviewReview(req, w); });
  r.api("POST", "/cars/{id}/review",
        [editor](http::Request& req, http::ResponseWriter& w) { editor->SaveReview(req, w); });
  // s.live must be set by the time this runs, as the catalogue is reached through it.
  editor->registerDialog(s.live->catalogue());
}

}  // namespace movantra::features::showcase
