// The service-booklet tab: history rows, audit summary, coverage bar and
// the panel.
#include "features/maintenance/booklet_tab.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "features/journal/tab.hpp"
#include "features/carcharts/rollup.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "reminders/reminders.hpp"
#include "ui/ui.hpp"
#include "ui/upload.hpp"
#include "views/photos.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::maintenance {

namespace ds = web::ds;

namespace {

// Shown in the km column for a visit without a reading, so that it differs from a reading of 0.
constexpr std::string_view kDash = "\u2013";

// Relabels the same count of seconds as local time without a zone conversion. Converting through a
// time zone could move a date stored at midnight to the neighbouring day.
std::chrono::local_seconds localDay(model::Time t) {
  return std::chrono::local_seconds{std::chrono::floor<std::chrono::seconds>(t).time_since_epoch()};
}

i18n::Formatter formatter(const i18n::Localizer& loc) { return i18n::Formatter(loc.locale()); }

}  // namespace

// Turns each service visit into one row of finished texts, in the order of the analysis. Optional
// parts stay empty strings, and the table tests for that instead of looking at the visit again.
std::vector<BookletRecordRow> BookletHistoryRows(const i18n::Localizer& loc, const model::CarAnalysis& a) {
  std::vector<BookletRecordRow> out;
  out.reserve(a.ServiceVisits.size());
  auto f = formatter(loc);
  for (const auto& v : a.ServiceVisits) {
    BookletRecordRow r;
    // The flag decides and not the number, so a reading of 0 that was really recorded is printed
    // as such.
    r.Km = v.HasKm ? f.Int(v.Km) + " km" : std::string(kDash);
    for (size_t i = 0; i < v.Items.size(); ++i) {
      if (i > 0) r.Items += ", ";
      r.Items += i18n::ServiceItemLabel(loc, v.Items[i]);
    }
    // Zero or a negative value means the visit was not late and leaves the text empty, which
    // suppresses the badge.
    if (int64_t late = v.LateKm(); late > 0)
      r.Late = loc.Tf("cardetail.serviceheft.late_badge", {{"Km", f.Int(late)}});
    if (v.HasAmount) r.Amount = f.CHF(v.Amount, 2);
    r.Date = f.Date(localDay(v.Date));
    // The label key is put together from the provenance value, so a new provenance needs a
    // translation under this prefix.
    r.ProvenanceLabel = loc.T("cardetail.serviceheft.provenance." + v.Provenance);
    // The untranslated value is kept beside the label because it becomes the data-prov attribute,
    // which must not vary with the language.
    r.ProvenanceKind = v.Provenance;
    r.Type = v.Title;
    r.Vendor = v.Vendor;
    r.RecordID = v.RecordID;
    r.EntryID = v.EntryID;
    r.HasScan = v.HasScan;
    out.push_back(std::move(r));
  }
  return out;
}

