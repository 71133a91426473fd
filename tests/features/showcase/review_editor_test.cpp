// The owner's review editor on a real database: the byte limit after
// trimming, blank text as NULL, the roles of its three routes, the preview
// patch and what the public car page then shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bus/bus.hpp"
#include "features/ledger/fixture.hpp"
#include "features/showcase/garage.hpp"
#include "features/showcase/review_editor.hpp"
#include "i18n/i18n.hpp"
#include "ui/ui.hpp"
#include "web/escape.hpp"

namespace movantra::features::showcase {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// Stands in for the login: each request names its acting profile in a header, so one fixture can
// play owner, editor, viewer and stranger.
std::string reviewProfile(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// C1 of anna (public, garage on) with ben as editor and cleo as viewer; a
// tab T1 that listens.
struct ReviewFixture {
  // The bus has to exist before the editor, which gets it through its commands, and before the tab
  // subscribes to it. The shares give ben and cleo access to the car; a profile without a share,
  // such as dora, has none.
  ReviewFixture() : bus(bus::NewEventBus()) {
    g.car("C1", "anna");
    g.must("UPDATE cars SET is_public = 1 WHERE id = 'C1'");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    g.setting("anna", "showcase_enabled", "true");
    editor = std::make_shared<ReviewEditor>(ledger::Commands{g.writer, bus, reviewProfile}, g.writer);
    tab = bus->Subscribe(ctx, "T1");
  }
  // Ends the context under which the tab was subscribed.
  ~ReviewFixture() { ctx.cancel(); }

  using Handler = void (ReviewEditor::*)(http::Request&, http::ResponseWriter&) const;
  struct Answer {
    int status;
    std::string body;
    std::string formError;
    std::string events;  // the tab's other events, space-separated
  };
  // Calls the handler directly for car C1, without a router, then gathers both what it answered
  // and what it sent to the tab.
  Answer run(Handler fn, std::string body, std::string profile = "anna", std::string method = "POST") {
    http::Request req;
    req.method = std::move(method);
    req.pathParams = {{"id", "C1"}};
    req.body = std::move(body);
    req.headers.set("X-Test-Profile", profile);
    Recorder w;
    ((*editor).*fn)(req, w);
    Answer a{w.status(), w.body, "", ""};
    // Takes whatever is waiting without blocking, so it sees the events published by the time the
    // handler returned. Emptying the queue each time keeps one run's events out of the next
    // answer.
    while (auto ev = tab->tryPop()) {
      // A form error is kept as its message. Other events are listed in order as type and car, so
      // a good save reads "car.updated:C1 ui.modal.close ", with a blank at the end.
      if (ev->Type == "ui.form.error") a.formError = ev->Message;
      else a.events += ev->Type + (ev->CarID.empty() ? "" : ":" + ev->CarID) + " ";
    }
    return a;
  }
  Answer save(const std::string& markdown, std::string profile = "anna") {
    // The text is encoded as a JSON string, so line breaks and quotes in a case reach the handler
    // unchanged.
    return run(&ReviewEditor::SaveReview, "{\"reviewMd\":" + web::jsonString(markdown) + ",\"tabId\":\"T1\"}",
               std::move(profile));
  }
  std::optional<std::string> stored() {
    // The optional tells a NULL column from an empty text, and a cleared review must be NULL.
    return *g.writer->queryValue<std::optional<std::string>>("SELECT showcase_review FROM cars WHERE id = 'C1'");
  }

  DB g;
  std::shared_ptr<bus::EventBus> bus;
  std::shared_ptr<ReviewEditor> editor;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab;
};

TEST(ReviewEditor, SaveTrimsAndRefusesMoreThanTheByteLimit) {
  ReviewFixture f;
  const std::string tooLong = i18n::Localizer("de").T("cardetail.review.too_long");
  // A missing translation would return the key itself, and the comparisons below would then prove
  // nothing about the message.
  ASSERT_NE(tooLong, "cardetail.review.too_long");
  const std::string limit(kReviewMaxBytes, 'a');
  // 8,193 two-byte characters: within the browser's 16,000 characters, over the bytes.
  std::string umlauts;
  // Each ä takes two bytes in UTF-8, so this makes 16,386 bytes.
  for (int i = 0; i < 8193; ++i) umlauts += "\u00e4";
  // The cases run in this order on one database. The two refused texts must leave the value of the
  // second case in place, so they expect limit and not their own input. The second case also shows
  // that the limit is measured after trimming.
  struct Case {
    std::string name, input;
    std::optional<std::string> want;  // stored afterwards
    std::string formError;
  } cases[] = {
      {"trimmed", "  \n Line **one**\nline two \t\n", "Line **one**\nline two", ""},
      {"exactly the limit", "\n  " + limit + " \n", limit, ""},
      {"one byte more", limit + "b", limit, tooLong},
      {"multi-byte over the limit", umlauts, limit, tooLong},
      {"blank clears", " \n\t ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = f.save(c.input);
    // A refused text is answered with 204 as well; the reason reaches the user as an event on the
    // tab.
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(a.formError, c.formError);
    EXPECT_EQ(f.stored(), c.want);
    // A refusal announces no change and does not close the dialog, so the typed text stays open
    // for editing.
    EXPECT_EQ(a.events, c.formError.empty() ? "car.updated:C1 ui.modal.close " : "");
  }
  // A body that is not JSON has no tab id to send an event to, so this error comes back as a plain
  // 400.
  auto bad = f.run(&ReviewEditor::SaveReview, "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "bad signals\n");
}

TEST(ReviewEditor, OnlyTheOwnerOpensPreviewsAndSaves) {
  ReviewFixture f;
  // Saved first so that the end of the loop can show that no other profile changed it.
  ASSERT_EQ(f.save("Kept").status, 204);
  struct Case {
    const char* profile;
    // Those who share the car are told they may not, with 403. Someone without a share gets 404,
    // as if the car did not exist.
    int status;
  } cases[] = {{"ben", 403}, {"cleo", 403}, {"dora", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(f.run(&ReviewEditor::ShowReviewEditor, "{\"tabId\":\"T1\"}", c.profile).status, c.status);
    EXPECT_EQ(f.run(&ReviewEditor::PreviewReview, "{\"reviewMd\":\"x\"}", c.profile, "QUERY").status, c.status);
    // A refused save must also stay silent: the listening tab gets neither a change nor a form
    // error.
    auto saved = f.save("Taken over", c.profile);
    EXPECT_EQ(saved.status, c.status);
    EXPECT_EQ(saved.events, "");
  }
  EXPECT_EQ(f.stored(), "Kept");
  // Opening answers without content and sends the tab an event naming the car instead.
  auto open = f.run(&ReviewEditor::ShowReviewEditor, "{\"tabId\":\"T1\"}");
  EXPECT_EQ(open.status, 204);
  EXPECT_EQ(open.events, "ui.review.edit:C1 ");
}

TEST(ReviewEditor, PreviewPatchesOnlyThePreviewAndShowsImagesAsAltText) {
  ReviewFixture f;
  // The image must shrink to its alt text, with neither tag nor address left, while the bold text
  // beside it is still rendered.
  auto a = f.run(&ReviewEditor::PreviewReview, R"({"reviewMd":"Vorher ![Rotes Cabrio](http://x.example/c.jpg) **fett**"})",
                 "anna", "QUERY");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("event: datastar-merge-fragments"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("data: selector #sc-review-preview"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("data: mergeMode inner"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("data: fragments <div class=\"review-preview__body\"><p>Vorher Rotes Cabrio <strong>fett</strong></p>"),
            std::string::npos)
      << a.body;
  size_t events = 0;
  // The assignment in the condition moves to the next match and the step goes one past it. A count
  // of one proves that nothing but the preview is patched.
  for (size_t at = 0; (at = a.body.find("event: ", at)) != std::string::npos; ++at) ++events;
  EXPECT_EQ(events, 1u);
  EXPECT_NE(a.body.find("<strong>fett</strong>"), std::string::npos);
  EXPECT_EQ(a.body.find("<img"), std::string::npos);
  EXPECT_EQ(a.body.find("c.jpg"), std::string::npos);
  EXPECT_FALSE(f.stored().has_value()) << "a preview stores nothing";

  // Text made only of blanks counts as empty and gets the placeholder instead of an empty box.
  auto blank = f.run(&ReviewEditor::PreviewReview, R"({"reviewMd":"  \n "})", "anna", "QUERY");
  EXPECT_NE(blank.body.find("<p class=\"review-preview__empty\">" + i18n::Localizer("de").T("cardetail.review.preview_empty")),
            std::string::npos)
      << blank.body;
}

// Follows the text from the save to the public page: Markdown goes in and HTML comes out when the
// car is loaded. A blank save then takes the review off the page again.
TEST(ReviewEditor, TheSavedReviewShowsOnThePublicCarPage) {
  ReviewFixture f;
  ASSERT_EQ(f.save("## Geschichte\nErstbesitz seit 1998").status, 204);
  auto page = LoadPublicCar(*f.g.writer, "anna", "C1");
  ASSERT_TRUE(page && *page);
  EXPECT_NE((*page)->ReviewHTML.find("<h2>Geschichte</h2>"), std::string::npos) << (*page)->ReviewHTML;
  ASSERT_EQ(f.save("   ").status, 204);
  page = LoadPublicCar(*f.g.writer, "anna", "C1");
  ASSERT_TRUE(page && *page);
  EXPECT_EQ((*page)->ReviewHTML, "");
}

// The dialog gets the text twice: as raw Markdown for the input signal and as finished HTML for
// the first preview, so no request is needed to fill it.
TEST(ReviewEditor, DialogCarriesTheStoredTextAndItsFirstPreview) {
  const ui::LocText en(i18n::Localizer("en"));
  web::Html h;
  ReviewEditorModal(h, en, "C1", "Say \"hi\" <b>", "<p>Say</p>");
  const std::string html = h.take().str();
  EXPECT_NE(html.find("id=\"review-modal\""), std::string::npos);
  EXPECT_NE(html.find("data-signals=\"{&#34;reviewMd&#34;:&#34;Say \\&#34;hi\\&#34; \\u003cb\\u003e&#34;,&#34;_reviewSaving&#34;:false,&#34;_reviewSent&#34;:false}\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("id=\"sc-review-preview\"><div class=\"review-preview__body\"><p>Say</p></div></div>"),
            std::string::npos);
  EXPECT_NE(html.find("@query(&#39;/api/cars/C1/review/preview&#39;)"), std::string::npos) << html;
  EXPECT_NE(html.find("window.__mdWrap(&#39;review-ta&#39;,&#39;[&#39;,&#39;](https://)&#39;)"), std::string::npos)
      << html;
  web::Html empty;
  // A car without a review starts with the placeholder in the preview.
  ReviewEditorModal(empty, en, "C1", "", "");
  EXPECT_NE(empty.take().str().find("<p class=\"review-preview__empty\">No description yet.</p>"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::showcase
