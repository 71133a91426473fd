/*
 * Builds the dialogs in which a user checks what was read from scanned documents before it is
 * saved: one entry, a batch of invoices or the records of a service booklet, and a plain dialog
 * for errors. A review goes through three steps: its data is written as a JSON object of browser
 * signals, inputs are rendered with bindings to paths inside it, and the save button gets an
 * expression that gathers the signals into the request. The steps must agree on key names and
 * indexes. In particular a card's Index has to equal its place in the list, since the signals are
 * keyed by place and the bindings by Index.
 */
#include "features/intake/ocr_review.hpp"
#include "features/ledger/buttons.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "core/gojson.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/catalog.hpp"
#include "model/civil.hpp"
#include "views/format.hpp"
#include "model/car.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::intake {

namespace ds = web::ds;

namespace {

// Returns a reference, either into the given optional or to one shared empty list, so nothing is
// copied. The optional has to outlive the result; a temporary must not be passed.
const std::vector<OCRLineItem>& linesOf(const std::optional<std::vector<OCRLineItem>>& l) {
  static const std::vector<OCRLineItem> none;
  return l ? *l : none;
}

// Two decimals with a point in every language: 1234.5 gives "1234.50".
std::string fixed2(double v) { return fmt::format("{:.2f}", v); }

// The amount a dialog starts with: the lines' sum when nothing was read.
double startAmount(double amount, const std::vector<OCRLineItem>& lines) {
  // Lines of 120.50 and 30.00 with no amount read start the field at 150.50; without lines it
  // stays 0. An amount that was read is kept even when the lines add up to something else, which
  // reconcileWarning then points out.
  return amount == 0 ? ocrLineItemSum(lines) : amount;
}

// A line as the save commands read it; empty kind, items and reason left out.
void writeLine(gojson::Writer& w, const OCRLineItem& l) {
  w.beginObject();
  w.key("description").string(l.Description);
  w.key("amount").number(l.Amount);
  if (!l.Kind.empty()) w.key("kind").string(l.Kind);
  if (!l.CatalogItems.empty()) {
    // Written as an array here, unlike a booklet record's works, which bookletSignals writes as
    // one joined string.
    w.key("catalog_items").beginArray();
    for (const auto& c : l.CatalogItems) w.string(c);
    w.endArray();
  }
  if (!l.Reason.empty()) w.key("reason").string(l.Reason);
  w.endObject();
}

// The lines keyed by their index.
void writeLines(gojson::Writer& w, const std::vector<OCRLineItem>& lines) {
  // An object and not an array, because an input is bound by a path such as "positions.0.kind".
  // Without lines it is an empty object, which listValue turns into an empty array.
  w.beginObject();
  for (size_t i = 0; i < lines.size(); ++i) {
    w.key(std::to_string(i));
    writeLine(w, lines[i]);
  }
  w.endObject();
}

// Writes into an object the caller has already begun and does not end it, so that the single
// dialog can have these keys at the top and a batch can have them inside each invoice. entryFields
// and lineTable bind to these names.
void writeInvoiceFields(gojson::Writer& w, std::string_view date, int64_t km, std::string_view description,
                        std::string_view vendor, std::string_view art, double amount,
                        const std::vector<OCRLineItem>& lines) {
  w.key("date").string(date);
  w.key("km").integer(km);
  w.key("description").string(description);
  w.key("vendor").string(vendor);
  w.key("art").string(art);
  w.key("amount").number(startAmount(amount, lines));
  w.key("positions");
  writeLines(w, lines);
}

// A stored "YYYY-MM-DD" in the reader's form; other texts as they are.
std::string localDateText(const i18n::Localizer& loc, const std::string& iso) {
  // A text that does not parse as a date is shown unchanged, so that what was read is not lost
  // from view.
  auto t = model::parseDate(iso);
  if (!t) return iso;
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*t)});
}

