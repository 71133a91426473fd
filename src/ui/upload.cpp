/*
 * Writes the HTML for picking or dropping files, for the cards that follow their upload, and for
 * scanning or looking up a vehicle document. The functions keep no state on the server: they turn
 * a configuration into markup whose attributes hold browser expressions. State lives in browser
 * signals whose names derive from the instance ID, so label, input and scripts find each other
 * through the same helper functions. A drop or a pick sets signals, then either stays in the file
 * input, goes to a page script, or posts a form. Cards and rings then follow values from the
 * server or signal expressions.
 */
#include "ui/upload.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::ui {

namespace ds = web::ds;
using web::flag;
using web::Html;
using web::when;

namespace {

// Only the scan field's input uses this list; the other uploaders take theirs from the
// configuration. kScanTypes shows users the same formats, so change both together.
constexpr std::string_view kScanAccept = "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf";
// The bytes C2 B7 are a middle dot in UTF-8. The space after each escape also ends it: a hex digit
// directly behind \xB7 would be read as part of the escape.
constexpr std::string_view kScanTypes = "JPG \xC2\xB7 PNG \xC2\xB7 WebP \xC2\xB7 HEIC \xC2\xB7 PDF";

std::string token(const views::UploadConfig& c) { return jsSafeToken(c.ID); }
// IDs that differ only in replaced characters get the same signals: "a-b" and "a_b" both give
// "_upl_a_b_file". Instances on one page therefore need IDs that still differ after jsSafeToken.
std::string sig(const views::UploadConfig& c, std::string_view part) {
  return "_upl_" + token(c) + "_" + std::string(part);
}
std::string iconName(const views::UploadConfig& c) { return c.Icon.empty() ? "upload" : c.Icon; }

// The drag handlers every drop zone shares: dragover only accepts the drop.
web::Attrs dragAttrs(const std::string& dragSig) {
  // Browsers refuse a drop unless dragover is cancelled, so the __prevent modifier does the work
  // here and "void 0" is just an expression without effect.
  return {{ds::on("dragover", "__prevent"), "void 0"},
          {ds::on("dragenter", "__prevent"), "$" + dragSig + " = true"},
          {ds::on("dragleave", "__prevent"), "$" + dragSig + " = false"}};
}

// Shared by the two rails, whose hint stays put. The single-file field writes its own body because
// its hint gives way to the file name.
void zoneBody(Html& h, const views::UploadConfig& c) {
  web::IconClass(h, iconName(c), "uploader__icon");
  h.el("span", {{"class", "uploader__body"}}, [&] {
    h.el("span", {{"class", "uploader__hint"}}, c.Hint);
    if (!c.Types.empty()) h.el("span", {{"class", "uploader__types"}}, c.Types);
  });
}

// The file signal holds the chosen file's name, and '' means no file. The label points at the
// hidden input by ID, so a click on the zone opens the file dialog.
void uploaderSingle(Html& h, const views::UploadConfig& c) {
  // Setting an input's files from script fires no change event, so the expression dispatches one
  // itself; without it the name signal and OnPick would miss dropped files.
  const std::string file = FileSig(c), drag = DragSig(c), ref = RefSig(c);
  // A drop keeps only its first file and goes through the input's change,
  // the same path as a pick; a drop without files empties the input.
  const std::string drop = "$" + drag + " = false; $" + ref +
                           ".files = (dt => (evt.dataTransfer && evt.dataTransfer.files.length && "
                           "dt.items.add(evt.dataTransfer.files[0]), dt.files))(new DataTransfer()); $" +
                           ref + ".dispatchEvent(new Event('change'))";
  h.el("label",
       {{"for", InputID(c)},
        {"class", "uploader uploader--" + c.Variant},
        {ds::kSignals, "{" + file + ": '', " + drag + ": false}"},
        {"data-class", "{'uploader--filled': $" + file + " !== '', 'uploader--dragover': $" + drag + "}"},
        dragAttrs(drag),
        {ds::on("drop", "__prevent__stop"), drop}},
       [&] {
         web::IconClass(h, iconName(c), "uploader__icon");
         h.el("span", {{"class", "uploader__body"}}, [&] {
           // Hint and name test the same signal in opposite ways, so exactly one of them shows at
           // a time.
           h.el("span", {{"class", "uploader__hint"}, {ds::kShow, "!$" + file}}, c.Hint);
           h.el("span", {{"class", "uploader__name"}, {ds::kShow, "$" + file}, {ds::kText, "$" + file}});
           if (c.Variant == "panel" && !c.Types.empty())
             h.el("span", {{"class", "uploader__types"}, {ds::kShow, "!$" + file}}, c.Types);
         });
       });
  // An emptied input has no files[0], so the signal falls back to '' and the hint returns. The
  // name is set before OnPick runs, so OnPick can already read it.
  std::string change = "$" + file + " = (ctx.el.files[0] && ctx.el.files[0].name) || ''";
  // The parentheses keep the whole of OnPick behind the guard. With OnPick "a(), b()" and no
  // parentheses, b() would run even without a file.
  if (!c.OnPick.empty()) change += "; ctx.el.files.length > 0 && (" + c.OnPick + ")";
  h.voidEl("input", {{"type", "file"},
                     {"id", InputID(c)},
                     {"name", c.Name},
                     {"accept", c.Accept},
                     {"class", "visually-hidden"},
                     {ds::kRef, ref},
                     {ds::on("change"), change}});
}

// Pick and drop both end in __intakeStart. It receives either the input or the drop's
// dataTransfer, and both offer the files under "files", so one function can serve both. No file or
// ref signal is needed.
void uploaderGatedRail(Html& h, const views::UploadConfig& c) {
  const std::string drag = DragSig(c);
  const std::string args = web::jsString(c.CarID) + ", " + web::jsString(c.Kind);
  h.el("label",
       {{"for", InputID(c)},
        {"class", "uploader uploader--gated"},
        {ds::kSignals, "{" + drag + ": false}"},
        {"data-class", "{'uploader--dragover': $" + drag + "}"},
        dragAttrs(drag),
        {ds::on("drop", "__prevent__stop"),
         "$" + drag + " = false; __intakeStart(" + args + ", evt.dataTransfer, $tabId)"}},
       [&] { zoneBody(h, c); });
  h.voidEl("input", {{"type", "file"},
                     {"id", InputID(c)},
                     {"name", c.Name},
                     {"accept", c.Accept},
                     flag("multiple"),
                     {"class", "visually-hidden"},
                     {ds::on("change"), "ctx.el.files.length && __intakeStart(" + args + ", ctx.el, $tabId)"}});
}

// Both paths hand the script the input element: a pick passes ctx.el, a drop passes the ref
// signal.
void uploaderRailGateFree(Html& h, const views::UploadConfig& c) {
  const std::string drag = DragSig(c), ref = RefSig(c);
  h.el("div", {{"class", "uploader-rail"}, {ds::kSignals, railSignalsJSON(c)}}, [&] {
    h.el("label",
         {{"for", InputID(c)},
          {"class", "uploader uploader--rail"},
          {"data-class", "{'uploader--dragover': $" + drag + "}"},
          dragAttrs(drag),
          {ds::on("drop", "__prevent__stop"), "$" + drag + " = false; window.__uplDrop(evt, $" + ref + ", $tabId)"}},
         [&] { zoneBody(h, c); });
    // The data-upl-* attributes carry the upload's settings on the input itself, where a script
    // holding that element can read them.
    h.voidEl("input", {{"type", "file"},
                       {"id", InputID(c)},
                       {"name", c.Name},
                       {"accept", c.Accept},
                       flag("multiple"),
                       {"class", "visually-hidden"},
                       {"data-upl-url", c.URL},
                       {"data-upl-field", c.Name},
                       {"data-upl-id", c.ID},
                       {"data-upl-order-url", c.OrderURL},
                       {ds::kRef, ref},
                       {ds::on("change"), "window.__uplPick(ctx.el, $tabId)"}});
    // Starts empty, with the same ID and class as the container UploadRailCards writes, so that
    // output can take its place. Keep the two in step.
    h.el("div", {{"class", "uploader-rail__cards"}, {"id", railCardsID(c.ID)}});
  });
}

}  // namespace