// Condenses the audit into one headline, one status and the note lines. Without an audit there is
// no value, which is different from an audit with nothing to report.
std::optional<BookletAuditView> BookletAuditSummary(const i18n::Localizer& loc, const model::CarAnalysis& a) {
  if (!a.BookletAudit) return std::nullopt;
  const auto& au = *a.BookletAudit;
  auto f = formatter(loc);
  BookletAuditView v;
  std::string km;
  // The separator belongs to this optional text, so the headline does not end in a stray dot when
  // no reading is known. The test is on the last reading alone; the first may be 0.
  if (au.LastKm > 0) km = " \u00b7 " + f.Int(au.FirstKm) + "\u2013" + f.Int(au.LastKm) + " km";
  v.Summary = loc.Tf("cardetail.serviceheft.coverage",
                     {{"Count", au.Count}, {"From", int64_t{model::yearOf(au.FirstDate)}},
                      {"To", int64_t{model::yearOf(au.LastDate)}}, {"Km", km}},
                     au.Count);
  // The order of the branches is the ranking: odometer flags, then gaps, then late visits. A
  // booklet with one flag and two gaps is therefore "overdue" with the odometer text, though the
  // gaps are still listed below.
  if (!au.Flags.empty()) {
    v.Status = "overdue";
    v.StatusText = loc.T("cardetail.serviceheft.status.odometer");
  } else if (!au.Gaps.empty()) {
    v.Status = "soon";
    v.StatusText = loc.T("cardetail.serviceheft.status.gap");
  } else if (au.LateCount > 0) {
    v.Status = "soon";
    v.StatusText = loc.Tf("cardetail.serviceheft.status.late", {{"Count", au.LateCount}}, au.LateCount);
  } else if (au.Complete) {
    v.Status = "ok";
    v.StatusText = loc.T("cardetail.serviceheft.status.complete");
  } else {
    // Shares the "ok" status with a complete booklet, so only the text tells that there are too
    // few records to judge.
    v.Status = "ok";
    v.StatusText = loc.T("cardetail.serviceheft.status.too_few");
  }
  // Gaps and flags are all written out whatever status was chosen, since the status names just the
  // highest-ranking finding.
  for (const auto& g : au.Gaps)
    v.Gaps.push_back(loc.Tf("cardetail.serviceheft.gap_line", {{"From", f.MonthYear(localDay(g.FromDate))},
                                                                {"To", f.MonthYear(localDay(g.ToDate))},
                                                                {"Km", f.Int(g.Km)},
                                                                {"Years", f.Float(g.Years, 1)}}));
  for (const auto& fl : au.Flags)
    v.Flags.push_back(loc.Tf("cardetail.serviceheft.flag_line", {{"Km", f.Int(fl.Km)},
                                                                  {"Date", f.Date(localDay(fl.Date))},
                                                                  {"PrevKm", f.Int(fl.PrevKm)},
                                                                  {"PrevDate", f.Date(localDay(fl.PrevDate))}}));
  return v;
}

// Maps the audit's dates onto percentages of the ownership window. Each early return leaves
// drawable false, and the section then omits the bar and its legend.
BookletTimeline buildBookletTimeline(const model::CarAnalysis& a, model::Time now) {
  BookletTimeline t;
  if (!a.BookletAudit || a.BookletAudit->Count <= 0) return t;
  auto [start, end] = carcharts::ownershipWindow(a, now);
  const double length = std::chrono::duration<double>(end - start).count();
  // An empty or reversed window has no scale, and the division in p needs a positive length.
  if (length <= 0) return t;
  // In a window of 1000 days, day 250 gives 25 and day 900 gives 90. A date before the start or
  // after the end is clamped to 0 or 100, so a record from an earlier owner cannot push the bar
  // out of its track.
  auto p = [&](model::Time x) {
    double v = std::chrono::duration<double>(x - start).count() / length * 100;
    return std::clamp(v, 0.0, 100.0);
  };
  const auto& au = *a.BookletAudit;
  t.covered.Left = p(au.FirstDate);
  // Taken as the difference of two clamped positions, so left plus width stays within 100: with
  // the first record at 25 and the last at 90 the width is 65.
  t.covered.Width = p(au.LastDate) - t.covered.Left;
  for (const auto& g : au.Gaps) {
    BookletSpan s;
    s.Left = p(g.FromDate);
    // A gap from day 400 to day 650 of 1000 becomes left 40 and width 25, on the same scale as the
    // covered span.
    s.Width = p(g.ToDate) - s.Left;
    t.gaps.push_back(s);
  }
  t.complete = au.Complete;
  t.drawable = true;
  return t;
}

namespace {

// Left 25 and width 65 give "left:25.00%;width:65.00%". Plain fmt output has a decimal point in
// every language, which CSS requires; the localized formatter could write a comma.
std::string spanStyle(const BookletSpan& s) { return fmt::format("left:{:.2f}%;width:{:.2f}%", s.Left, s.Width); }

}  // namespace

