/*
 * Renders the upload dialog as HTML: a rail of cards, an editor for the selected image, and a
 * footer to scan or discard the batch. Behaviour lives in small browser expressions over shared
 * signals that the dialog element declares. $editSlot selects the card being edited, $_scanning
 * marks a running scan, and $_intakeConfirm swaps the footer for the discard question. Each
 * unfinished upload also has a percentage signal, which must be declared under the same name its
 * card reads.
 */
#include "features/intake/dialog.hpp"

#include <fmt/format.h>

#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"

namespace movantra::features::intake {
namespace ds = web::ds;

namespace {

// A query value: everything but unreserved characters percent-encoded.
std::string queryValue(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: bytes from 0x80 up would be negative in a signed char and index
  // outside kHex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else {
      // High nibble first: a space (0x20) becomes "%20", and a two-byte UTF-8 character becomes
      // two such groups.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The id is encoded as a single path segment; a slash in it becomes "%2F" and cannot add a level
// to the route.
std::string carBase(std::string_view carID) { return "/api/cars/" + queryValue(carID); }

// The stored angle in its shortest decimal form (90, -12.5).
std::string angleText(double a) { return fmt::format("{}", a == 0 ? 0.0 : a); }

// Used both as the button's id and in its fetch handler's comparison, so the two cannot drift
// apart.
const char* kScanAllID = "intake-scan-all";

}  // namespace

// The one source of this name for the dialog's signals, the rail's signals and the card's ring.
std::string intakePctSignal(int64_t slot) { return fmt::format("_upl_intake_pct_{}", slot); }

// $editSlot starts at -1, which means no card is selected and keeps the editor hidden. The first
// literal leaves the object open, so each unfinished card can append a comma and its entry; slot 2
// adds "_upl_intake_pct_2" with value 0. Ready cards have no ring and get no signal.
std::string intakeModalSignals(const std::vector<IntakeCardData>& cards) {
  std::string s = R"({"_intakeConfirm":false,"editSlot":-1,"editAngle":0,"editCrop":"","_scanning":false,"_addDrag":false)";
  for (const auto& c : cards)
    if (!c.Ready) s += fmt::format(R"(,"{}":0)", intakePctSignal(c.Slot));
  s += "}";
  return s;
}

// The ids go in as quoted script literals. $tabId is not among the signals declared by this
// dialog, so the surrounding page has to provide it.
std::string intakeAddDropJS(std::string_view carID, std::string_view batchID) {
  return "__intakeAddMore(" + web::jsString(carID) + ", " + web::jsString(batchID) + ", evt.dataTransfer.files, $tabId)";
}

// The length test skips a change event that leaves no file selected.
std::string intakeAddChangeJS(std::string_view carID, std::string_view batchID) {
  return "ctx.el.files.length > 0 && __intakeAddMore(" + web::jsString(carID) + ", " + web::jsString(batchID) +
         ", ctx.el.files, $tabId)";
}

// Returns expression text, not a state. With 2 of 3 uploaded it is the constant "true"; with 3 of
// 3 the button follows $_scanning. The Total test keeps an empty batch disabled, although 0 >= 0
// holds.
std::string intakeScanDisabled(const IntakeFooterData& f) {
  return f.Total > 0 && f.Uploaded >= f.Total ? "$_scanning" : "true";
}

// $_scanning is set before the request goes out, so the button locks at once and a second click
// does not start another scan. Any Kind other than "booklet" takes the entries route.
std::string intakeScanAction(const IntakeFooterData& f) {
  std::string route = f.Kind == "booklet" ? "/booklet/scan/batch" : "/entries/scan/batch";
  return "$_scanning = true; " + ds::post(carBase(f.CarID) + route + "?batch=" + queryValue(f.BatchID));
}

// Wraps the angle into -180 up to but not including 180. From 180, a right turn gives 180 + 90 +
// 540 = 810, then 810 % 360 = 90, then -90. Adding 540 (360 + 180) keeps the dividend positive,
// since % in JavaScript keeps the sign. Number() guards against a text value, for which + would
// join the digits.
std::string intakeRotateJS(int step) {
  return fmt::format("$editAngle = ((Number($editAngle) {} 90 + 540) % 360) - 180", step < 0 ? "-" : "+");
}

ui::UploadCardData intakeUploadCard(const i18n::Localizer& loc, const IntakeCardData& c) {
  ui::UploadCardData d{.InstanceID = "intake", .Slot = int(c.Slot), .Name = c.Name};
  d.Edited = c.Edited;
  d.EditedLabel = loc.T("cardetail.intake.edited");
  // The PDF placeholder is for files without a thumbnail; a PDF that has one shows the image.
  d.PDF = c.PDF && c.Thumb.empty();
  if (!c.Thumb.empty()) {
    d.ThumbURI = "data:image/jpeg;base64," + c.Thumb;
    d.ThumbAspect = c.Aspect;
  }
  // A finished card drops the bar and follows $_scanning instead of a percentage; the early return
  // below keeps the upload expressions off it.
  if (c.Ready) {
    d.Phase = loc.T("cardetail.intake.ready");
    d.NoBar = true;
    d.ScanSignal = "$_scanning";
    // PDFs get no click handler, so they can never become the $editSlot that rotation and cropping
    // work on.
    if (!c.PDF) {
      const std::string slot = std::to_string(c.Slot);
      d.Editable = true;
      // A click first selects the slot and restores the stored angle, then hands the card element
      // to the loader. angleText writes a negative zero as plain 0.
      d.Attrs = {{"data-slot", slot},
                 {"data-crop", c.Crop},
                 {std::string(ds::kClass), "{'upl-card--sel': $editSlot === " + slot + "}"},
                 {std::string(ds::kOnClick), "$editSlot = " + slot + "; $editAngle = " + angleText(c.Angle) +
                                                 "; __intakeEditLoad(ctx.el)"}};
    }
    return d;
  }
  // The fallback makes the ring read 0 while the signal has no value yet.
  const std::string pct = "($" + intakePctSignal(c.Slot) + "||0)";
  d.Phase = loc.T("cardetail.intake.uploading");
  d.RingSignal = pct;
  // At 100 percent the bytes are sent but the card is not Ready, so the text changes to processing
  // until a Ready card is rendered. The translations are quoted as JSON strings, so an apostrophe
  // or quote in them cannot break the expression.
  d.PhaseExpr = pct + " >= 100 ? " + web::jsonString(loc.T("cardetail.intake.processing")) + " : " +
                web::jsonString(loc.T("cardetail.intake.uploading"));
  return d;
}

// Neither a click on the backdrop nor the browser's cancel event (Escape) closes the dialog; both
// raise $_intakeConfirm so that the footer asks first. A click counts as backdrop only when its
// target is the dialog element itself, which clicks on the content are not. A null provider leaves
// out the AI disclaimer.
void IntakeModal(web::Html& h, const i18n::Localizer& loc, const IntakeModalData& d, const web::Provider* provider) {
  h.el("dialog",
       {{"id", "intake-modal"},
        {"class", "intake-modal form-modal form-modal--wide"},
        {std::string(ds::kSignals), web::Json::Of(intakeModalSignals(d.Cards))},
        {std::string(ds::kOnClick), "evt.target === ctx.el && ($_intakeConfirm = true)"},
        {ds::on("cancel", "__prevent"), "$_intakeConfirm = true"},
        {std::string(ds::kInit), std::string(ds::kShowModal)}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, loc.T("cardetail.intake.title"));
             // A count of zero or below shows no label at all.
             if (d.Remaining > 0)
               h.el("span", {{"class", "intake-remaining"}},
                    loc.Tf("cardetail.journal.scans_left", {{"Count", d.Remaining}}, d.Remaining));
           });
           h.el("div", {{"class", "form-body intake-body"}}, [&] {
             IntakeRail(h, loc, d.CarID, d.BatchID, d.Cards);
             IntakeEditor(h, loc, d.CarID, d.BatchID);
           });
           // The picker is opened by the rail's label, whose "for" must equal this id. It sits
           // outside the rail element, so rendering the rail again does not replace it.
           h.voidEl("input", {{"type", "file"},
                              {"id", "intake-add-input"},
                              {"class", "visually-hidden"},
                              web::flag("multiple"),
                              {"accept", "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf"},
                              {ds::on("change"), intakeAddChangeJS(d.CarID, d.BatchID)}});
           h.el("div", {{"class", "intake-foot"}}, [&] {
             if (provider) web::AIDisclaimer(h, "ai.purpose.ocr", *provider, ui::LocText(loc));
             // The values are matched to IntakeFooterData by position, so reordering that struct's
             // fields would mix them up here.
             IntakeFooter(h, loc, {d.CarID, d.BatchID, d.Kind, d.Uploaded, d.Total});
           });
         });
       });
}