// For example "Zürich-1" becomes "Z_rich_1": the two bytes of "ü" give one "_", and so does the
// hyphen.
std::string jsSafeToken(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    // std::isalnum is undefined for negative values, which a plain char above 0x7F can have; hence
    // the unsigned cast.
    auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      out += (std::isalnum(c) || c == '_') ? char(c) : '_';
      ++i;
      continue;
    }
    // One "_" per code point; a malformed sequence counts byte by byte.
    int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length test comes first, so the loop below it can't read past the end when a sequence is
    // cut off.
    bool valid = len > 0 && i + len <= id.size();
    for (int k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(id[i + k]) >> 6) == 0x2;
    out += '_';
    // After a malformed sequence only one byte is skipped, so what follows is judged afresh: the
    // bytes C3 41 give "_A", not a single "_".
    i += valid ? len : 1;
  }
  return out;
}

// Uses the raw ID, not the token: with ID "gal-7" the input is "upl-gal-7" while its file signal
// is "_upl_gal_7_file".
std::string InputID(const views::UploadConfig& c) { return "upl-" + c.ID; }
std::string FileSig(const views::UploadConfig& c) { return sig(c, "file"); }
std::string DragSig(const views::UploadConfig& c) { return sig(c, "drag"); }
std::string RefSig(const views::UploadConfig& c) { return sig(c, "input"); }
std::string railCardsID(std::string_view instanceID) { return "upl-" + std::string(instanceID) + "-rail"; }