// The separator ", " is the one worksPicker's expression writes back, so the signal has the same
// form before and after an edit. No list and an empty list both give "".
std::string joinIDs(const std::optional<std::vector<std::string>>& ids) {
  std::string out;
  if (!ids) return out;
  for (const auto& id : *ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

// A query value: unreserved characters as they stand, every other byte
// percent-encoded.
std::string previewQueryValue(std::string_view s) {
  // The loop variable is unsigned so that bytes from 0x80 up format as two hex digits. A space
  // becomes "%20" and "ü", two bytes in UTF-8, becomes "%C3%BC".
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A signal path below a keyed list: "invoices.2.included".
std::string path(std::string_view list, int64_t index, std::string_view key) {
  return fmt::format("{}.{}.{}", list, index, key);
}

// The list signal as an array in index order (the keys are integers, which
// objects enumerate in ascending order).
std::string listValue(std::string_view name) { return "Object.values(" + ds::signalObject(name) + ")"; }

// The live caption of a list save: the message's "{n}" replaced by the
// number of included items.
std::string countCaption(const i18n::Localizer& loc, std::string_view key, std::string_view list) {
  // The expression reads the included flags in the browser, so the number follows each tick: with
  // three items and one unticked, "{n}" becomes 2. jsString quotes the translated text, which may
  // itself hold quotes.
  return web::jsString(loc.T(key)) + ".replace('{n}', String(" + listValue(list) +
         ".filter(x => x.included).length))";
}

// A dialog declares its lists afresh: the library merges an object signal
// into what an earlier dialog left under the same name (or an array another
// dialog declared), so the list is removed before the dialog's signals are
// merged. Key-form signals are evaluated in attribute order, before the
// object form that follows.
web::Attr freshLists(std::string_view list) {
  // The signal named here is just a carrier for the call; nothing in these dialogs reads its
  // value.
  return {"data-signals-_review_fresh", "ctx.signals.remove(" + web::jsString(list) + ")"};
}

// The caller chooses what the close button does: a review dialog asks before discarding, the error
// dialog closes at once.
void header(web::Html& h, const i18n::Localizer& loc, const std::string& title, std::string_view closeClick) {
  h.el("div", {{"class", "form-header"}}, [&] {
    h.el("h2", {{"class", "form-title"}}, title);
    ledger::closeButton(h, loc, closeClick);
  });
}

void aiNote(web::Html& h, const i18n::Localizer& loc, const ai::Provider& p) {
  ui::LocText text(loc);
  // The provider is handed over member by member in positional order, so the order here has to
  // follow the fields of web::Provider.
  web::AIDisclaimer(h, "ai.purpose.ocr", web::Provider{p.ID, p.Name, p.CountryKey, p.FADPAdequate, p.NoteKey}, text);
}

void confidenceBadge(web::Html& h, const i18n::Localizer& loc, double c) {
  h.el("span", {{"class", ocrConfidenceClass(c)}}, ocrConfidenceLabel(loc, c));
}

void vendorLine(web::Html& h, const i18n::Localizer& loc, std::string_view vendor) {
  if (vendor.empty()) return;
  h.el("p", {{"class", "ocr-vendor"}}, [&] {
    h.text(loc.T("ocr.vendor"));
    h.text(": ");
    h.el("strong", {}, vendor);
  });
}

void usageLine(web::Html& h, const i18n::Localizer& loc, int64_t used, int64_t cap) {
  h.el("p", {{"class", "ocr-usage"}},
       loc.Tf("ocr.usage", {{"Used", std::to_string(used)}, {"Cap", std::to_string(cap)}}));
}

// Compares against the amount as it was read, not the start value from startAmount. The warning is
// rendered once with the dialog and does not follow later edits of the amount field.
void reconcileWarning(web::Html& h, const i18n::Localizer& loc, const std::vector<OCRLineItem>& lines,
                      double total) {
  if (!ocrTotalDiverges(lines, total)) return;
  h.el("p", {{"class", "ocr-reconcile-warning"}},
       loc.Tf("ocr.reconcile", {{"Sum", fixed2(ocrLineItemSum(lines))}, {"Total", fixed2(total)}}));
}

// A form field; id empty for the cards, whose fields carry none.
template <class Input>
void reviewField(web::Html& h, std::string_view id, const std::string& label, bool full, Input&& input) {
  // The input is written by the callback inside the field's div. With an id, the label's "for"
  // needs the same id on that input, so callers pass it in both places.
  h.el("div", {{"class", full ? "form-field form-field--full" : "form-field"}}, [&] {
    if (id.empty())
      h.el("label", {{"class", "form-label"}}, label);
    else
      h.el("label", {{"class", "form-label"}, {"for", id}}, label);
    input();
  });
}

// An empty list for an empty id, so that no input is given an empty id attribute.
web::Attrs idAttr(std::string_view id) { return id.empty() ? web::Attrs{} : web::Attrs{{"id", std::string(id)}}; }

void kindOptions(web::Html& h, const i18n::Localizer& loc, const std::vector<std::string>& kinds) {
  // The option's value is the stored kind and only its text is translated, so the saved data does
  // not depend on the reader's language.
  for (const auto& k : kinds) h.el("option", {{"value", k}}, i18n::KindLabel(loc, k));
}

// The five entry fields, bound below prefix ("" for the single dialog,
// "invoices.2." for a card); ids only in the single dialog.
void entryFields(web::Html& h, const i18n::Localizer& loc, std::string_view prefix, bool withIDs) {
  // Cards repeat these fields, and an id may occur once in a page; withIDs false therefore makes
  // every id empty, which idAttr and reviewField then leave out.
  auto id = [&](std::string_view s) { return withIDs ? std::string(s) : std::string(); };
  // The prefix brings its own trailing dot: "invoices.2." and "date" make "invoices.2.date", while
  // an empty prefix leaves the top-level signal "date".
  auto bound = [&](std::string_view key) { return std::string(prefix) + std::string(key); };
  h.el("div", {{"class", "form-grid"}}, [&] {
    reviewField(h, id("ocr-date"), loc.T("table.th.date"), false, [&] {
      h.voidEl("input", {idAttr(id("ocr-date")), {"type", "date"}, {"class", "form-input"}, {ds::kBind, bound("date")},
                         web::flag("required")});
    });
    reviewField(h, id("ocr-km"), loc.T("cardetail.batterie.field.km"), false, [&] {
      h.voidEl("input", {idAttr(id("ocr-km")), {"type", "number"}, {"class", "form-input"}, {"min", "0"},
                         {"placeholder", "0"}, {ds::kBind, bound("km")}});
    });
    std::string desc = loc.T("table.th.description");
    reviewField(h, id("ocr-description"), desc, true, [&] {
      h.voidEl("input", {idAttr(id("ocr-description")), {"type", "text"}, {"class", "form-input"},
                         {"placeholder", desc}, {ds::kBind, bound("description")}, web::flag("required")});
    });
    // This is the kind of the whole entry, from EntryKinds. The lines below have kinds of their
    // own, from PositionKinds, and the two are bound to separate signals.
    reviewField(h, id("ocr-type"), loc.T("ocr.field.art_total"), false, [&] {
      h.el("select", {idAttr(id("ocr-type")), {"class", "form-input"}, {ds::kBind, bound("art")}},
           [&] { kindOptions(h, loc, model::EntryKinds()); });
    });
    reviewField(h, id("ocr-amount"), loc.T("ocr.field.amount_chf"), false, [&] {
      h.voidEl("input", {idAttr(id("ocr-amount")), {"type", "number"}, {"class", "form-input"}, {"step", "0.01"},
                         {"min", "0"}, {"placeholder", "0.00"}, {ds::kBind, bound("amount")}, web::flag("required")});
    });
  });
}

// The line table; each line's kind bound below prefix ("positions." or
// "invoices.2.positions.").
void lineTable(web::Html& h, const i18n::Localizer& loc, const std::vector<OCRLineItem>& lines,
               std::string_view prefix) {
  h.el("table", {{"class", "ocr-lineitems-table"}}, [&] {
    h.el("thead", {}, [&] {
      h.el("tr", {}, [&] {
        h.el("th", {}, loc.T("table.th.description"));
        h.el("th", {{"class", "ocr-lineitems-amount"}}, loc.T("table.th.amount"));
        h.el("th", {{"class", "ocr-lineitems-kind"}}, loc.T("table.th.kind"));
      });
    });
    h.el("tbody", {}, [&] {
      // One list serves the selects of all rows, so it is fetched once before the loop.
      auto kinds = model::PositionKinds();
      for (size_t i = 0; i < lines.size(); ++i) {
        h.el("tr", {}, [&] {
          h.el("td", {}, lines[i].Description);
          h.el("td", {{"class", "ocr-lineitems-amount"}}, fixed2(lines[i].Amount));
          h.el("td", {{"class", "ocr-lineitems-kind"}}, [&] {
            // The row number has to be the key writeLines used for the same line: prefix
            // "invoices.2.positions." and row 0 bind "invoices.2.positions.0.kind". Description
            // and amount are plain text and reach the save as they were read.
            h.el("select",
                 {{"class", "form-input form-input--xs"}, {ds::kBind, fmt::format("{}{}.kind", prefix, i)}},
                 [&] { kindOptions(h, loc, kinds); });
          });
        });
      }
    });
  });
}

// A review holds a result whose pages are already counted against the
// month's scans: Cancel, the close button and Escape ask first, and only the
// strip's discard button closes the dialog.
constexpr std::string_view kAskDiscard = "$_review_confirm = true";

// The Cancel and save buttons of a review dialog, and the strip that asks
// before the result is thrown away.
void actions(web::Html& h, const i18n::Localizer& loc, const std::string& busyKey, const std::string& action,
             auto&& caption) {
  // The two strips show on opposite values of $_review_confirm, so exactly one is visible: first
  // Cancel and save, then, once discarding is asked for, keep and discard. While the question
  // stands, the save button is hidden.
  h.el("div", {{"class", "form-actions"}, {ds::kShow, "!$_review_confirm"}}, [&] {
    h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, kAskDiscard}},
         loc.T("common.cancel"));
    // caption may be a text or a callback that writes markup; the batch dialogs use the latter for
    // a live count. busyKey carries the kind of dialog and the car id, so that the key is distinct
    // per dialog and vehicle.
    h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}, ds::SubmitActionAttrs(busyKey, action)},
         caption);
  });
  h.el("div", {{"class", "form-actions review-discard"}, {ds::kShow, "$_review_confirm"}}, [&] {
    h.el("span", {{"class", "review-discard__text"}}, loc.T("ocr.review.discard_confirm"));
    h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, "$_review_confirm = false"}},
         loc.T("ocr.review.keep"));
    // Closes the dialog directly, without going through the question again.
    h.el("button",
         {{"type", "button"}, {"class", "btn btn--danger review-discard__go"}, {ds::kOnClick, ds::kCloseDialog}},
         loc.T("ocr.review.discard"));
  });
}

