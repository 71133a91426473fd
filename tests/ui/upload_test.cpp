/*
 * Renders the upload widgets to strings and searches them for fragments, so class names, ids,
 * signal names and script expressions are pinned without comparing whole pages. Each render starts
 * from a fresh html object made by one shared helper, and a config is often changed between
 * renders to show what a single field does. Fragments found inside attributes are written in their
 * escaped form; text taken directly from the script builders is not.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.hpp"
#include "ui/upload.hpp"

using namespace movantra;
using namespace movantra::ui;
using namespace movantra::views;

namespace {

bool hasText(const std::string& s, std::string_view needle) { return s.find(needle) != std::string::npos; }

template <class F>
std::string markup(F&& f) {
  web::Html h;
  f(h);
  return h.str();
}

std::string card(const UploadCardData& d) {
  return markup([&](web::Html& h) { UploadCard(h, d); });
}

}  // namespace

// Each code point outside ASCII letters, digits and underscore becomes one underscore, whatever
// its byte length: the three-byte euro sign plus "!" gives "__". A stray byte such as 0xFF counts
// as one as well.
TEST(UploadWidget, TokenKeepsOneCharacterPerCodePoint) {
  struct Case {
    std::string in, want;
  };
  for (const auto& c : std::vector<Case>{{"a-b.c", "a_b_c"},
                                         {"\xC3\xA4", "_"},
                                         {"intake_invoice_01HZX", "intake_invoice_01HZX"},
                                         {"a b", "a_b"},
                                         {"", ""},
                                         {"x\xFFy", "x_y"},
                                         {"\xE2\x82\xAC!", "__"}})
    EXPECT_EQ(jsSafeToken(c.in), c.want) << c.in;
}

TEST(UploadWidget, VariantChoosesTheForm) {
  // The hyphen in the ID is deliberate: element ids keep "a-b", while signal names need "a_b",
  // since a hyphen would read as a minus in an expression.
  UploadConfig c{.ID = "a-b", .Variant = "rail", .Name = "photo", .Accept = "image/jpeg", .Hint = "Fotos",
                 .URL = "/api/cars/C1/photo", .OrderURL = "/api/cars/C1/photos/order"};
  std::string free = markup([&](web::Html& h) { Uploader(h, c); });
  EXPECT_TRUE(hasText(free, R"(class="uploader-rail")")) << free;
  // This string is plain script text and can be compared whole. The markup check after it uses a
  // piece without quotes, because quotes are escaped in attributes.
  EXPECT_EQ(railSignalsJSON(c), "{_upl_a_b_pct:0, _upl_a_b_phase:'', _upl_a_b_busy:false, _upl_a_b_drag:false, _upl_a_b_err:''}");
  EXPECT_TRUE(hasText(free, "_upl_a_b_busy:false")) << free;
  EXPECT_TRUE(hasText(free, R"(id="upl-a-b-rail")"));
  EXPECT_TRUE(hasText(free, R"(data-upl-id="a-b")"));
  EXPECT_TRUE(hasText(free, R"(data-ref="_upl_a_b_input")"));
  EXPECT_TRUE(hasText(free, "window.__uplPick(ctx.el, $tabId)"));
  EXPECT_TRUE(hasText(free, "window.__uplDrop(evt, $_upl_a_b_input, $tabId)"));

  c.Gated = true;
  // The quote has to be escaped twice. The browser turns the entity back into a quote before the
  // script runs, so without the backslash the string literal would end early.
  c.CarID = "C'1";
  c.Kind = "invoice";
  std::string gated = markup([&](web::Html& h) { Uploader(h, c); });
  EXPECT_FALSE(hasText(gated, "uploader-rail")) << gated;
  EXPECT_TRUE(hasText(gated, "uploader--gated"));
  EXPECT_TRUE(hasText(gated, "{_upl_a_b_drag: false}"));
  // The car id enters the expression as a string literal.
  EXPECT_TRUE(hasText(gated, "__intakeStart(&#39;C\\&#39;1&#39;, &#39;invoice&#39;, evt.dataTransfer, $tabId)")) << gated;
  EXPECT_FALSE(hasText(gated, "data-ref"));

  // Variant names must match exactly: these two get the single-file field, with the name still
  // copied into the class. Gated is still true here, yet the file signal appears, so gating does
  // not replace this form.
  for (std::string v : {"Rail", "rails"}) {
    c.Variant = v;
    std::string single = markup([&](web::Html& h) { Uploader(h, c); });
    EXPECT_TRUE(hasText(single, "uploader uploader--" + v)) << single;
    EXPECT_FALSE(hasText(single, "multiple")) << v;
    EXPECT_TRUE(hasText(single, "{_upl_a_b_file: &#39;&#39;, _upl_a_b_drag: false}")) << single;
  }
}

TEST(UploadWidget, SingleFieldTypesIconAndPick) {
  UploadConfig c{.ID = "docupload", .Variant = "panel", .Name = "file", .Accept = "application/pdf", .Hint = "Datei",
                 .Types = "PDF"};
  std::string panel = markup([&](web::Html& h) { Uploader(h, c); });
  EXPECT_TRUE(hasText(panel, "uploader__types")) << panel;
  EXPECT_TRUE(hasText(panel, "#i-upload"));
  EXPECT_FALSE(hasText(panel, "ctx.el.files.length &gt; 0 &amp;&amp; ("));
  // Types is still "PDF", so the missing list is due to the variant. The last check returns to the
  // panel with empty Types to show the other condition.
  c.Variant = "inline";
  c.Icon = "camera";
  // The handler is wrapped in a length check, so it does not run when the input holds no file.
  c.OnPick = "go(ctx.el)";
  std::string inl = markup([&](web::Html& h) { Uploader(h, c); });
  EXPECT_FALSE(hasText(inl, "uploader__types")) << inl;
  EXPECT_TRUE(hasText(inl, "#i-camera"));
  EXPECT_TRUE(hasText(inl, "ctx.el.files.length &gt; 0 &amp;&amp; (go(ctx.el))")) << inl;
  c.Variant = "panel";
  c.Types = "";
  EXPECT_FALSE(hasText(markup([&](web::Html& h) { Uploader(h, c); }), "uploader__types"));
}

// The picture is the first that applies of thumbnail, ring, PDF mark and file icon. An error or
// NoBar removes the bar, and the bar is also missing in the rows with a ring signal, even where
// the thumbnail takes the ring's place.
TEST(UploadCard, ContentAndBarPrecedence) {
  struct Case {
    const char* name;
    UploadCardData d;
    std::vector<std::string> want, not_;
  };
  std::vector<Case> cases = {
      {"pct below 0", {.InstanceID = "intake", .Slot = 0, .Pct = -5}, {R"(id="upl-intake-card-0")", "width:0%"}, {}},
      {"pct above 100", {.InstanceID = "g", .Slot = 3, .Pct = 250}, {"width:100%", R"(id="upl-g-card-3")"}, {}},
      {"error",
       {.InstanceID = "g", .Phase = "Fehler", .Pct = 40, .Err = true, .NoBar = false},
       {"upl-card__phase upl-card__phase--err", ">Fehler<"},
       {"upl-card__bar"}},
      {"error with ring",
       {.InstanceID = "g", .Err = true, .RingSignal = "($x||0)"},
       {"progress-ring"},
       {"upl-card__bar"}},
      {"thumbnail wins over ring and pdf",
       {.InstanceID = "g", .Name = "a.jpg", .ThumbURI = "data:image/jpeg;base64,AAAA", .PDF = true,
        .RingSignal = "($x||0)"},
       {R"(src="data:image/jpeg;base64,AAAA")", R"(alt="a.jpg")"},
       {"progress-ring", "upl-card__pdf", "upl-card__bar"}},
      {"ring before pdf", {.InstanceID = "g", .PDF = true, .RingSignal = "($x||0)"}, {"progress-ring"}, {"upl-card__pdf"}},
      {"pdf mark", {.InstanceID = "g", .PDF = true}, {R"(<span class="upl-card__pdf">PDF</span>)"}, {"#i-file"}},
      {"file icon", {.InstanceID = "g"}, {"#i-file", R"(style="")"}, {"data-text"}},
      {"no bar flag", {.InstanceID = "g", .NoBar = true}, {}, {"upl-card__bar"}},
      {"live phase and extras",
       {.InstanceID = "g", .PhaseExpr = "$p", .ThumbAspect = "0.7071", .Edited = true, .EditedLabel = "bearbeitet",
        .Editable = true, .Attrs = {{"data-slot", "2"}}, .ScanSignal = "$_scanning"},
       {R"(data-text="$p")", R"(style="aspect-ratio: 0.7071")", "upl-card__edited", R"(title="bearbeitet")",
        "upl-card upl-card--editable", R"(data-slot="2")", R"(data-show="$_scanning")", "upl-card__beam"},
       {}},
  };
  for (const auto& c : cases) {
    std::string html = card(c.d);
    for (const auto& w : c.want) EXPECT_TRUE(hasText(html, w)) << c.name << ": " << w << "\n" << html;
    for (const auto& n : c.not_) EXPECT_FALSE(hasText(html, n)) << c.name << ": " << n << "\n" << html;
  }
}

// Where the expression is compared or subtracted it gets parentheses of its own, so that a loosely
// binding operator such as || is evaluated first.
TEST(UploadCard, RingFollowsItsExpression) {
  std::string ring = markup([](web::Html& h) { ProgressRingSignal(h, "($_ausweispct||0)", "progress-ring--xl"); });
  EXPECT_TRUE(hasText(ring, R"(class="progress-ring progress-ring--xl")")) << ring;
  EXPECT_TRUE(hasText(ring, "{&#39;progress-ring--busy&#39;: (($_ausweispct||0)) &gt;= 100}"));
  EXPECT_TRUE(hasText(ring, R"x(data-attr-stroke-dashoffset="100-(($_ausweispct||0))")x"));
  // This radius gives a circumference of about 100 (2 x 3.1416 x 15.915), which is why the dash
  // offset can be 100 minus the percentage: 40 percent gives 60.
  EXPECT_TRUE(hasText(ring, R"(r="15.915")"));
  EXPECT_TRUE(hasText(ring, R"x(data-text="($_ausweispct||0)")x"));
}

TEST(AusweisScan, NamesOverlayAndScripts) {
  auto loc = i18n::NewLocalizer("de");
  AusweisScanConfig c{.ID = "car-form-scan", .ExtraClass = "car-form-dropzone"};
  EXPECT_EQ(c.formID(), "car-form-scan-form");
  EXPECT_EQ(c.inputID(), "car-form-scan-input");
  EXPECT_EQ(c.dragSig(), "_ausScanDrag_car_form_scan");
  EXPECT_EQ(AusweisScanConfig{.ID = "\xC3\xA4x"}.dragSig(), "_ausScanDrag__x");
  std::string html = markup([&](web::Html& h) { AusweisScan(h, loc, c); });
  EXPECT_TRUE(hasText(html, R"(class="empty-dropzone car-form-dropzone")")) << html;
  // The drag signal carries the ID, but the scan flag and the percentage have fixed names that do
  // not depend on it.
  EXPECT_TRUE(hasText(html, "{_ausScanDrag_car_form_scan: false, _ausweisScan: false, _ausweispct: 0}"));
  EXPECT_TRUE(hasText(html, "Fahrzeugausweis hierher ziehen"));
  EXPECT_TRUE(hasText(html, R"x(data-show="($_ausweispct||0) &lt; 100")x"));
  EXPECT_TRUE(hasText(html, R"x(data-show="($_ausweispct||0) &gt;= 100")x"));
  EXPECT_TRUE(hasText(html, "Wird hochgeladen"));
  EXPECT_TRUE(hasText(html, R"(name="ausweis")"));
  // Only the first dropped file goes into the input.
  EXPECT_TRUE(hasText(ausweisScanDropJS(c), "dt.items.add(evt.dataTransfer.files[0])"));
  EXPECT_TRUE(hasText(ausweisScanDropJS(c), "!$_ausweisScan &&"));
  // The percentage is reset together with the flag; otherwise a 100 left by an earlier run would
  // show the finished state at once.
  EXPECT_TRUE(hasText(ausweisScanChangeJS("f1"), "ctx.el.files.length > 0 && ($_ausweisScan = true, $_ausweispct = 0, "));
  EXPECT_TRUE(hasText(ausweisScanChangeJS("f1"), "selector: '#f1'"));

  std::string lookup = markup([&](web::Html& h) { AusweisLookupField(h, loc, {.ExtraClass = "empty-lookup"}); });
  EXPECT_TRUE(hasText(lookup, R"(class="ausweis-lookup empty-lookup")")) << lookup;
  EXPECT_TRUE(hasText(lookup, "{lookup_id: &#39;&#39;, _lookup_msg: &#39;&#39;, _lookupBusy: false}"));
  EXPECT_TRUE(hasText(lookup, "Nachschlagen"));
  // The optional call covers a signal that is not set, and trimming makes an entry of blanks count
  // as empty, so both keep the button disabled.
  EXPECT_TRUE(hasText(lookup, R"(data-attr-disabled="!$lookup_id?.trim() || $_lookupBusy")"));
}