// The keys are unquoted, so this is a script object literal rather than strict JSON. It works
// because each name starts with "_" and holds only letters, digits and "_".
std::string railSignalsJSON(const views::UploadConfig& c) {
  return "{" + sig(c, "pct") + ":0, " + sig(c, "phase") + ":'', " + sig(c, "busy") + ":false, " + DragSig(c) +
         ":false, " + sig(c, "err") + ":''}";
}

// Variant is tested first, so Gated has no effect outside "rail". CarID and Kind matter only to
// the gated rail, URL and OrderURL only to the gate-free one, OnPick only to the single-file
// field.
void Uploader(Html& h, const views::UploadConfig& c) {
  if (c.Variant != "rail") return uploaderSingle(h, c);
  if (c.Gated) return uploaderGatedRail(h, c);
  uploaderRailGateFree(h, c);
}

// ---- upload card

std::string UploadCardData::cardID() const { return fmt::format("upl-{}-card-{}", InstanceID, Slot); }
std::string UploadCardData::thumbStyle() const {
  return ThumbAspect.empty() ? std::string() : "aspect-ratio: " + ThumbAspect;
}
// The clamp keeps the style valid for odd input: 130 gives "width:100%" and -5 gives "width:0%".
std::string UploadCardData::barStyle() const { return fmt::format("width:{}%", std::clamp(Pct, 0, 100)); }
std::string UploadCardData::phaseClass() const {
  return Err ? "upl-card__phase upl-card__phase--err" : "upl-card__phase";
}