// The frame of a review dialog: it opens itself when inserted; a click on
// its backdrop does not close it, and Escape asks before discarding, since
// either would lose a result whose pages are already booked.
template <class Body>
void reviewDialog(web::Html& h, std::string_view id, std::string_view list, const std::string& signals,
                  Body&& body) {
  // Signals outlive the dialog that declared them, so $_review_confirm is set to false here; a
  // value left true by an earlier discard would open the new dialog on the discard strip.
  // freshLists stands before the signals object because it must have removed the old list by the
  // time the new one is merged. Escape raises the dialog's cancel event, whose default, closing,
  // is prevented in favour of the question.
  h.el("dialog",
       {{"id", id},
        {"class", "form-modal form-modal--wide"},
        freshLists(list),
        {ds::kSignals, web::Json::Of(signals)},
        {"data-signals-_review_confirm", "false"},
        {ds::on("cancel", "__prevent"), std::string(kAskDiscard)},
        {ds::kInit, ds::kShowModal}},
       [&] { h.el("div", {{"class", "form-modal-content"}}, body); });
}

}  // namespace

// ---- the rules

double ocrLineItemSum(const std::vector<OCRLineItem>& items) {
  // An empty list gives 0, which ocrTotalDiverges takes as nothing to compare.
  double sum = 0;
  for (const auto& i : items) sum += i.Amount;
  return sum;
}