// Prepares audit, timeline and rows first and then only renders them. Audit and timeline are
// tested separately because an audit can exist while its bar is not drawable, for instance with a
// zero-length window.
void carBookletSection(web::Html& h, const BookletContext& ctx, const model::CarAnalysis& a) {
  const auto& loc = ctx.loc;
  auto audit = BookletAuditSummary(loc, a);
  auto tl = buildBookletTimeline(a, ctx.now);
  auto rows = BookletHistoryRows(loc, a);
  h.el("div", {{"class", "booklet-section"}}, [&] {
    if (audit)
      h.el("div", {{"class", "section-head section-head--sub"}}, [&] {
        h.el("div", {{"class", "section-head__titles"}}, [&] {
          h.el("h4", {{"class", "section-head__title booklet-audit-head"}}, [&] {
            h.el("span", {}, audit->Summary);
            // Keeps white space between the two inline spans, so the headline and the status do
            // not run together.
            h.text(" ");
            h.el("span", {{"class", reminders::reminderStatusClass(audit->Status)}}, audit->StatusText);
          });
        });
      });
    if (tl.drawable) {
      const std::string covered = loc.T("cardetail.serviceheft.tl_covered");
      const std::string gap = loc.T("cardetail.serviceheft.tl_gap");
      h.el("div", {{"class", "booklet-tl"}, {"title", loc.T("cardetail.serviceheft.tl_label")}}, [&] {
        h.el("div", {{"class", "booklet-tl__track"}}, [&] {
          std::string cls = tl.complete ? "booklet-tl__covered booklet-tl__covered--complete" : "booklet-tl__covered";
          h.el("span", {{"class", cls}, {"style", spanStyle(tl.covered)}, {"title", covered}});
          h.text(" ");
          // Gaps are written after the covered span and positioned against the same track, so they
          // lie within the covered stretch they interrupt.
          for (const auto& g : tl.gaps)
            h.el("span", {{"class", "booklet-tl__gap"}, {"style", spanStyle(g)}, {"title", gap}});
        });
        h.el("div", {{"class", "booklet-tl__legend"}}, [&] {
          h.el("span", {{"class", "booklet-tl__key booklet-tl__key--covered"}}, covered);
          h.text(" ");
          // The legend explains a gap colour only when the bar has a gap.
          if (!tl.gaps.empty()) h.el("span", {{"class", "booklet-tl__key booklet-tl__key--gap"}}, gap);
        });
      });
    }
    // Tested up front so that no empty list is written when there are neither flags nor gaps.
    if (audit && (!audit->Flags.empty() || !audit->Gaps.empty()))
      h.el("ul", {{"class", "booklet-audit-notes"}}, [&] {
        for (const auto& f : audit->Flags) h.el("li", {{"class", "booklet-audit-flag"}}, f);
        for (const auto& g : audit->Gaps) h.el("li", {{"class", "booklet-audit-gap"}}, g);
      });
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            // The order of these keys must match the order of the cells in each row below; nothing
            // else ties a heading to its column.
            for (const char* key : {"table.th.date", "cardetail.serviceheft.th_km", "cardetail.serviceheft.th_service",
                                    "cardetail.serviceheft.th_works", "ocr.booklet.field.garage",
                                    "cardetail.serviceheft.th_provenance"})
              h.el("th", {{"scope", "col"}}, loc.T(key));
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& r : rows)
            h.el("tr", {{"class", "entry-row"}}, [&] {
              h.el("td", {{"class", "entry-date"}}, r.Date);
              h.el("td", {{"class", "entry-date"}}, [&] {
                h.text(r.Km).text(" ");
                if (!r.Late.empty())
                  h.el("span", {{"class", "booklet-late"}, {"title", loc.T("cardetail.serviceheft.late_title")}},
                       r.Late);
              });
              h.el("td", {{"class", "entry-desc"}}, [&] {
                h.text(r.Type).text(" ");
                if (!r.Amount.empty()) h.el("span", {{"class", "visit-amount"}}, r.Amount);
              });
              h.el("td", {{"class", "entry-desc"}}, r.Items);
              h.el("td", {{"class", "entry-desc"}}, r.Vendor);
              h.el("td", {{"class", "entry-desc"}}, [&] {
                h.el("span", {{"class", "visit-prov"}, {"data-prov", r.ProvenanceKind}}, r.ProvenanceLabel);
                h.text(" ");
                // A stamp's scan is its booklet record's; a stamp kept as an
                // entry alone shows the entry's invoice.
                if (r.HasScan && !r.RecordID.empty())
                  journal::assetViewLink(h, loc, "/api/service-records/" + r.RecordID + "/scan/show");
                else if (r.HasScan && !r.EntryID.empty())
                  journal::assetViewLink(h, loc, "/api/entries/" + r.EntryID + "/invoice/show");
                // Editing goes through the entry, so a visit without an entry id gets no button.
                if (!r.EntryID.empty()) {
                  const std::string edit = loc.T("common.edit");
                  // The button shows just an icon, so the label is repeated as title and
                  // aria-label for pointer users and screen readers.
                  h.el("button",
                       {{"type", "button"},
                        {"class", "asset-view-link"},
                        {"title", edit},
                        {"aria-label", edit},
                        {ds::kOnClick, ds::post("/api/entries/" + r.EntryID + "/edit")}},
                       [&] { web::Icon(h, "pencil"); });
                }
              });
            });
        });
      });
    });
  });
}

