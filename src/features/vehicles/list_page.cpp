/*
 * Writes the HTML of the vehicle list: a sort bar with one row per vehicle, the welcome panel
 * shown in place of a list, and the header buttons. CarList puts the rows out in the order it
 * receives them, so sorting has to happen before the call; its form and link only ask for a new
 * page with other settings. CarRow joins photo, name, status, costs and buttons, taking figures
 * and rights from the CarAnalysis. The functions keep no state and write straight into h, so the
 * order of calls is the order on the page.
 */
#include "features/vehicles/list_page.hpp"

#include <fmt/format.h>

#include "ui/ui.hpp"
#include "views/actions.hpp"
#include "views/breakdown.hpp"
#include "views/format.hpp"
#include "views/photos.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::vehicles {

namespace {

using web::Html;

std::string boolText(bool b) { return b ? "true" : "false"; }

struct ListSortOption {
  std::string_view value;
  std::string_view labelKey;
};
// Each value is sent as list_sort_field and compared with ViewOpts::ListSortField, so renaming one
// changes the page's URLs too. The order here is the order in the menu.
constexpr ListSortOption kListSortOptions[] = {
    {"buy_date", "fahrzeuge.sort.buy_date"},
    {"km_driven", "comparison.sort.km_driven"},
    {"years_held", "comparison.sort.years_held"},
    {"total_cost", "comparison.sort.total_cost"},
    {"cost_per_km", "fahrzeuge.sort.cost_per_km"},
};

void hidden(Html& h, std::string_view name, std::string_view value) {
  h.voidEl("input", {{"type", "hidden"}, {"name", name}, {"value", value}});
}

// A nickname takes the lead and moves make, model and year into a span of their own, as in
// "Nickname Make Model (2015)". Without one, make and model are the name. A model year of 0 or
// less is left out.
void carName(Html& h, const model::Car& car) {
  std::string year = car.ModelYear > 0 ? fmt::format("({})", car.ModelYear) : std::string();
  h.el("a", {{"class", "car-row__name"}, {"href", web::url("/fahrzeug/" + car.ID)}}, [&] {
    if (car.Nickname && !car.Nickname->empty()) {
      h.text(*car.Nickname).text(" ");
      std::string sub = car.Make + " " + car.Model;
      if (!year.empty()) sub += " " + year;
      h.el("span", {{"class", "car-row__submodel"}}, sub);
    } else {
      h.el("span", {{"class", "car-make"}}, car.Make);
      h.text(" ").text(car.Model);
      if (!year.empty()) h.text(" ").text(year);
    }
  });
}

void costBlock(Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  views::CostBar bar = views::costBreakdown(views::defaultBreakdownOpts(), a);
  // The negated test also catches a NaN total, which a plain "<= 0" would let through.
  if (!(bar.Total > 0)) return;
  h.el("div", {{"class", "car-row__metrics cost-mini"}}, [&] {
    h.el("div", {{"class", "cost-mini__hero"}}, [&] {
      h.el("span", {{"class", "cost-mini__val"}}, views::formatFloat(loc, bar.Total, 3));
      h.el("span", {{"class", "cost-mini__unit"}}, loc.T("comparison.all_in"));
    });
    // The bar is hidden from screen readers, which still get the total above it; the title adds a
    // text for the pointer.
    h.el("div",
         {{"class", "cmp-bar cost-mini__bar"}, {"aria-hidden", "true"}, {"title", views::costBarTitle(loc, bar)}}, [&] {
           for (const auto& s : bar.Segs)
             if (s.Pct > 0)
               h.el("span", {{"class", "cmp-bar__seg cmp-seg--" + s.Key}, {"style", views::cssWidth(s.Pct)}});
         });
  });
}

// The rights decide which buttons exist: CanEdit brings the star and the pencil, CanAdmin the
// delete button. With neither, the div is written empty. The car id in each action name keeps the
// buttons of different rows apart.
void rowButtons(Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  const model::Car& car = a.Car;
  h.el("div", {{"class", "car-actions car-row__actions"}}, [&] {
    if (a.CanEdit()) {
      std::string primaryClass = "btn btn--icon car-action-btn--primary";
      if (car.IsPrimary) primaryClass += " is-primary";
      h.el("button",
           {{"type", "button"},
            {"class", primaryClass},
            {"title", loc.T(views::primaryToggleTitleKey(car))},
            web::ds::ActionAttrs("primary_" + car.ID, views::primaryToggleAction(car))},
           [&] { web::Icon(h, "star"); });
      h.text(" ");
      h.el("button",
           {{"type", "button"}, {"class", "btn btn--icon btn--primary"}, {"title", loc.T("fahrzeuge.edit_title")},
            web::ds::ActionAttrs("edit_" + car.ID, web::ds::post("/api/cars/" + car.ID + "/edit"))},
           [&] { web::Icon(h, "pencil"); });
      h.text(" ");
    }
    if (a.CanAdmin()) {
      // The question carries the vehicle's name so the reader can tell which row is about to be
      // deleted.
      std::string message = loc.Tf("fahrzeuge.delete_confirm", {{"Name", car.DisplayName()}});
      h.el("button",
           {{"type", "button"}, {"class", "btn btn--icon btn--danger"}, {"title", loc.T("fahrzeuge.delete_title")},
            web::ds::ConfirmActionAttrs("del_" + car.ID, message, web::ds::del("/api/cars/" + car.ID))},
           [&] { web::Icon(h, "trash-2"); });
    }
  });
}

}  // namespace