// Tolerates a difference of 1 percent of the total, but at least 1.00. For a total of 250 the
// limit is 2.50: lines of 248 pass and lines of 247 are reported. For a total of 40, 1 percent is
// 0.40, so the limit is 1.00.
bool ocrTotalDiverges(const std::vector<OCRLineItem>& items, double total) {
  double sum = ocrLineItemSum(items);
  // Without lines, or when credits cancel them out, the sum says nothing about the total and no
  // warning is due.
  if (sum <= 0) return false;
  double tolerance = total * 0.01;
  if (tolerance < 1) tolerance = 1;
  return std::abs(total - sum) > tolerance;
}

// The bounds belong to the higher class: exactly 0.85 is high and exactly 0.65 is medium.
// ocrConfidenceLabel repeats both numbers, so a change has to be made in both or colour and
// wording disagree.
std::string ocrConfidenceClass(double c) {
  if (c >= 0.85) return "ocr-confidence ocr-confidence--high";
  if (c >= 0.65) return "ocr-confidence ocr-confidence--medium";
  return "ocr-confidence ocr-confidence--low";
}

std::string ocrConfidenceLabel(const i18n::Localizer& loc, double c) {
  // Rounded for display alone; the wording goes by the unrounded value. A confidence of 0.846
  // shows as 85 percent but still gets the text that asks for a check.
  std::string pct = std::to_string(std::llround(c * 100));
  std::string_view key = c >= 0.85 ? "ocr.confidence" : c >= 0.65 ? "ocr.confidence_check" : "ocr.confidence_careful";
  return loc.Tf(key, {{"Pct", pct}});
}

// ---- the signal objects

std::string ocrSignals(const OCRPreviewData& d) {
  // JSON has no form for NaN or infinity, so the writer is told to put zero in their place;
  // otherwise one such amount could spoil the whole object.
  gojson::Writer w(gojson::NonFinite::Zero);
  w.beginObject();
  // Written at the top level, which is why this dialog calls entryFields with an empty prefix and
  // lineTable with "positions.".
  writeInvoiceFields(w, d.Date, d.Mileage, d.Description, d.Vendor, d.Type, d.Amount, linesOf(d.LineItems));
  w.key("batch_id").string(d.BatchID);
  w.key("source_slot").integer(d.SourceSlot);
  w.key("ocr_store_source").boolean(d.StoreDefault);
  w.endObject();
  return w.take();
}

std::string ocrBatchSignals(const OCRBatchPreviewData& d) {
  gojson::Writer w(gojson::NonFinite::Zero);
  w.beginObject();
  w.key("invoices").beginObject();
  if (d.Invoices)
    for (size_t i = 0; i < d.Invoices->size(); ++i) {
      const auto& inv = (*d.Invoices)[i];
      // The key is the place in the list, while ocrBatchCard binds by the invoice's own Index.
      // With the two apart, a card would show and change the values of another invoice.
      w.key(std::to_string(i)).beginObject();
      writeInvoiceFields(w, inv.Date, inv.Mileage, inv.Description, inv.Vendor, inv.Type, inv.Amount,
                         linesOf(inv.LineItems));
      // Each invoice starts ticked. Unticking changes this flag and does not take the invoice out
      // of the list, so the save request holds every invoice and the flag tells which ones were
      // chosen.
      w.key("included").boolean(true);
      // Kept per invoice, since the invoices of one batch can come from different slots. The
      // single dialog has one such value at the top level.
      w.key("source_slot").integer(inv.SourceSlot);
      w.endObject();
    }
  w.endObject();
  w.key("batch_id").string(d.BatchID);
  w.key("ocr_store_source").boolean(d.StoreDefault);
  w.endObject();
  return w.take();
}

std::string bookletSignals(const BookletPreviewData& d) {
  gojson::Writer w(gojson::NonFinite::Zero);
  w.beginObject();
  w.key("records").beginObject();
  if (d.Records)
    for (size_t i = 0; i < d.Records->size(); ++i) {
      const auto& r = (*d.Records)[i];
      // Keyed by place in the list, and bookletCard binds by the record's Index, so these two have
      // to match as well.
      w.key(std::to_string(i)).beginObject();
      w.key("date").string(r.Date);
      w.key("performed_km").integer(r.PerformedKm);
      w.key("scheduled_km").integer(r.ScheduledKm);
      // The next service, like service_type, has no input in the card: these values are displayed
      // as text and go into the save unchanged.
      w.key("next_service_km").integer(r.NextServiceKm);
      w.key("next_service_date").string(r.NextServiceDate);
      w.key("service_type").string(r.ServiceType);
      // One string of ids such as "a, b", which worksPicker rewrites whole at each change instead
      // of editing an array.
      w.key("catalog_items").string(joinIDs(r.CatalogItems));
      w.key("vendor").string(r.Vendor);
      w.key("oil_spec").string(r.OilSpec);
      w.key("included").boolean(true);
      // The slot of the record's photo is sent under the same key that the invoices use for their
      // source.
      w.key("source_slot").integer(r.PhotoSlot);
      w.endObject();
    }
  w.endObject();
  w.key("batch_id").string(d.BatchID);
  w.key("ocr_store_source").boolean(d.StoreDefault);
  w.endObject();
  return w.take();
}

