/*
 * Draws the journal tab of a car page: a heading with actions, an optional filter strip, the
 * invoice intake and the table of cost entries with its totals. carJournalPanel filters the
 * entries once and uses that list for the count, the rows and the sums, so the three agree.
 * Whether an entry counts towards the costs is asked of the analysis, both for the row marking and
 * for the totals. The functions write straight into the Html object in page order and change no
 * entry.
 */
#include "features/journal/tab.hpp"

#include <cmath>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/views.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/kinds.hpp"
#include "views/format.hpp"
#include "ui/upload.hpp"
#include "views/photos.hpp"
#include "web/ds.hpp"
#include "web/text.hpp"
#include "web/widgets.hpp"
#include "ui/ui.hpp"

namespace movantra::features::journal {

namespace {

// Rounds down to the day without any time zone conversion. Floor matters for times before 1970:
// 18:00 on 31 December 1969 stays on that day, while a truncating cast would move it to 1 January
// 1970.
std::string journalDate(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

}  // namespace

// Returns copies in the order of the analysis. Energy entries are dropped before the filter is
// looked at, so a filter of "fuel" or "electricity" gives an empty list, not the energy log.
std::vector<model::Entry> JournalEntriesFiltered(const model::CarAnalysis& a, std::string_view filter) {
  std::vector<model::Entry> out;
  out.reserve(a.Entries.size());
  for (const auto& e : a.Entries) {
    if (e.Category == "fuel" || e.Category == "electricity" || e.NoCost) continue;
    if (!filter.empty() && e.Category != filter) continue;
    out.push_back(e);
  }
  return out;
}

// Sums the list it is given and not the whole analysis, so the totals follow the active filter.
// Amounts of 100, 50 and 30 with the 50 excluded give a total of 180, a counted sum of 130 and one
// uncounted entry.
JournalSums JournalTotals(const std::vector<model::Entry>& listed, const model::CarAnalysis& a) {
  JournalSums s;
  for (const auto& e : listed) {
    s.total += e.Amount;
    if (!a.ExclusionFor(e).empty()) ++s.uncounted;
    else s.counted += e.Amount;
  }
  return s;
}

std::string EntryExclusionKey(const model::CarAnalysis& a, const model::Entry& e) {
  std::string why = a.ExclusionFor(e);
  // Only these three reasons have texts; another reason gives an empty key and an unmarked row,
  // though JournalTotals still leaves the entry out of the counted sum. A reason added here needs
  // two texts: the key itself for the row's title and the key with ".chip" for the label.
  if (why == "prior_owner" || why == "out_of_window" || why == "redundant_buy") return "cardetail.journal.excl." + why;
  return {};
}

std::string artBadgeTone(std::string_view kind) {
  const auto* k = model::FindKind(kind);
  // A kind that is not found falls back to the "service" tone, so the badge still has a colour
  // category.
  return std::string(k ? k->tone : "service");
}

void ArtBadge(web::Html& h, const i18n::Localizer& loc, std::string_view kind) {
  h.el("span", {{"class", "badge"}, {"data-cat", artBadgeTone(kind)}}, i18n::KindLabel(loc, kind));
}

void assetViewLink(web::Html& h, const i18n::Localizer& loc, std::string_view address) {
  // The button shows only an icon, so the same text serves as tooltip and as name for screen
  // readers.
  std::string label = loc.T("asset.view_source");
  h.el("button",
       {{"type", "button"},
        {"class", "asset-view-link"},
        {"title", label},
        {"aria-label", label},
        {web::ds::kOnClick, web::ds::post(address)}},
       [&] { web::Icon(h, "eye"); });
}

// An empty exclusionKey means the entry counts; any other value greys the row's class, sets its
// title and adds the chip. The key has to come from EntryExclusionKey, because both texts are
// looked up from it.
void EntryRow(web::Html& h, const i18n::Localizer& loc, std::string_view exclusionKey, const model::Entry& e) {
  bool uncounted = !exclusionKey.empty();
  std::string cls = uncounted ? "entry-row entry-row--uncounted" : "entry-row";
  std::string title = uncounted ? loc.T(exclusionKey) : std::string();
  // Shared by the positions badge and the pencil button, so both open the same edit dialog.
  std::string editAction = web::ds::post("/api/entries/" + e.ID + "/edit");
  h.el("tr", {{"id", "entry-" + e.ID}, {"class", cls}, web::when(uncounted, {"title", title})}, [&] {
    h.el("td", {{"class", "entry-date"}}, journalDate(loc, e.Date));
    h.el("td", {{"class", "entry-km"}}, views::formatThousands(loc, e.Km));
    h.el("td", {{"class", "entry-desc"}}, [&] {
      h.text(e.Description);
      h.text(" ");
      if (!e.Vendor.empty()) {
        h.el("span", {{"class", "entry-vendor"}}, e.Vendor);
        h.text(" ");
      }
      if (!e.Positions.empty()) {
        h.el("button",
             {{"type", "button"},
              {"class", "entry-positions-badge"},
              {"title", loc.T("cardetail.entry.positions_show")},
              {web::ds::kOnClick, editAction}},
             std::to_string(e.Positions.size()));
        h.text(" ");
      }
      if (e.HasInvoice) assetViewLink(h, loc, "/api/entries/" + e.ID + "/invoice/show");
      if (uncounted) h.el("span", {{"class", "entry-excl"}}, loc.T(std::string(exclusionKey) + ".chip"));
    });
    h.el("td", {{"class", "entry-type"}}, [&] { ArtBadge(h, loc, e.Category); });
    bool sell = e.Category == "sell";
    bool negative = !std::isnan(e.Amount) && e.Amount < 0;
    std::string amount = views::formatCHF(loc, e.Amount, 2);
    // A sale gets the sale style and a plus sign in front. A negative amount of another kind gets
    // the same style but keeps its own sign, with no plus added.
    h.el("td", {{"class", sell || negative ? "entry-amount entry-amount--sell" : "entry-amount"}},
         sell ? "+ " + amount : amount);
    h.el("td", {{"class", "entry-actions entry-actions--view"}}, [&] {
      std::string edit = loc.T("common.edit");
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--primary btn--icon"},
            {"title", edit},
            {"aria-label", edit},
            web::ds::ActionAttrs("editentry_" + e.ID, editAction)},
           [&] { web::Icon(h, "pencil"); });
    });
  });
}