bool hasInspectionDates(const model::Car& car) {
  return car.MFKLastDate || car.MFKNextDue || car.MFKConvocationDate;
}

// The leading space is written after the test, so a row without a badge gets no stray gap.
void carRowInspectionBadge(Html& h, const model::Car& car, bool sold, const std::optional<InspectionBadge>& badge) {
  if (sold || !badge || !hasInspectionDates(car)) return;
  h.text(" ");
  h.el("span", {{"class", badge->Class}}, badge->Label);
}

void CarRow(Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, const CarRowOpts& o) {
  const model::Car& car = a.Car;
  h.el("div", {{"id", "car-" + car.ID}, {"class", "car-row"}}, [&] {
    h.el("div", {{"class", "car-row__photo"}}, [&] {
      // PhotoUpdatedAt doubles as the sign that a photo exists. It also feeds the v parameter, so
      // a changed photo gets a new address and the browser does not show the old one from its
      // cache.
      if (car.PhotoUpdatedAt) {
        h.voidEl(
            "img",
            {{"class", "car-row__img"},
             {"src", web::url("/api/cars/" + car.ID + "/photo/thumb?v=" + views::photoVersion(car.PhotoUpdatedAt))},
             {"alt", car.DisplayName()},
             {"loading", "lazy"}});
      } else {
        h.el("div", {{"class", "car-row__img car-row__img--ph"}},
             [&] { web::IconClass(h, views::categoryIcon(car), "icon--lg"); });
      }
    });
    h.el("div", {{"class", "car-row__main"}}, [&] {
      carName(h, car);
      h.el("div", {{"class", "car-row__meta"}}, [&] {
        h.el("span", {{"class", "car-category"}}, views::formatCategory(loc, car.Category));
        h.text(" ");
        h.el("span", {},
             views::formatThousands(loc, a.KmDriven) + " km · " + views::formatFloat(loc, a.YearsHeld, 1) + " J.");
        h.text(" ");
        // A car given up without a sale entry (scrapped) is no longer owned either.
        const bool gone = a.IsSold || car.IsDisposed();
        // The first match wins, so a vehicle that is sold but still flagged for sale reads as
        // sold, and a disposed one likewise reads as disposed.
        if (a.IsSold) h.el("span", {{"class", "car-status-sold"}}, loc.T("car.status.sold"));
        else if (car.IsDisposed()) h.el("span", {{"class", "car-status-sold"}}, loc.T("car.status.disposed"));
        else if (a.ForSale) h.el("span", {{"class", "car-status-forsale"}}, loc.T("car.status.forsale"));
        else h.el("span", {{"class", "car-status-owned"}}, loc.T("car.status.owned"));
        // The badge helper knows about sold vehicles but not disposed ones, so gone is tested
        // here. The callback may be unset, and it runs only for vehicles with an inspection date.
        if (!gone && o.inspectionBadge && hasInspectionDates(car))
          carRowInspectionBadge(h, car, a.IsSold, o.inspectionBadge(car, loc));
        if (car.LicensePlate && !car.LicensePlate->empty()) {
          h.text(" ");
          h.el("span", {{"class", "car-badge-plate ident"}}, *car.LicensePlate);
        }
        if (a.IsShared()) {
          h.text(" ");
          h.el("span", {{"class", "car-badge-shared"}}, [&] { web::Icon(h, "user"); });
        }
        h.text(" ");
        auto n = static_cast<int64_t>(a.Entries.size());
        h.el("span", {{"class", "car-row__journal"}}, loc.Tf("fahrzeuge.entries_count", {{"Count", n}}, n));
      });
    });
    h.el("div", {{"class", "car-row__foot"}}, [&] {
      costBlock(h, loc, a);
      rowButtons(h, loc, a);
    });
    h.el("span", {{"class", "car-row__chevron"}, {"aria-hidden", "true"}}, [&] { web::Icon(h, "arrow-right"); });
  });
}

