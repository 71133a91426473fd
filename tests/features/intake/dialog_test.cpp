// The intake dialog's markup: the scan-all state from the slot counts, the
// scan route by kind, the remaining-scans line, the cards by their state and
// the ids inside expressions.
#include <gtest/gtest.h>

#include "features/intake/dialog.hpp"

namespace movantra::features::intake {
namespace {

// Built on first use and kept for the whole run, so the returned reference stays valid for callers
// such as footer.
const i18n::Localizer& de() {
  static const i18n::Localizer loc = i18n::NewLocalizer("de");
  return loc;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

std::string footer(const IntakeFooterData& f) {
  return web::render([&](web::Html& h) { IntakeFooter(h, de(), f); }).str();
}

// The opening tag of the scan-all button.
std::string scanButton(const std::string& html) {
  // Goes from the id back to the nearest '<' and on to the next '>', so the attribute order within
  // the tag doesn't matter. A raw '>' inside an attribute value would cut the result short. If the
  // id is absent, the searches start from npos and the result begins at the last '<' of the page.
  auto at = html.find("id=\"intake-scan-all\"");
  auto open = html.rfind('<', at);
  return html.substr(open, html.find('>', at) - open + 1);
}

TEST(IntakeDialog, ScanAllIsEnabledOnlyWhenEverySlotIsReady) {
  // 0 of 0 must stay disabled although the counts are equal, and 4 of 3 must be enabled, so the
  // rule is a total above zero with at least that many uploads.
  struct Case {
    int64_t uploaded, total;
    bool enabled;
  } cases[] = {{0, 0, false}, {0, 3, false}, {2, 3, false}, {3, 3, true}, {4, 3, true}};
  for (const auto& c : cases) {
    IntakeFooterData f{"C1", "B1", "invoice", c.uploaded, c.total};
    std::string button = scanButton(footer(f));
    SCOPED_TRACE(button);
    // The spaces on both sides pick out the bare attribute; data-attr-disabled has a hyphen before
    // the word and an equals sign after it, so it doesn't match.
    EXPECT_EQ(has(button, " disabled "), !c.enabled) << c.uploaded << "/" << c.total;
    // The browser sets the attribute again from this expression. A batch with slots still empty
    // gets the constant true, in step with the static attribute; a full one follows the scanning
    // signal.
    EXPECT_TRUE(has(button, c.enabled ? "data-attr-disabled=\"$_scanning\"" : "data-attr-disabled=\"true\""));
    EXPECT_EQ(intakeScanDisabled(f), c.enabled ? "$_scanning" : "true");
  }
  auto html = footer({"C1", "B1", "invoice", 2, 3});
  EXPECT_TRUE(has(html, "2 / 3 hochgeladen"));
  EXPECT_TRUE(has(html, "Alle scannen"));
  EXPECT_TRUE(has(html, "Hochgeladene Belege verwerfen?"));
}

TEST(IntakeDialog, OnlyTheBookletKindPostsToTheBookletRoute) {
  // The kind is compared exactly: an empty kind and a capitalised Booklet both take the entries
  // route, the same as an invoice.
  struct Case {
    const char* kind;
    const char* route;
  } cases[] = {{"booklet", "/api/cars/C1/booklet/scan/batch?batch=B1"},
               {"invoice", "/api/cars/C1/entries/scan/batch?batch=B1"},
               {"", "/api/cars/C1/entries/scan/batch?batch=B1"},
               {"Booklet", "/api/cars/C1/entries/scan/batch?batch=B1"}};
  for (const auto& c : cases) {
    std::string js = intakeScanAction({"C1", "B1", c.kind, 1, 1});
    EXPECT_EQ(js, std::string("$_scanning = true; @post('") + c.route + "')") << c.kind;
  }
}

TEST(IntakeDialog, ScanAllEndsScanningWhenItsRequestFails) {
  std::string button = scanButton(footer({"C1", "B1", "invoice", 1, 1}));
  // The assignment is the last link of an && chain, so the signal is reset just for events of this
  // button and for the three failure types listed. The quotes and ampersands appear here in their
  // escaped attribute form.
  EXPECT_TRUE(has(button, "data-on-datastar-sse=\"evt.detail.elId === &#39;intake-scan-all&#39; &amp;&amp; "
                          "[&#39;error&#39;,&#39;retrying&#39;,&#39;retries-failed&#39;].includes(evt.detail.type) "
                          "&amp;&amp; ($_scanning = false)\""))
      << button;
}

TEST(IntakeDialog, TheRemainingScansShowOnlyAboveZero) {
  // 0 hides the line, 1 takes the singular text and 7 the plural.
  for (int64_t remaining : {0, 1, 7}) {
    IntakeModalData d{.CarID = "C1", .BatchID = "B1", .Kind = "invoice", .Remaining = remaining, .Total = 0};
    auto html = web::render([&](web::Html& h) { IntakeModal(h, de(), d, nullptr); }).str();
    EXPECT_EQ(has(html, "intake-remaining"), remaining > 0) << remaining;
    if (remaining == 1) {
      EXPECT_TRUE(has(html, ">1 Scan übrig<"));
    }
    if (remaining == 7) {
      EXPECT_TRUE(has(html, ">7 Scans übrig<"));
    }
    EXPECT_TRUE(has(html, "id=\"intake-modal\""));
    EXPECT_TRUE(has(html, "data-on-load=\"ctx.el.showModal()\""));
    EXPECT_TRUE(has(html, "data-on-cancel__prevent=\"$_intakeConfirm = true\""));
    EXPECT_TRUE(has(html, "Belege vorbereiten"));
  }
}

TEST(IntakeDialog, CardsFollowTheirSlotState) {
  IntakeCardData pending{.Slot = 2, .Name = "a.jpg"};
  auto p = intakeUploadCard(de(), pending);
  // A card without Ready is still uploading. Its signal name carries the slot number, and the ||0
  // makes an undefined signal count as 0 percent, so the expression starts in the same phase as
  // the fixed text.
  EXPECT_EQ(p.cardID(), "upl-intake-card-2");
  EXPECT_EQ(p.RingSignal, "($_upl_intake_pct_2||0)");
  EXPECT_EQ(p.PhaseExpr, R"(($_upl_intake_pct_2||0) >= 100 ? "wird verarbeitet" : "lädt hoch")");
  EXPECT_EQ(p.Phase, "lädt hoch");
  EXPECT_FALSE(p.Editable);

  IntakeCardData image{.Slot = 1, .Name = "b.jpg", .Ready = true, .Thumb = "QUJD", .Angle = -12.5,
                       .Crop = R"({"x":0.1,"y":0.1,"w":0.5,"h":0.5})", .Edited = true, .Aspect = "0.7071"};
  auto i = intakeUploadCard(de(), image);
  EXPECT_TRUE(i.Editable);
  EXPECT_TRUE(i.NoBar);
  EXPECT_EQ(i.Phase, "bereit");
  EXPECT_EQ(i.ScanSignal, "$_scanning");
  EXPECT_EQ(i.ThumbURI, "data:image/jpeg;base64,QUJD");
  EXPECT_EQ(i.ThumbAspect, "0.7071");
  EXPECT_EQ(i.EditedLabel, "bearbeitet");
  auto html = web::render([&](web::Html& h) { ui::UploadCard(h, i); }).str();
  EXPECT_TRUE(has(html, "data-slot=\"1\""));
  EXPECT_TRUE(has(html, "data-crop=\"{&#34;x&#34;:0.1"));
  EXPECT_TRUE(has(html, "$editSlot = 1; $editAngle = -12.5; __intakeEditLoad(ctx.el)"));
  EXPECT_TRUE(has(html, "{&#39;upl-card--sel&#39;: $editSlot === 1}"));

  // A PDF is not editable with or without a picture; the thumbnail decides just whether the PDF
  // mark stands in for it.
  for (std::string thumb : {"", "UERG"}) {
    IntakeCardData pdf{.Slot = 0, .Name = "c.pdf", .PDF = true, .Ready = true, .Thumb = thumb};
    auto c = intakeUploadCard(de(), pdf);
    EXPECT_FALSE(c.Editable) << thumb;
    EXPECT_TRUE(c.Attrs.empty());
    EXPECT_EQ(c.PDF, thumb.empty()) << "the PDF mark only without a first-page thumbnail";
  }
}

TEST(IntakeDialog, IdsEnterExpressionsAsStringLiterals) {
  // One id holds quotes, the other a backslash. The quote comes out as \' and the backslash as
  // \x5C; that escape takes two hex digits, so the 1 after it remains a character of its own.
  const std::string car = "C1');alert(1);('", batch = "B\\1";
  std::string drop = intakeAddDropJS(car, batch);
  EXPECT_EQ(drop, "__intakeAddMore('C1\\');alert(1);(\\'', 'B\\x5C1', evt.dataTransfer.files, $tabId)");
  // The length test comes first, so a change event with no files selected doesn't call the
  // function.
  EXPECT_EQ(intakeAddChangeJS("C1", "B1"), "ctx.el.files.length > 0 && __intakeAddMore('C1', 'B1', ctx.el.files, $tabId)");
  // In routes they are percent-encoded inside the literal.
  EXPECT_EQ(intakeScanAction({car, "B1", "invoice", 1, 1}),
            "$_scanning = true; @post('/api/cars/C1%27%29%3Balert%281%29%3B%28%27/entries/scan/batch?batch=B1')");
}

TEST(IntakeDialog, TheRailDeclaresThePercentOfPendingCards) {
  // Slot 0 is ready and slot 3 is not, so a percent signal is expected for slot 3 alone. The
  // ifmissing modifier leaves a signal that already exists untouched, so drawing the rail again
  // doesn't set a running upload back to 0.
  std::vector<IntakeCardData> cards{{.Slot = 0, .Name = "a.jpg", .Ready = true}, {.Slot = 3, .Name = "b.jpg"}};
  auto html = web::render([&](web::Html& h) { IntakeRail(h, de(), "C1", "B1", cards); }).str();
  EXPECT_TRUE(has(html, "data-signals__ifmissing=\"{&#34;_upl_intake_pct_3&#34;:0}\"")) << html;
  EXPECT_TRUE(has(html, "Weitere hinzufügen"));
  EXPECT_TRUE(has(html, "$_addDrag = false; __intakeAddMore(&#39;C1&#39;, &#39;B1&#39;, evt.dataTransfer.files, $tabId)"));
  // Compared as text, so the key order counts too. editSlot starts at -1 because 0 is a real slot.
  EXPECT_EQ(intakeModalSignals(cards),
            R"({"_intakeConfirm":false,"editSlot":-1,"editAngle":0,"editCrop":"","_scanning":false,"_addDrag":false,"_upl_intake_pct_3":0})");
}

TEST(IntakeDialog, ScanProgressNamesTheFileOnlyOnceOneIsRead) {
  // Renders the progress line for file cur of total; a cur of 0 stands for no file read yet and
  // gives the text without numbers.
  auto at = [](int64_t cur, int64_t total) {
    return web::render([&](web::Html& h) { IntakeScanProgress(h, de(), cur, total); }).str();
  };
  EXPECT_TRUE(has(at(0, 3), ">Wird gescannt …<"));
  EXPECT_TRUE(has(at(2, 3), ">Scanne Datei 2 von 3 …<"));
  EXPECT_TRUE(has(at(2, 3), "id=\"scan-progress\""));
}

}  // namespace
}  // namespace movantra::features::intake