void IntakeRail(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view batchID,
                const std::vector<IntakeCardData>& cards) {
  // Cards added after the dialog opened declare their percentage signal
  // here, before their ring reads it; a running upload keeps its value.
  std::string pending = "{";
  // The size test places commas: at size 1 only the opening brace is there, so the first entry
  // gets none.
  for (const auto& c : cards)
    if (!c.Ready) pending += (pending.size() > 1 ? "," : "") + fmt::format(R"("{}":0)", intakePctSignal(c.Slot));
  // With every card ready the text is just "{}", two characters, and the attribute below is left
  // out.
  pending += "}";
  h.el("div",
       {{"id", "intake-rail"},
        {"class", "intake-rail"},
        web::when(pending.size() > 2, web::Attr{std::string(ds::kSignalsIfMissing), web::Json::Of(pending).text()})},
       [&] {
         for (const auto& c : cards) ui::UploadCard(h, intakeUploadCard(loc, c));
         // Browsers allow a drop only where dragover's default is prevented, hence the handler
         // that does nothing else. The drop handler clears $_addDrag itself because no dragleave
         // follows a drop, and preventing its default stops the browser from opening the file.
         h.el("label",
              {{"class", "intake-add"},
               {"for", "intake-add-input"},
               {std::string(ds::kClass), "{'intake-add--drag': $_addDrag}"},
               {ds::on("dragover", "__prevent"), "void 0"},
               {ds::on("dragenter"), "$_addDrag = true"},
               {ds::on("dragleave"), "$_addDrag = false"},
               {ds::on("drop", "__prevent__stop"), "$_addDrag = false; " + intakeAddDropJS(carID, batchID)}},
              [&] {
                web::IconClass(h, "plus", "intake-add__icon");
                h.el("span", {}, loc.T("cardetail.intake.add_more"));
              });
       });
}

