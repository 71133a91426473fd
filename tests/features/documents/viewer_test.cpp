// The document viewer dialog: preview, facts, stepping and the actions it
// offers for uploaded and car-derived documents.
#include <gtest/gtest.h>

#include <chrono>

#include "features/documents/register.hpp"
#include "features/documents/viewer.hpp"
#include "features/maintenance/register.hpp"
#include "testclient.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::documents {
namespace {

// Finds an exact piece of the output, so the tests below also fix attribute order and escaping.
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

model::Time date(int y, unsigned m, unsigned d) {
  return model::Time{std::chrono::sys_days{std::chrono::year{y} / m / d}};
}

// English is the default; the test of the car-derived document asks for German to see the other
// date format.
std::string render(const DocumentView& v, std::string lang = "en") {
  auto loc = i18n::NewLocalizer(lang);
  return web::render([&](web::Html& h) { DocumentViewerModal(h, loc, v); }).str();
}

// An uploaded policy on three cars, between two other documents.
DocumentView uploaded() {
  // Each address and optional value set here switches on a part of the dialog. Tests start from
  // this full state and take away what they examine.
  DocumentView v;
  v.Doc.Kind = "insurance";
  v.Doc.Title = "Police <A&B>";
  v.Doc.Icon = "shield";
  v.Doc.ChipClass = "icon-chip--muted";
  v.Doc.DocumentID = "u1";
  v.Doc.CarID = "c1";
  v.Doc.CarName = "VW Golf";
  v.Doc.OpenURL = "/api/documents/u1/file";
  // The three dates all differ, so a value printed in the wrong row is noticed.
  v.Doc.DomainDate = date(2026, 3, 4);
  v.Doc.CreatedAt = date(2026, 3, 5);
  v.Doc.ValidTo = date(2027, 1, 31);
  // Above 1 this adds the scope row.
  v.Doc.SpanCount = 3;
  v.Doc.LinkURL = "/fahrzeug/c1";
  v.Doc.UnlinkURL = "/api/documents/u1/cars/c1";
  v.Doc.DeleteURL = "/api/documents/u1";
  v.Doc.DeleteConfirm = "Delete it?";
  v.KindLabel = "Insurance";
  // No car is given for the previous document, so its address ends up with an empty car parameter,
  // while the next one carries c2.
  v.PrevID = "u0";
  v.NextID = "u2";
  v.NextCar = "c2";
  // Having these values is what makes the document editable. Their title differs from the one in
  // Doc, which the heading uses.
  v.Edit = documents::DocumentEditValues{.Title = "Police", .Kind = "insurance"};
  return v;
}

TEST(DocumentViewerModal, UploadedDocumentWithEveryAction) {
  std::string s = render(uploaded());
  // The dialog opens in reading mode, and the kind signal starts with the value from Edit. The
  // quotes appear as &#39; because the signals are written inside an attribute.
  EXPECT_TRUE(s.starts_with(R"(<dialog id="document-viewer-modal" class="form-modal doc-viewer" data-docviewer data-keep-closed data-signals="{_docView: &#39;read&#39;, _docKind: &#39;insurance&#39;}")"))
      << s;
  // The title as text, the frame's title as attribute text.
  EXPECT_TRUE(has(s, "<span>Police &lt;A&amp;B&gt;</span>")) << s;
  // IsImage is not set, so the file is shown in a frame and no img element may appear.
  EXPECT_TRUE(has(s, R"(<iframe class="doc-viewer__frame" src="/api/documents/u1/file" title="Police &lt;A&amp;B&gt;">)"))
      << s;
  EXPECT_FALSE(has(s, "doc-viewer__img"));
  // English dates read year-month-day.
  EXPECT_TRUE(has(s, "<dt>Date</dt><dd>2026-03-04</dd>")) << s;
  EXPECT_TRUE(has(s, "<dt>Valid until (optional)</dt><dd>2027-01-31</dd>")) << s;
  EXPECT_TRUE(has(s, "<dt>Filed on</dt><dd>2026-03-05</dd>")) << s;
  EXPECT_TRUE(has(s, "<dt>Scope</dt><dd>covers 3 vehicles</dd>")) << s;
  EXPECT_TRUE(has(s, "<dt>Vehicle</dt><dd>VW Golf</dd>")) << s;
  // The form is hidden until the edit mode; its save sends the form with the tab.
  EXPECT_TRUE(has(s, R"(<form id="document-edit-form" class="doc-viewer__edit" data-show="$_docView === &#39;edit&#39;" style="display:none">)"))
      << s;
  // The tab id is read and encoded in the browser at the time of saving, so the markup holds the
  // expression and not a value.
  EXPECT_TRUE(has(s, "@put(&#39;/api/documents/u1?tab=&#39; + encodeURIComponent($tabId), {contentType: &#39;form&#39;, "
                     "selector: &#39;#document-edit-form&#39;})"))
      << s;
  // The busy key contains the document id, tying the state to this document's save.
  EXPECT_TRUE(has(s, "$_busy=&#39;docedit_u1&#39;"));
  EXPECT_TRUE(has(s, R"(data-on-click="$_docView = &#39;edit&#39;")"));
  // Both steps, the download, the connection; detach and delete ask first
  // through the shared confirmation dialog.
  EXPECT_TRUE(has(s, "/api/documents/u0/show?car=&amp;kind=") && has(s, "/api/documents/u2/show?car=c2&amp;kind="))
      << s;
  EXPECT_TRUE(has(s, R"(href="/api/documents/u1/file" download)")) << s;
  EXPECT_TRUE(has(s, R"(href="/fahrzeug/c1")"));
  // The keys begin with vunlink and vdel, so they differ from the unlinkdoc and deldoc keys of the
  // list rows for the same document.
  EXPECT_TRUE(has(s, "$_cfUrl=&#39;/api/documents/u1/cars/c1&#39;; $_cfKey=&#39;vunlink_u1&#39;")) << s;
  // Message, address and key are set before the dialog opens, because one shared dialog serves
  // both actions and would otherwise show the values of an earlier one.
  EXPECT_TRUE(has(s, "$_cfMsg=&#39;Delete it?&#39;; $_cfUrl=&#39;/api/documents/u1&#39;; $_cfKey=&#39;vdel_u1&#39;; "
                     "document.getElementById(&#39;confirm-dialog&#39;).showModal()"))
      << s;
  // An untranslated text would show up as its key, such as one starting with "documents."; the
  // addresses do not match because a slash follows the word there.
  EXPECT_FALSE(has(s, "documents.")) << "a raw message key";
}

TEST(DocumentViewerModal, NavigationByPositionInTheList) {
  struct Case {
    const char* name;
    std::string prev, next;
    // Whether the navigation block is there at all, then each of its two buttons. One neighbour is
    // enough for the block.
    bool nav, prevButton, nextButton;
  } cases[] = {
      {"first", "", "u2", true, false, true},
      {"last", "u0", "", true, true, false},
      {"only", "", "", false, false, false},
  };
  for (const auto& c : cases) {
    auto v = uploaded();
    // The ids alone decide about the buttons: NextCar stays c2 in every case, yet the "last" case
    // must not show a next button.
    v.PrevID = c.prev;
    v.NextID = c.next;
    std::string s = render(v);
    EXPECT_EQ(has(s, "doc-viewer__nav"), c.nav) << c.name;
    EXPECT_EQ(has(s, "aria-label=\"Previous document\""), c.prevButton) << c.name;
    EXPECT_EQ(has(s, "aria-label=\"Next document\""), c.nextButton) << c.name;
  }
}

TEST(DocumentViewerModal, CarDerivedImageWithFewerFacts) {
  // Edit and the unlink and delete addresses stay unset, as for a document that comes from the car
  // and cannot be changed here.
  DocumentView v;
  v.Doc.Kind = "ausweis";
  v.Doc.Title = "Registration";
  v.Doc.DocumentID = "a1";
  v.Doc.IsImage = true;
  v.Doc.OpenURL = "/api/cars/c1/ausweis";
  v.Doc.DomainDate = date(2026, 3, 4);
  // One car is not worth a scope row; the row appears from two cars on.
  v.Doc.SpanCount = 1;
  v.KindLabel = "Fahrzeugausweis";
  std::string s = render(v, "de");
  // The signal comes from the edit values and not from Doc.Kind, so it is empty here although the
  // kind is "ausweis".
  EXPECT_TRUE(has(s, "_docKind: &#39;&#39;}")) << s;
  EXPECT_TRUE(has(s, R"(<img class="doc-viewer__img" src="/api/cars/c1/ausweis" alt="Registration">)")) << s;
  EXPECT_FALSE(has(s, "<iframe"));
  EXPECT_FALSE(has(s, "document-edit-form"));
  EXPECT_FALSE(has(s, "$_docView = &#39;edit&#39;"));
  EXPECT_TRUE(has(s, "<dd>04.03.2026</dd>")) << s;
  EXPECT_FALSE(has(s, "doc-viewer__nav"));
  // With neither an unlink nor a delete address nothing needs confirming.
  EXPECT_FALSE(has(s, "confirm-dialog"));
  EXPECT_FALSE(has(s, "<dt>Umfang</dt>")) << "one car: no scope row";
  EXPECT_FALSE(has(s, "<dt>Abgelegt am</dt>")) << "no filing time";
  // The download uses the same address as the preview, here the car's and not the document's.
  EXPECT_TRUE(has(s, R"(href="/api/cars/c1/ausweis" download)"));
}

// The openers that look their document up first, and the completion opener
// that knows the catalogue's items.
TEST(ViewerOpeners, RefusalsAndDocumentLookups) {
  // Collects the published events, so the test can check that a refused request published none.
  std::vector<model::Event> published;
  ledger::Registry::PublishUI publish = [&](const http::Request&, model::Event ev) {
    published.push_back(std::move(ev));
  };
  // The lookup can end in three ways: an error, a document id, or success without a document. The
  // last is not a failure and must be told apart from the first.
  auto ausweis = RegistrationViewerOpener(publish, [](std::string_view car) -> Result<std::optional<std::string>> {
    if (car == "broken") return fail("db: locked");
    if (car == "withdoc") return std::optional<std::string>("DOC-A");
    return std::optional<std::string>();
  });
  // Returns document and car together, since the entry's id alone does not tell which car to open.
  auto entry = EntryViewerOpener(publish, [](std::string_view id) -> std::optional<std::pair<std::string, std::string>> {
    if (id == "SR1" || id == "E1") return std::pair<std::string, std::string>{"DOC-E", "CAR-E"};
    return std::nullopt;
  });
  auto serviceDone = maintenance::ServiceDoneOpener(publish);
  // Calls the handler directly, without routing, so the path parameters have to be filled in by
  // hand. The body carries the tab id as the browser would send it.
  auto post = [](const http::Handler& h, std::vector<std::pair<std::string, std::string>> params) {
    http::Request req;
    req.method = "POST";
    req.body = R"({"tabId":"T1"})";
    for (auto& p : params) req.pathParams.push_back(std::move(p));
    movantra::testing::Recorder w;
    h(req, w);
    return std::pair<int, std::string>{w.code, w.body};
  };
  // An item the catalogue does not know is refused with 400 before anything is published.
  EXPECT_EQ(post(serviceDone, {{"id", "C1"}, {"item", "flux"}}), (std::pair<int, std::string>{400, "unknown service item"}));
  // The client sees a general message; the lookup's own text "db: locked" is not in the response.
  EXPECT_EQ(post(ausweis, {{"id", "broken"}}), (std::pair<int, std::string>{500, "resolve ausweis"}));
  // No document is answered with 204, the same code as success, so just the missing event shows
  // the difference.
  EXPECT_EQ(post(ausweis, {{"id", "none"}}).first, 204);
  EXPECT_EQ(post(entry, {{"id", "none"}}).first, 204);
  EXPECT_TRUE(published.empty()) << "nothing to show publishes nothing";

  EXPECT_EQ(post(ausweis, {{"id", "withdoc"}}).first, 204);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].DocumentID, "DOC-A");
  // Here the path id is the car itself and goes into the event unchanged.
  EXPECT_EQ(published[0].CarID, "withdoc");
  // The filter is set to "all", so the viewer finds the document whatever its kind and can step
  // through the full list.
  EXPECT_EQ(published[0].DocFilter, "all");
  EXPECT_EQ(post(entry, {{"id", "SR1"}}).first, 204);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].Type, "ui.document.view");
  EXPECT_EQ(published[1].DocumentID, "DOC-E");
  // For an entry the car comes from the lookup, not from the path, which held "SR1".
  EXPECT_EQ(published[1].CarID, "CAR-E");
}

}  // namespace
}  // namespace movantra::features::documents