// The element ID comes from instance and slot, so two cards of one instance must not share a slot.
void UploadCard(Html& h, const UploadCardData& d) {
  web::Attrs extra;
  for (const auto& [k, v] : d.Attrs) extra.push_back({k, v});
  h.el("div", {{"class", d.Editable ? "upl-card upl-card--editable" : "upl-card"}, {"id", d.cardID()}, extra}, [&] {
    // The first match wins: a thumbnail hides the ring, a ring hides the PDF label, and the file
    // icon is the last resort. JPEG data addresses are written directly; other addresses go
    // through web::url.
    h.el("div", {{"class", "upl-card__thumb"}, {"style", d.thumbStyle()}}, [&] {
      // The intake's thumbnails are JPEG data addresses written by the server.
      if (d.ThumbURI.starts_with("data:image/jpeg;base64,")) h.voidEl("img", {{"src", d.ThumbURI}, {"alt", d.Name}});
      else if (!d.ThumbURI.empty()) h.voidEl("img", {{"src", web::url(d.ThumbURI)}, {"alt", d.Name}});
      else if (!d.RingSignal.empty()) ProgressRingSignal(h, d.RingSignal);
      else if (d.PDF) h.el("span", {{"class", "upl-card__pdf"}}, "PDF");
      else web::Icon(h, "file");
      if (d.Edited) h.el("span", {{"class", "upl-card__edited"}, {"title", d.EditedLabel}}, "\xE2\x86\xBB");
      // The beam is in the markup whenever ScanSignal is set, but shows only while that expression
      // is true in the browser.
      if (!d.ScanSignal.empty())
        h.el("span", {{"class", "upl-card__scan"}, {ds::kShow, d.ScanSignal}, {"aria-hidden", "true"}},
             [&] { h.el("span", {{"class", "upl-card__beam"}}); });
    });
    h.el("div", {{"class", "upl-card__name"}, {"title", d.Name}}, d.Name);
    // Phase is the text as delivered; with a PhaseExpr the browser then replaces it with the
    // expression's value.
    h.el("div", {{"class", d.phaseClass()}, when(!d.PhaseExpr.empty(), {std::string(ds::kText), d.PhaseExpr})},
         d.Phase);
    // A failed card has no progress to show, and a ring already shows it, so both leave the bar
    // out, as NoBar does.
    if (!d.Err && d.RingSignal.empty() && !d.NoBar)
      h.el("div", {{"class", "upl-card__bar"}}, [&] { h.el("span", {{"style", d.barStyle()}}); });
  });
}

void ProgressRingSignal(Html& h, std::string_view expr, std::string_view extraClass) {
  const std::string e(expr);
  std::string cls = extraClass.empty() ? "progress-ring" : "progress-ring " + std::string(extraClass);
  // The parentheses let expr contain operators: "a||0" without them would read as a||(0 >= 100).
  h.el("span", {{"class", cls}, {"data-class", "{'progress-ring--busy': (" + e + ") >= 100}"}}, [&] {
    h.el("svg", {{"class", "progress-ring__svg"}, {"viewBox", "0 0 36 36"}, {"aria-hidden", "true"}}, [&] {
      h.el("circle", {{"class", "progress-ring__track"}, {"cx", "18"}, {"cy", "18"}, {"r", "15.915"}});
      // A radius of 15.915 gives a circumference of about 100, so one unit of offset equals one
      // percent: at 25 the offset is 75. This counts on a dash length of 100.
      h.el("circle", {{"class", "progress-ring__bar"},
                      {"cx", "18"},
                      {"cy", "18"},
                      {"r", "15.915"},
                      {ds::attr("stroke-dashoffset"), "100-(" + e + ")"}});
    });
    h.el("span", {{"class", "progress-ring__num"}, {ds::kText, e}});
  });
}

void UploadRailCards(Html& h, std::string_view instanceID, const std::vector<UploadCardData>& cards) {
  h.el("div", {{"class", "uploader-rail__cards"}, {"id", railCardsID(instanceID)}}, [&] {
    for (const auto& c : cards) UploadCard(h, c);
  });
}

// ---- registration-document scan and number lookup

std::string ausweisScanSignalsJSON(const AusweisScanConfig& c) {
  // Only the drag flag is named per ID. The scan flag and the percentage have fixed names, which
  // AusweisScanOverlay reads, so scan fields on one page share them.
  return "{" + c.dragSig() + ": false, _ausweisScan: false, _ausweispct: 0}";
}