void IntakeEditor(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view batchID) {
  // Hidden rather than removed when no card is selected, so its elements exist before the first
  // card is clicked.
  h.el("div", {{"id", "intake-editor"}, {"class", "intake-editor"}, {std::string(ds::kShow), "$editSlot >= 0"}}, [&] {
    h.el("div",
         {{"id", "intake-edit-stage"},
          {"class", "intake-edit-stage"},
          {"data-car", std::string(carID)},
          {"data-batch", std::string(batchID)}},
         [&] {
           // The rotated image lies inside the zoom box while the crop frame is its sibling, so
           // turning the image does not turn the frame.
           h.el("div", {{"id", "intake-edit-zoom"}, {"class", "intake-edit-zoom"}}, [&] {
             h.voidEl("img", {{"id", "intake-edit-img"},
                              {"class", "intake-edit-img"},
                              {"alt", ""},
                              {ds::attr("style"), "'transform: rotate(' + Number($editAngle) + 'deg)'"}});
           });
           h.el("div", {{"id", "intake-crop"}, {"class", "intake-crop"}, {"style", "display:none"}});
         });
    h.voidEl("input", {{"type", "hidden"}, {"id", "edit-crop-input"}, {std::string(ds::kBind), "editCrop"}});
    h.el("div", {{"class", "intake-edit-row intake-edit-rotate"}}, [&] {
      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary btn--sm"}, {std::string(ds::kOnClick), intakeRotateJS(-1)}},
           [&] {
             web::Icon(h, "rotate-ccw");
             // The degree sign is spelled as its two UTF-8 bytes. A hex digit straight after the
             // last escape would be read as part of it.
             h.el("span", {}, "-90\xC2\xB0");
           });
      // Slider, turn buttons and angle label share $editAngle, so each follows the others. The
      // buttons write a half turn as -180, which lies within this range.
      h.voidEl("input", {{"type", "range"},
                         {"class", "intake-edit-slider"},
                         {"min", "-180"},
                         {"max", "180"},
                         {"step", "1"},
                         {"aria-label", loc.T("cardetail.intake.rotate")},
                         {"title", loc.T("cardetail.intake.rotate")},
                         {std::string(ds::kBind), "editAngle"}});
      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary btn--sm"}, {std::string(ds::kOnClick), intakeRotateJS(1)}},
           [&] {
             web::Icon(h, "rotate-cw");
             h.el("span", {}, "+90\xC2\xB0");
           });
      // Rounding affects the display only; the signal keeps its fraction.
      h.el("span", {{"class", "intake-edit-angle"}, {std::string(ds::kText), "Math.round(Number($editAngle)) + '\xC2\xB0'"}},
           "0\xC2\xB0");
    });
    h.el("div", {{"class", "intake-edit-row intake-edit-zoomrow"}}, [&] {
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--secondary btn--sm"},
            {"aria-label", "Zoom out"},
            {"title", "Zoom out"},
            {std::string(ds::kOnClick), "__intakeZoom(-1)"}},
           [&] { web::Icon(h, "zoom-out"); });
      // Zoom has no signal: the buttons pass only a direction to __intakeZoom, and this label
      // starts as fixed text.
      h.el("span", {{"id", "intake-edit-zoomlabel"}, {"class", "intake-edit-zoomlabel"}}, "100%");
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--secondary btn--sm"},
            {"aria-label", "Zoom in"},
            {"title", "Zoom in"},
            {std::string(ds::kOnClick), "__intakeZoom(1)"}},
           [&] { web::Icon(h, "zoom-in"); });
    });
    h.el("p", {{"class", "form-hint intake-edit-hint"}}, loc.T("cardetail.intake.crop_hint"));
    h.el("div", {{"class", "intake-edit-actions"}}, [&] {
      // Resetting leaves $editSlot alone, so the editor stays open, and it sends no request.
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--secondary"},
            {std::string(ds::kOnClick), "$editAngle = 0; __intakeEditReset()"}},
           loc.T("cardetail.intake.reset"));
      // Closing just deselects the card and sends nothing to the server.
      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {std::string(ds::kOnClick), "$editSlot = -1"}},
           loc.T("cardetail.intake.edit_close"));
      // The address names only the car and the batch, not the slot or angle. The request comes
      // before $editSlot is cleared; in the other order the slot would already be -1 when it is
      // made.
      h.el("button",
           {{"type", "button"},
            {"id", "intake-edit-apply"},
            {"class", "btn btn--primary"},
            {std::string(ds::kOnClick),
             ds::post(carBase(carID) + "/uploads/transform?batch=" + queryValue(batchID)) + "; $editSlot = -1"}},
           loc.T("cardetail.intake.apply"));
    });
  });
}