// ---- parts

void OCRRetentionNotice(web::Html& h, const i18n::Localizer& loc) {
  // The checkbox shares one signal with the whole dialog, and its first state is the StoreDefault
  // written by the signal functions. The dialogs show it when they have a batch id.
  h.el("label", {{"class", "ocr-retention"}}, [&] {
    h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, "ocr_store_source"}});
    h.el("span", {{"class", "ocr-retention__text"}}, [&] {
      h.text(loc.T("assets.retention.keep"));
      h.el("span", {{"class", "ocr-retention__loc"}}, "\u00b7 " + loc.T("assets.retention.loc_local"));
    });
  });
}

void ocrBatchCard(web::Html& h, const i18n::Localizer& loc, const OCRBatchInvoice& inv) {
  const auto& lines = linesOf(inv.LineItems);
  std::string included = path("invoices", inv.Index, "included");
  // An excluded card just gets another class; its inputs stay in place and keep their values, so
  // ticking it again brings everything back.
  h.el("div", {{"class", "ocr-batch-card"}, {ds::kClass, "{'ocr-batch-card--excluded': !$" + included + "}"}}, [&] {
    h.el("div", {{"class", "ocr-batch-card-head"}}, [&] {
      h.el("label", {{"class", "ocr-batch-include"}}, [&] {
        h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, included}});
        h.el("span", {{"class", "ocr-batch-title"}}, [&] {
          h.text(loc.Tf("ocr.batch.card_title",
                        {{"N", std::to_string(inv.Number)}, {"Total", std::to_string(inv.Total)}}));
          if (!inv.PagesLabel.empty()) h.el("span", {{"class", "ocr-batch-pages"}}, "\u2013 " + inv.PagesLabel);
        });
      });
      confidenceBadge(h, loc, inv.Confidence);
    });
    h.el("div", {{"class", "ocr-modal-body"}}, [&] {
      // The picture is embedded in the markup as base64, so it needs no further request. Without a
      // thumbnail the pane is left out altogether.
      if (!inv.ThumbB64.empty())
        h.el("div", {{"class", "ocr-image-pane ocr-image-pane--sm"}}, [&] {
          h.voidEl("img", {{"class", "ocr-invoice-img"},
                           {"src", "data:image/jpeg;base64," + inv.ThumbB64},
                           {"alt", loc.Tf("ocr.batch.card_alt", {{"N", std::to_string(inv.Number)}})}});
        });
      h.el("div", {{"class", "ocr-form-pane"}}, [&] {
        vendorLine(h, loc, inv.Vendor);
        // No ids here, as the list can hold many cards. The line table further down gets the same
        // prefix with "positions." added.
        entryFields(h, loc, fmt::format("invoices.{}.", inv.Index), false);
        if (!lines.empty()) lineTable(h, loc, lines, fmt::format("invoices.{}.positions.", inv.Index));
        reconcileWarning(h, loc, lines, inv.Amount);
      });
    });
  });
}

// The works of a record by the catalogue's service names: a summary of the
// chosen ones that opens on the whole catalogue, group by group. The record's
// signal keeps the ids joined with ", ", rewritten from the ticked boxes on
// every change, so the save posts ids as before.
void worksPicker(web::Html& h, const i18n::Localizer& loc, const BookletRecordView& rec) {
  // The expression form of the path, for example "$records.2.catalog_items".
  const std::string signal = "$" + path("records", rec.Index, "catalog_items");
  const std::string none = loc.T("ocr.booklet.field.works_ph");
  // The conditional makes a temporary in either case, a copy of the ids or an empty list, and the
  // reference keeps it alive until the function ends.
  const auto& ids = rec.CatalogItems ? *rec.CatalogItems : std::vector<std::string>{};
  auto chosen = [&](std::string_view key) { return std::ranges::find(ids, key) != ids.end(); };
  // The names for the first display, in catalogue order and not in the order they were read. An id
  // the catalogue does not know has no name and no box here; it stays in the signal until the
  // first change rewrites it from the boxes.
  std::string names;
  // A vector of pairs and not a map, so that the groups keep the order in which the catalogue
  // first mentions them. The items are pointers into the catalogue, not copies.
  std::vector<std::pair<std::string_view, std::vector<const model::CatalogItem*>>> groups;
  for (const auto& item : model::Catalog()) {
    if (chosen(item.Key)) names += (names.empty() ? "" : ", ") + i18n::ServiceItemLabel(loc, item.Key);
    auto g = std::ranges::find(groups, item.Group, &decltype(groups)::value_type::first);
    // The first item of a group appends it. The iterator comes from insert because growing the
    // vector invalidates earlier ones.
    if (g == groups.end()) g = groups.insert(groups.end(), {item.Group, {}});
    g->second.push_back(&item);
  }
  // The string is built anew from all ticked boxes in page order: boxes "a" and "c" give "a, c",
  // and with none ticked it is empty.
  const std::string ticked =
      signal + " = Array.from(ctx.el.querySelectorAll('input:checked'), (i) => i.value).join(', ')";
  // A change event bubbles up from each checkbox, so this one handler on the surrounding element
  // serves all of them, and ctx.el is the element to search in.
  h.el("details", {{"class", "service-tags__details"}, {ds::on("change"), ticked}}, [&] {
    // Reads the signal, so that the names follow each change.
    h.el("summary",
         {{"class", "service-tags__summary"},
          {ds::kText, "(" + signal +
                          ", Array.from(ctx.el.parentElement.querySelectorAll('input:checked'), "
                          "(i) => i.parentElement.textContent.trim()).join(', ') || " +
                          web::jsString(none) + ")"}},
         names.empty() ? none : names);
    h.el("div", {{"class", "booklet-works"}}, [&] {
      for (const auto& [group, items] : groups)
        h.el("div", {{"class", "service-tags__group"}}, [&] {
          h.el("h4", {{"class", "service-tags__group-title"}}, i18n::GroupLabel(loc, group));
          h.el("div", {{"class", "service-tags__items"}}, [&] {
            for (const auto* item : items)
              h.el("label", {{"class", "form-check"}}, [&] {
                // The boxes are not bound to a signal. Their first state comes from the record's
                // ids, and afterwards the handler above reads them; value has to be the catalogue
                // key, as that is what gets saved.
                h.voidEl("input", {{"type", "checkbox"},
                                   {"value", std::string(item->Key)},
                                   web::when(chosen(item->Key), web::flag("checked"))});
                // Separates the box from its text. The summary takes its names from the label's
                // text and trims this space off again.
                h.text(" ");
                h.text(i18n::ServiceItemLabel(loc, item->Key));
              });
          });
        });
    });
  });
}