// Frames the tab: heading, intake block for those who may edit, then either the section or a hint
// when the analysis carries no audit.
void carBookletPanel(web::Html& h, const BookletContext& ctx, const model::CarAnalysis& a) {
  const auto& loc = ctx.loc;
  h.el("section", {{"class", "panel journal-panel"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("cardetail.tab.serviceheft"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("cardetail.serviceheft.title"));
      });
    });
    if (a.CanEdit()) {
      // Three cases for editors: the feature is off and a hint says so, it is on with a key and
      // the drop zone appears, or it is on without a key and the missing key is named.
      if (!ctx.ai.Enabled) {
        ui::LocText text(loc);
        web::AIDisabledHint(h, text);
      } else if (ctx.ai.KeyPresent) {
        // Calling an empty std::function throws, so a context without a drop zone is skipped here.
        if (ctx.dropZone) ctx.dropZone(h, a.Car.ID);
      } else {
        h.el("p", {{"class", "form-hint"}}, loc.T("ocr.err.no_key"));
      }
      h.text(" ");
      // Written for editors in all three cases, also when no drop zone was drawn.
      journal::journalIntakeI18n(h, loc);
    }
    if (a.BookletAudit) carBookletSection(h, ctx, a);
    else h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.serviceheft.empty_hint"));
  });
}

// Adapts the page's panel input to this tab's own context. The drop zone lambda captures a copy of
// the localizer, so it does not depend on the reference staying valid.
ledger::CarPanel bookletPanel() {
  return [](web::Html& h, const ledger::CarDetailInput& in) {
    const i18n::Localizer& loc = in.loc;
    BookletContext ctx{
        .loc = loc,
        .ai = in.ai,
        .dropZone = [loc](web::Html& h,
                          std::string_view carID) { ui::Uploader(h, views::intakeDropzoneCfg(loc, carID, "booklet")); },
        .now = model::now()};
    // A default time means the caller set none and the clock is kept; a given time fixes the end
    // of the ownership window for the bar.
    if (in.now != model::Time{}) ctx.now = in.now;
    // The analysis pointer is dereferenced without a test, so the caller must supply one before
    // running this panel.
    carBookletPanel(h, ctx, *in.analysis);
  };
}

}  // namespace movantra::features::maintenance