// The state is set before the post so the overlay appears at once, and the percentage is reset so
// that a second scan doesn't start at the last one's 100.
std::string ausweisScanChangeJS(std::string_view formID) {
  return "ctx.el.files.length > 0 && ($_ausweisScan = true, $_ausweispct = 0, "
         "@post('/api/cars/scan?tab=' + encodeURIComponent($tabId), {contentType: 'form', selector: " +
         web::jsString("#" + std::string(formID)) + "}))";
}

// Unlike the single-file field, this posts by itself and dispatches no change event, which would
// post twice. The file is put into the input before the post because the form is read from there.
// A drop during a running scan is ignored.
std::string ausweisScanDropJS(const AusweisScanConfig& c) {
  return "$" + c.dragSig() +
         " = false; !$_ausweisScan && evt.dataTransfer && evt.dataTransfer.files.length > 0 && "
         "($_ausweisScan = true, $_ausweispct = 0, document.getElementById(" +
         web::jsString(c.inputID()) +
         ").files = (dt => (dt.items.add(evt.dataTransfer.files[0]), dt.files))(new DataTransfer()), "
         "@post('/api/cars/scan?tab=' + encodeURIComponent($tabId), {contentType: 'form', selector: " +
         web::jsString("#" + c.formID()) + "}))";
}

// Below 100 the upload ring shows, from 100 on the scanning animation. The overlay declares no
// signals, and "||0" counts an unset percentage as 0, which selects the ring.
void AusweisScanOverlay(Html& h, const i18n::Localizer& loc) {
  h.el("span", {{"class", "ausweis-scan"}, {ds::kShow, "$_ausweisScan"}, {"aria-live", "polite"}}, [&] {
    h.el("span", {{"class", "ausweis-scan__phase"}, {ds::kShow, "($_ausweispct||0) < 100"}}, [&] {
      ProgressRingSignal(h, "($_ausweispct||0)", "progress-ring--xl");
      h.el("span", {{"class", "ausweis-scan__title"}}, loc.T("empty.uploading_title"));
    });
    h.el("span", {{"class", "ausweis-scan__phase"}, {ds::kShow, "($_ausweispct||0) >= 100"}}, [&] {
      h.el("span", {{"class", "ausweis-scan__doc"}}, [&] {
        h.el("span", {{"class", "ausweis-scan__chip"}});
        h.el("span", {{"class", "ausweis-scan__line"}});
        h.el("span", {{"class", "ausweis-scan__line"}});
        h.el("span", {{"class", "ausweis-scan__line ausweis-scan__line--short"}});
        h.el("span", {{"class", "ausweis-scan__beam"}});
      });
      h.el("span", {{"class", "ausweis-scan__copy"}}, [&] {
        h.el("span", {{"class", "ausweis-scan__title"}}, [&] {
          h.text(loc.T("empty.scanning_title"));
          h.el("span", {{"class", "ausweis-scan__dots"}}, [&] {
            for (int i = 0; i < 3; ++i) h.el("i");
          });
        });
        h.el("span", {{"class", "ausweis-scan__hint"}}, loc.T("empty.scanning_hint"));
      });
      h.el("span", {{"class", "ausweis-scan__bar"}}, [&] { h.el("span"); });
    });
  });
}