std::function<void(web::Html&, std::string_view carID)> journalDropZone(const i18n::Localizer& loc) {
  // Captures the localizer by value because the returned function can outlive the reference passed
  // in. The car ID is supplied only when the function is called.
  return
      [loc](web::Html& h, std::string_view carID) { ui::Uploader(h, views::intakeDropzoneCfg(loc, carID, "invoice")); };
}

// The span is hidden and carries its translated messages as data attributes, so they are in the
// page without being displayed.
void journalIntakeI18n(web::Html& h, const i18n::Localizer& loc) {
  h.el("span", {{"id", "intake-i18n"},
                web::flag("hidden"),
                {"data-empty", loc.T("cardetail.intake.empty")},
                {"data-too-many", loc.T("cardetail.intake.too_many")}});
}

void carJournalPanel(web::Html& h, const JournalContext& ctx, const model::CarAnalysis& a, std::string_view chart) {
  const i18n::Localizer& loc = ctx.loc;
  const std::string& id = a.Car.ID;
  // Everything below works on this list, so the heading counts the filtered rows and not all
  // entries of the car.
  auto listed = JournalEntriesFiltered(a, chart);
  auto count = static_cast<int64_t>(listed.size());
  h.el("section", {{"class", "panel journal-panel"}}, [&] {
    h.el("div", {{"class", "panel__head"}}, [&] {
      h.el("div", {}, [&] {
        h.el("p", {{"class", "panel__eyebrow"}}, loc.T("cardetail.tab.journal"));
        h.el("h3", {{"class", "panel__title"}}, loc.Tf("fahrzeuge.entries_count", {{"Count", count}}, count));
      });
      h.el("div", {{"class", "panel__actions"}}, [&] {
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--soft btn--sm"},
              {"title", loc.T("cardetail.journal.add_entry_title")},
              web::ds::ActionAttrs("addentry_" + id, web::ds::post("/api/cars/" + id + "/entries/new"))},
             [&] {
               web::Icon(h, "plus");
               h.el("span", {}, loc.T("cardetail.journal.add_entry_label"));
             });
        h.text(" ");
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--soft btn--sm"},
              web::ds::ActionAttrs("import_" + id, web::ds::post("/api/cars/" + id + "/import"))},
             [&] {
               web::Icon(h, "upload");
               h.el("span", {}, loc.T("cardetail.journal.import_label"));
             });
        h.text(" ");
        h.el("a",
             {{"class", "btn btn--secondary btn--sm"},
              {"href", web::url("/api/cars/" + id + "/export/csv")},
              web::flag("download")},
             [&] {
               web::Icon(h, "file-down");
               h.el("span", {}, loc.T("cardetail.journal.export_label"));
             });
      });
    });

    if (!chart.empty()) {
      h.el("div", {{"class", "journal-filter"}}, [&] {
        h.el("span", {{"class", "badge"}, {"data-cat", artBadgeTone(chart)}}, i18n::CostCategoryLabel(loc, chart));
        h.text(" ");
        // Links to the journal tab's address without a category, which is what removes the filter.
        h.el("a",
             {{"class", "journal-filter__clear"},
              {"href", web::url(ledger::CarTabURL(id, ledger::kJournalTab) + "#content-top")}},
             [&] {
               web::Icon(h, "x");
               h.el("span", {}, loc.T("cardetail.journal.clear_filter"));
             });
      });
    }

    if (a.CanEdit()) {
      h.el("div", {{"class", "journal-intake"}}, [&] {
        // Three cases: with AI on and a key present the drop zone appears, with AI on but no key a
        // hint about the key, and with AI off the general hint.
        if (ctx.ai.Enabled && ctx.ai.KeyPresent) {
          // The drop zone is optional, and calling an empty std::function would throw.
          if (ctx.dropZone) ctx.dropZone(h, id);
        } else if (ctx.ai.Enabled) {
          h.el("p", {{"class", "form-hint"}}, loc.T("ocr.err.no_key"));
        } else {
          ui::LocText text(loc);
          web::AIDisabledHint(h, text);
        }
        h.text(" ");
        journalIntakeI18n(h, loc);
      });
    }

    // Tells a journal without entries from a filter that matches none, then leaves the section's
    // callback so that neither an empty table nor zero totals are drawn.
    if (listed.empty()) {
      h.el("p", {{"class", "empty-hint"}},
           loc.T(chart.empty() ? "cardetail.journal.empty_hint" : "cardetail.journal.empty_filtered_hint"));
      return;
    }
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--journal"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            h.el("th", {}, loc.T("table.th.date"));
            h.el("th", {{"class", "th-km"}}, "km");
            h.el("th", {}, loc.T("table.th.description"));
            h.el("th", {{"class", "th-art"}}, loc.T("table.th.kind"));
            h.el("th", {{"class", "th-amount"}}, loc.T("table.th.amount"));
            h.el("th", {{"class", "th-actions"}},
                 [&] { h.el("span", {{"class", "sr-only"}}, loc.T("table.th.actions")); });
          });
        });
        // The body's id contains the car ID, so code that addresses it must build the same name.
        h.el("tbody", {{"id", "entries-tbody-" + id}}, [&] {
          for (const auto& e : listed) EntryRow(h, loc, EntryExclusionKey(a, e), e);
        });
      });
    });
    auto sums = JournalTotals(listed, a);
    h.el("p", {{"class", "journal-totals"}}, [&] {
      h.el("span", {{"class", "journal-totals__label"}}, loc.T("cardetail.journal.total_label"));
      h.text(" ");
      h.el("span", {{"class", "mono journal-totals__value"}}, views::formatCHF(loc, sums.total, 2));
      // Without uncounted entries the counted sum equals the total, so a second figure would only
      // repeat it.
      if (sums.uncounted > 0) {
        h.text(" · ");
        h.el("span", {{"class", "journal-totals__label"}}, loc.T("cardetail.journal.counted_label"));
        h.text(" ");
        h.el("span", {{"class", "mono journal-totals__value"}}, views::formatCHF(loc, sums.counted, 2));
      }
    });
    // Stands outside the totals block because HTML does not allow a paragraph inside a paragraph;
    // a browser would close the outer one early.
    if (sums.uncounted > 0)
      h.el("p", {{"class", "form-hint journal-uncounted"}},
           loc.Tf("cardetail.journal.uncounted_note", {{"Count", sums.uncounted}}, sums.uncounted));
  });
}

}  // namespace movantra::features::journal