// A current of 0 or less gives the general scanning text, which the footer uses as its starting
// state; 3 of 8 gives the counted text. Both carry the same id, so one can take the other's place.
void IntakeScanProgress(web::Html& h, const i18n::Localizer& loc, int64_t current, int64_t total) {
  h.el("span",
       {{"id", "scan-progress"}, {"class", "intake-progress intake-scanprogress"}, {std::string(ds::kShow), "$_scanning"}},
       current <= 0 ? loc.T("cardetail.intake.scanning")
                    : loc.Tf("cardetail.intake.scan_progress", {{"Current", current}, {"Total", total}}));
}

void IntakeFooter(web::Html& h, const i18n::Localizer& loc, const IntakeFooterData& f) {
  // Must match the condition in intakeScanDisabled: this one sets the plain disabled attribute,
  // which holds until the browser evaluates the expression.
  const bool ready = f.Total > 0 && f.Uploaded >= f.Total;
  h.el("div", {{"id", "intake-footer"}, {"class", "modal__footer"}}, [&] {
    // This block and the confirm block below test opposite values of $_intakeConfirm, so exactly
    // one of them shows.
    h.el("div", {{"class", "intake-footer__main"}, {std::string(ds::kShow), "!$_intakeConfirm"}}, [&] {
      // Shown while no scan runs; the scan progress that follows uses the opposite condition and
      // takes its place.
      h.el("span", {{"class", "intake-progress"}, {std::string(ds::kShow), "!$_scanning"}},
           loc.Tf("cardetail.intake.progress", {{"Uploaded", f.Uploaded}, {"Total", f.Total}}));
      IntakeScanProgress(h, loc, 0, f.Total);
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--secondary"},
            {ds::attr("disabled"), "$_scanning"},
            {std::string(ds::kOnClick), "$_intakeConfirm = true"}},
           loc.T("cardetail.intake.cancel"));
      // A scan whose request fails (no job could be recorded, or the
      // network) ends the scanning state, so the dialog does not stay busy.
      h.el("button",
           {{"type", "button"},
            {"id", kScanAllID},
            {"class", "btn btn--primary"},
            web::when(!ready, web::flag("disabled")),
            {ds::attr("disabled"), intakeScanDisabled(f)},
            {std::string(ds::kOnClick), intakeScanAction(f)},
            {std::string(ds::kOnFetch), std::string("evt.detail.elId === '") + kScanAllID + "' && " +
                                            std::string(ds::kFetchFailed) + " && ($_scanning = false)"}},
           [&] {
             h.el("span", {{std::string(ds::kShow), "!$_scanning"}}, loc.T("cardetail.intake.scan_all"));
             h.el("span", {{"class", "intake-btn-busy"}, {std::string(ds::kShow), "$_scanning"}},
                  loc.T("cardetail.intake.scanning"));
           });
    });
    h.el("div", {{"class", "intake-footer__confirm"}, {std::string(ds::kShow), "$_intakeConfirm"}}, [&] {
      h.el("span", {{"class", "intake-confirm__text"}}, loc.T("cardetail.intake.discard_confirm"));
      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {std::string(ds::kOnClick), "$_intakeConfirm = false"}},
           loc.T("cardetail.intake.keep"));
      // The one control here that sends the discard request, and it covers the whole batch.
      // Cancel, Escape and the backdrop only bring up this question.
      h.el("button",
           {{"type", "button"},
            {"id", "intake-discard"},
            {"class", "btn btn--danger"},
            {std::string(ds::kOnClick), ds::del(carBase(f.CarID) + "/uploads?batch=" + queryValue(f.BatchID))}},
           loc.T("cardetail.intake.discard"));
    });
  });
}

}  // namespace movantra::features::intake