void bookletCard(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view batchID,
                 const BookletRecordView& rec) {
  std::string included = path("records", rec.Index, "included");
  // No warnings and an empty list mean the same. The flag is also used further down, where any
  // warning, whatever it is about, marks the kilometre field.
  bool warned = rec.Warnings && !rec.Warnings->empty();
  auto bound = [&](std::string_view key) { return path("records", rec.Index, key); };
  h.el("div", {{"class", "ocr-batch-card"}, {ds::kClass, "{'ocr-batch-card--excluded': !$" + included + "}"}}, [&] {
    h.el("div", {{"class", "ocr-batch-card-head"}}, [&] {
      h.el("label", {{"class", "ocr-batch-include"}}, [&] {
        h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, included}});
        h.el("span", {{"class", "ocr-batch-title"}}, [&] {
          h.text(loc.Tf("ocr.booklet.card_title",
                        {{"N", std::to_string(rec.Number)}, {"Total", std::to_string(rec.Total)}}));
          if (!rec.ServiceType.empty()) h.el("span", {{"class", "ocr-batch-pages"}}, "\u2013 " + rec.ServiceType);
        });
      });
      confidenceBadge(h, loc, rec.Confidence);
    });
    if (warned)
      h.el("ul", {{"class", "booklet-warnings"}}, [&] {
        for (const auto& w : *rec.Warnings) h.el("li", {}, w);
      });
    h.el("div", {{"class", "booklet-card-body"}}, [&] {
      if (rec.HasPhoto) {
        // "t=1" makes the preview route apply the saved crop and rotation, so the photo looks as
        // it did after editing. Both ids are encoded so that a character such as "&" cannot end
        // the value early.
        std::string src = fmt::format("/api/cars/{}/uploads/preview?batch={}&slot={}&t=1", previewQueryValue(carID),
                                      previewQueryValue(batchID), rec.PhotoSlot);
        // The stylesheet magnifies the hovered photo; its origin follows
        // the pointer.
        std::string follow =
            "(r => ctx.el.querySelector('img').style.transformOrigin = "
            "((evt.clientX - r.left) / r.width * 100) + '% ' + ((evt.clientY - r.top) / r.height * 100) + '%')"
            "(ctx.el.getBoundingClientRect())";
        // The pointer's place is turned into percent of the photo's box: for a box that starts at
        // 100 and is 200 wide, a pointer at 150 gives (150 - 100) / 200, or 25%. Measured on each
        // move, so scrolling and resizing need no extra care.
        h.el("div", {{"class", "booklet-photo"}, {"title", loc.T("ocr.booklet.zoom_hint")}, {ds::on("pointermove"), follow}},
             [&] {
               // Loaded lazily, because a booklet can bring many cards and each photo is decoded
               // and encoded anew by the preview route.
               h.voidEl("img", {{"src", web::url(src)}, {"alt", loc.T("ocr.booklet.source_alt")}, {"loading", "lazy"}});
               h.el("span", {{"class", "booklet-photo__zoom"}, {"aria-hidden", "true"}}, "\u2295");
             });
      }
      h.el("div", {{"class", "ocr-form-pane"}}, [&] {
        h.el("div", {{"class", "form-grid"}}, [&] {
          reviewField(h, "", loc.T("table.th.date"), false, [&] {
            h.voidEl("input", {{"type", "date"}, {"class", "form-input"}, {ds::kBind, bound("date")}, web::flag("required")});
          });
          reviewField(h, "", loc.T("cardetail.batterie.field.km"), false, [&] {
            // The placeholder shows that the reading was not found, so an empty field is not taken
            // for a value of 0.
            h.voidEl("input", {{"type", "number"},
                               {"class", warned ? "form-input form-input--warn" : "form-input"},
                               {"min", "0"},
                               {"placeholder", loc.T("ocr.ph.unknown")},
                               {ds::kBind, bound("performed_km")}});
          });
          reviewField(h, "", loc.T("ocr.booklet.field.scheduled_km"), false, [&] {
            h.voidEl("input", {{"type", "number"}, {"class", "form-input"}, {"min", "0"}, {"placeholder", "\u2013"},
                               {ds::kBind, bound("scheduled_km")}});
          });
          reviewField(h, "", loc.T("ocr.booklet.field.garage"), false, [&] {
            h.voidEl("input", {{"type", "text"}, {"class", "form-input"}, {"placeholder", loc.T("ocr.booklet.field.garage_ph")},
                               {ds::kBind, bound("vendor")}});
          });
          reviewField(h, "", loc.T("ocr.booklet.field.works"), true, [&] {
            worksPicker(h, loc, rec);
          });
          reviewField(h, "", loc.T("ocr.booklet.field.oil"), false, [&] {
            h.voidEl("input", {{"type", "text"}, {"class", "form-input"}, {"placeholder", loc.T("ocr.booklet.field.oil_ph")},
                               {ds::kBind, bound("oil_spec")}});
          });
          // Shown when at least one of the two values was read; 0 kilometres and an empty date
          // stand for nothing read.
          if (rec.NextServiceKm > 0 || !rec.NextServiceDate.empty()) {
            std::string next;
            if (!rec.NextServiceDate.empty()) next = localDateText(loc, rec.NextServiceDate) + " ";
            // With a date and 60000 km the text is the date, a middle dot and the grouped number
            // with "km". The doubled space before the dot collapses to one when the page is drawn.
            if (rec.NextServiceKm > 0) next += " \u00b7 " + views::formatThousands(loc, rec.NextServiceKm) + " km";
            reviewField(h, "", loc.T("ocr.booklet.field.next"), true, [&] { h.el("span", {{"class", "booklet-next"}}, next); });
          }
        });
      });
    });
  });
}