void AusweisScan(Html& h, const i18n::Localizer& loc, const AusweisScanConfig& c) {
  const std::string drag = c.dragSig();
  const std::string cls = c.ExtraClass.empty() ? "empty-dropzone" : "empty-dropzone " + c.ExtraClass;
  // Entering a child element also fires dragleave on the label; the relatedTarget test ignores
  // that, so the highlight doesn't flicker. The drag events stay cancelled during a scan, which
  // keeps the browser from opening a file dropped then.
  h.el("label",
       {{"for", c.inputID()},
        {"class", cls},
        {ds::kSignals, ausweisScanSignalsJSON(c)},
        {ds::cls("is-dragging"), "$" + drag + " && !$_ausweisScan"},
        {ds::cls("is-scanning"), "$_ausweisScan"},
        {ds::on("dragenter", "__prevent"), "!$_ausweisScan && ($" + drag + " = true)"},
        {ds::on("dragover", "__prevent"), "!$_ausweisScan && ($" + drag + " = true)"},
        {ds::on("dragleave"), "!ctx.el.contains(evt.relatedTarget) && ($" + drag + " = false)"},
        {ds::on("drop", "__prevent__stop"), ausweisScanDropJS(c)}},
       [&] {
         h.el("span", {{"class", "empty-dropzone__prompt"}, {ds::kShow, "!$_ausweisScan"}}, [&] {
           web::IconClass(h, "upload", "icon--lg");
           h.el("span", {{"class", "empty-dropzone__title"}}, loc.T("empty.dropzone_title"));
           h.el("span", {{"class", "empty-dropzone__hint"}}, loc.T("empty.dropzone_hint"));
           h.el("span", {{"class", "empty-dropzone__types"}}, kScanTypes);
         });
         AusweisScanOverlay(h, loc);
       });
  // A failed upload (an error answer or a network failure) ends the scan
  // state again: without a job no stream event would ever end it.
  h.el("form",
       {{"id", c.formID()},
        {"enctype", "multipart/form-data"},
        {"style", "display:none"},
        {ds::kOnFetch, std::string(ds::kFetchFailed) + " && " + std::string(ds::kFetchGaveUp) +
                           " && evt.detail.elId === " + web::jsString(c.inputID()) + " && ($_ausweisScan = false)"}},
       [&] {
         // The form is posted with the file under the name "ausweis", so a rename has to be
         // matched by the scan route.
         h.voidEl("input", {{"type", "file"},
                            {"id", c.inputID()},
                            {"name", "ausweis"},
                            {"accept", kScanAccept},
                            {ds::on("change"), ausweisScanChangeJS(c.formID())}});
       });
}

void AusweisLookupField(Html& h, const i18n::Localizer& loc, const AusweisLookupConfig& c) {
  const std::string cls = c.ExtraClass.empty() ? "ausweis-lookup" : "ausweis-lookup " + c.ExtraClass;
  h.el("div", {{"class", cls}, {ds::kSignals, "{lookup_id: '', _lookup_msg: '', _lookupBusy: false}"}}, [&] {
    h.el("div", {{"class", "ausweis-lookup__row"}}, [&] {
      // Enter is cancelled before the other checks, so even with a blank field it can't submit a
      // surrounding form.
      h.voidEl("input", {{"type", "text"},
                         {"class", "form-input ausweis-lookup__input"},
                         {ds::kBind, "lookup_id"},
                         {"autocomplete", "off"},
                         {"autocapitalize", "characters"},
                         {"spellcheck", "false"},
                         {"placeholder", loc.T("lookup.field.placeholder")},
                         {"aria-label", loc.T("lookup.field.label")},
                         {ds::on("keydown"),
                          "evt.key === 'Enter' && (evt.preventDefault(), $lookup_id?.trim() && !$_lookupBusy && "
                          "($_lookupBusy = true, $_lookup_msg = '', " +
                              ds::post("/api/cars/lookup") + "))"}});
      // The disabled expression makes the checks that the Enter handler makes inline: an input of
      // spaces trims to '' and keeps the button off, as does a running lookup. The click script
      // therefore needs no test of its own.
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--secondary ausweis-lookup__btn"},
            {ds::attr("disabled"), "!$lookup_id?.trim() || $_lookupBusy"},
            {ds::kOnClick, "$_lookupBusy = true; $_lookup_msg = ''; " + ds::post("/api/cars/lookup")}},
           loc.T("lookup.field.button"));
    });
    h.el("p", {{"class", "ausweis-lookup__msg"},
               {ds::kShow, "$_lookup_msg"},
               {ds::kText, "$_lookup_msg"},
               {"role", "status"},
               {"aria-live", "polite"}});
  });
}

}  // namespace movantra::ui