void CarList(Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
             const views::ViewOpts& opts, const CarRowOpts& o) {
  h.el("div", {{"id", "car-list"}}, [&] {
    h.el("div", {{"class", "car-list-sort-bar"}}, [&] {
      auto count = static_cast<int64_t>(cars.size());
      h.el("span", {{"class", "car-list-sort-label eyebrow"}}, loc.Tf("fahrzeuge.list_count", {{"Count", count}}));
      h.el("form", {{"class", "comparison-sort-controls"}, {"method", "get"}, {"action", web::url("/fahrzeuge")}}, [&] {
        // Submitting a GET form replaces the query string with the form's own fields. The other
        // view settings are therefore sent along as hidden inputs; one left out here would be
        // missing from the next request.
        hidden(h, "sort_field", opts.SortField);
        hidden(h, "sort_desc", boolText(opts.SortDesc));
        for (const auto& t : views::segmentToggles) hidden(h, t.Key, boolText(views::On(opts, t.Key)));
        hidden(h, "list_sort_desc", boolText(opts.ListSortDesc));
        h.el("select",
             {{"class", "sort-select"},
              {"name", "list_sort_field"},
              {"aria-label", loc.T("comparison.sort_by")},
              {"data-on-change", "evt.target.form.submit()"}},
             [&] {
               for (const auto& opt : kListSortOptions) {
                 // With no sort field set, buy_date is marked as the current choice.
                 bool selected = opts.ListSortField == opt.value ||
                                 (opts.ListSortField.empty() && opt.value == "buy_date");
                 h.el("option", {{"value", opt.value}, web::when(selected, web::flag("selected"))},
                      loc.T(opt.labelKey));
               }
             });
        // Works on a copy so that opts keeps the current direction. With ListSortDesc true the
        // link asks for false, while the chevron still points down for the present order.
        views::ViewOpts flipped = opts;
        flipped.ListSortDesc = !opts.ListSortDesc;
        h.el("a",
             {{"class", "btn btn--icon sort-dir-btn"},
              {"title", loc.T("comparison.reverse_sort")},
              {"href", web::url(views::sectionURL("/fahrzeuge", flipped, ""))}},
             [&] { web::Icon(h, opts.ListSortDesc ? "chevron-down" : "chevron-up"); });
      });
    });
    for (const auto& a : cars) CarRow(h, loc, a, o);
  });
}

// Offers up to three ways to add a first vehicle. The scan zone needs AI to be enabled and a key
// to be present; the lookup field can appear in either branch. An empty slot is skipped together
// with its divider, so the manual button, which comes last, is not preceded by a lone divider.
void EmptyState(Html& h, const i18n::Localizer& loc, EmptyStateAI ai, const EmptyStateSlots& slots) {
  ui::LocText text(loc);
  auto divider = [&] { h.el("div", {{"class", "empty-state-divider"}}, loc.T("empty.divider_or")); };
  // The class is a parameter because the button's weight depends on the branch: secondary where
  // scanning is possible, large and primary otherwise.
  auto addButton = [&](std::string_view cls) {
    h.el("button",
         {{"type", "button"}, {"class", cls}, web::ds::ActionAttrs("newcar", web::ds::post("/api/cars/new"))},
         loc.T("empty.add_first_car"));
  };
  h.el("div", {{"class", "empty-state"}}, [&] {
    h.el("div", {{"class", "empty-state-icon"}}, [&] { web::IconClass(h, "car", "icon--xl"); });
    h.el("p", {{"class", "eyebrow"}}, loc.T("empty.eyebrow"));
    h.el("h2", {{"class", "empty-state-title"}}, loc.T("empty.welcome_title"));
    h.el("p", {{"class", "empty-state-description"}}, [&] {
      h.text(loc.T("empty.desc_line1"));
      h.voidEl("br");
      h.text(loc.T("empty.desc_line2"));
      h.voidEl("br");
      h.text(loc.T("empty.desc_line3"));
    });
    h.el("div", {{"class", "empty-state-actions"}}, [&] {
      if (ai.Enabled && ai.KeyPresent) {
        if (slots.scanZone) {
          slots.scanZone(h);
          divider();
        }
        if (slots.lookupField) {
          slots.lookupField(h);
          divider();
        }
        addButton("btn btn--secondary");
      } else {
        if (slots.lookupField) {
          slots.lookupField(h);
          divider();
        }
        addButton("btn btn--primary btn--lg");
        // The hint appears when AI is switched off, not when just the key is missing.
        if (!ai.Enabled) web::AIDisabledHint(h, text);
      }
      h.el("p", {{"class", "empty-state-hint"}}, loc.T("empty.import_hint"));
    });
  });
}

// The add button sends the same request as the one in EmptyState. Without the estimator the
// function ends after the left group, so no empty right-hand div is written.
void TCOHeaderActions(Html& h, const i18n::Localizer& loc, bool showEstimator) {
  h.el("div", {{"class", "header-actions-left"}}, [&] {
    h.el("button",
         {{"type", "button"}, {"class", "btn btn--soft"},
          web::ds::ActionAttrs("newcar", web::ds::post("/api/cars/new"))},
         loc.T("header.add_car"));
  });
  if (!showEstimator) return;
  h.el("div", {{"class", "header-actions-right"}}, [&] {
    h.el("button",
         {{"type", "button"}, {"class", "btn btn--ghost"},
          web::ds::ActionAttrs("wizard", web::ds::post("/api/tco-wizard"))},
         [&] {
           web::Icon(h, "circle-gauge");
           h.el("span", {}, loc.T("header.tco_estimator"));
         });
  });
}

}  // namespace movantra::features::vehicles