// ---- the dialogs

void OCRPreviewModal(web::Html& h, const i18n::Localizer& loc, const ai::Provider& provider,
                     const OCRPreviewData& d) {
  // A reference into d, used by the callbacks below while they write the markup.
  const auto& lines = linesOf(d.LineItems);
  // The save sends the dialog's own request fields, the lines as a list:
  // values other dialogs left in the page's signals stay out of it.
  std::string payload =
      "{payload: {date: $date, km: $km, description: $description, vendor: $vendor, art: $art, amount: $amount, "
      "positions: " +
      listValue("positions") +
      ", batch_id: $batch_id, source_slot: $source_slot, ocr_store_source: $ocr_store_source, tabId: $tabId}}";
  // "positions" is the one keyed list among this dialog's signals, so it is the one to be cleared
  // first. The payload above names each signal it sends, and a new field has to be added both
  // there and in ocrSignals.
  reviewDialog(h, "ocr-preview-modal", "positions", ocrSignals(d), [&] {
    header(h, loc, loc.T("ocr.preview.title"), kAskDiscard);
    h.el("div", {{"class", "form-body ocr-modal-body"}}, [&] {
      if (!d.ImageB64.empty())
        h.el("div", {{"class", "ocr-image-pane"}}, [&] {
          h.voidEl("img", {{"class", "ocr-invoice-img"},
                           {"src", "data:image/jpeg;base64," + d.ImageB64},
                           {"alt", loc.T("ocr.img_alt")}});
        });
      h.el("div", {{"class", "ocr-form-pane"}}, [&] {
        aiNote(h, loc, provider);
        h.el("div", {{"class", "ocr-notice"}}, [&] {
          h.el("label", {{"class", "ocr-ai-label"}}, loc.T("ocr.check_hint"));
          confidenceBadge(h, loc, d.Confidence);
        });
        // The vendor is text without an input; it reaches the save through $vendor as it was read.
        vendorLine(h, loc, d.Vendor);
        h.el("div", {{"class", "form-section"}}, [&] {
          h.el("h3", {{"class", "form-section-title"}}, loc.T("ocr.section.entry"));
          entryFields(h, loc, "", true);
        });
        if (!lines.empty())
          h.el("div", {{"class", "form-section"}}, [&] {
            h.el("h3", {{"class", "form-section-title"}}, loc.T("cardetail.entry.positions_title"));
            lineTable(h, loc, lines, "positions.");
          });
        // Given the amount as read; startAmount may have put another number into the field.
        reconcileWarning(h, loc, lines, d.Amount);
        usageLine(h, loc, d.UsageCount, d.MonthlyCap);
        if (!d.BatchID.empty()) OCRRetentionNotice(h, loc);
        web::FormError(h);
        // On save, the edited signals are posted to the vehicle's entries. The payload is an
        // expression evaluated at the click, so it takes the values as they stand then.
        actions(h, loc, "ocrsingle_" + d.CarID, ds::post("/api/cars/" + d.CarID + "/entries", payload),
                loc.T("ocr.confirm_save"));
      });
    });
  });
}

void OCRBatchPreviewModal(web::Html& h, const i18n::Localizer& loc, const ai::Provider& provider,
                          const OCRBatchPreviewData& d) {
  int64_t count = d.Invoices ? static_cast<int64_t>(d.Invoices->size()) : 0;
  // Invoices hold a list inside a list, so positions need the same step from object to array:
  // {"0": a, "1": b} becomes [a, b]. Object.assign copies each invoice into a new object first,
  // which leaves the signals themselves as they are, and "|| {}" turns missing positions into an
  // empty array.
  std::string payload = "{payload: {invoices: " + listValue("invoices") +
                        ".map(i => Object.assign({}, i, {positions: Object.values(i.positions || {})})), "
                        "batch_id: $batch_id, store_source: $ocr_store_source, tabId: $tabId}}";
  // Clearing "invoices" takes the positions along, as they lie inside each invoice. Without it, a
  // batch of two after a batch of three would still send the third.
  reviewDialog(h, "ocr-batch-modal", "invoices", ocrBatchSignals(d), [&] {
    header(h, loc, loc.Tf("ocr.batch.title", {{"Count", count}}, count), kAskDiscard);
    h.el("div", {{"class", "form-body"}}, [&] {
      aiNote(h, loc, provider);
      h.el("div", {{"class", "ocr-notice"}}, [&] { h.el("label", {{"class", "ocr-ai-label"}}, loc.T("ocr.batch.notice")); });
      h.el("div", {{"class", "ocr-batch-list"}}, [&] {
        if (d.Invoices)
          for (const auto& inv : *d.Invoices) ocrBatchCard(h, loc, inv);
      });
      usageLine(h, loc, d.UsageCount, d.MonthlyCap);
      if (!d.BatchID.empty()) OCRRetentionNotice(h, loc);
      web::FormError(h);
      actions(h, loc, "ocrbatch_" + d.CarID, ds::post("/api/cars/" + d.CarID + "/entries/batch", payload), [&] {
        // The plain save text stands until the browser evaluates the expression and puts in the
        // caption with the number of ticked invoices.
        h.el("span", {{ds::kText, countCaption(loc, "ocr.batch.save", "invoices")}}, loc.T("common.save"));
      });
    });
  });
}

void BookletPreviewModal(web::Html& h, const i18n::Localizer& loc, const ai::Provider& provider,
                         const BookletPreviewData& d) {
  int64_t count = d.Records ? static_cast<int64_t>(d.Records->size()) : 0;
  // The records hold no list of their own, as their works are one joined string, so turning the
  // outer object into an array is enough. The flag is sent as store_source, as for a batch of
  // invoices, while the single dialog sends it as ocr_store_source.
  std::string payload = "{payload: {records: " + listValue("records") +
                        ", batch_id: $batch_id, store_source: $ocr_store_source, tabId: $tabId}}";
  reviewDialog(h, "booklet-modal", "records", bookletSignals(d), [&] {
    header(h, loc, loc.Tf("ocr.booklet.title", {{"Count", count}}, count), kAskDiscard);
    h.el("div", {{"class", "form-body"}}, [&] {
      aiNote(h, loc, provider);
      h.el("div", {{"class", "ocr-notice"}},
           [&] { h.el("label", {{"class", "ocr-ai-label"}}, loc.T("ocr.booklet.notice")); });
      h.el("div", {{"class", "ocr-batch-list"}}, [&] {
        // The cards also get the car and batch ids, which they need for the address of their
        // photo.
        if (d.Records)
          for (const auto& r : *d.Records) bookletCard(h, loc, d.CarID, d.BatchID, r);
      });
      usageLine(h, loc, d.UsageCount, d.MonthlyCap);
      if (!d.BatchID.empty()) OCRRetentionNotice(h, loc);
      web::FormError(h);
      // Posts to the booklet route, with a busy key that differs from those of the two invoice
      // dialogs for the same car.
      actions(h, loc, "bookletsave_" + d.CarID, ds::post("/api/cars/" + d.CarID + "/booklet", payload), [&] {
        h.el("span", {{ds::kText, countCaption(loc, "ocr.booklet.save", "records")}}, loc.T("common.save"));
      });
    });
  });
}

void OCRErrorModal(web::Html& h, const i18n::Localizer& loc, std::string_view message) {
  // Closed in any way (button, backdrop, Escape), the dialog leaves the
  // page. It goes on its close event, which comes after the library has
  // seen the closing: removed within the click, the library would take the
  // detached element up again and never open the next copy of this id.
  h.el("dialog",
       {{"id", "ocr-error-modal"},
        {"class", "form-modal"},
        {ds::kInit, ds::kShowModal},
        {ds::kOnClick, ds::kBackdropClose},
        {ds::on("close"), "ctx.el.remove()"}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           // There is no result to lose here, so the close button closes without asking, and a
           // click on the backdrop may close too, unlike in a review.
           header(h, loc, loc.T("ocr.error.title"), ds::kCloseDialog);
           h.el("div", {{"class", "form-body"}}, [&] { h.el("p", {{"class", "ocr-error-message"}}, message); });
           h.el("div", {{"class", "form-actions"}}, [&] {
             h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                  loc.T("ocr.error.close"));
           });
         });
       });
}

}  // namespace movantra::features::intake
