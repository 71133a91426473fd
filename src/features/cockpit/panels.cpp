/*
 * Renders the panels of the cockpit page: the main vehicle, the open reminders, the summary cards
 * and the recent entries. The panel functions write straight into the Html they are given, from
 * data that has already been loaded and analysed, and run no queries of their own. cockpitPanels
 * ties them to one request and hands them out as callbacks, so the page can place them without
 * knowing about language or clock.
 */
#include "features/cockpit/panels.hpp"

#include <chrono>
#include <string>

#include "features/journal/tab.hpp"
#include "features/cardetail/page.hpp"
#include "features/carcharts/fleet.hpp"
#include "features/documents/page.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "reminders/reminders.hpp"
#include "reminders/termine.hpp"
#include "views/format.hpp"
#include "views/photos.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cockpit {

using model::CarAnalysis;

namespace {

// Separates parts of a line. The trailing space belongs to it, so callers append their text
// directly.
constexpr std::string_view kDot = "\u00b7 ";

// Drops the time of day by rounding down. For noon on 31 December 1969, half a day before the
// epoch, floor gives that same day, while a plain cast would round towards zero and give 1 January
// 1970.
std::string dateText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// A text field can be unset or set to an empty string; both count as missing, so no empty line or
// fact is shown for it.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

void arrow(web::Html& h) { web::Icon(h, "arrow-right"); }

// One link card of the summary row.
template <class Value, class Sub>
void summaryCard(web::Html& h, std::string_view href, std::string_view icon, const std::string& label, Value&& value,
                 Sub&& sub) {
  // The whole card is one link. value and sub are handed on as element content, so a caller may
  // pass plain text or a callback that writes several parts.
  h.el("a", {{"class", "cockpit-card"}, {"href", web::url(href)}}, [&] {
    h.el("div", {{"class", "cockpit-card__head"}}, [&] {
      h.el("span", {{"class", "icon-chip icon-chip--muted icon-chip--sm"}}, [&] { web::Icon(h, icon); });
      h.text(" ");
      h.el("span", {{"class", "cockpit-card__label"}}, label);
      arrow(h);
    });
    h.el("div", {{"class", "cockpit-card__value"}}, value);
    h.el("div", {{"class", "cockpit-card__sub"}}, sub);
  });
}

}  // namespace

// Also used for identifiers such as the plate and the VIN, for which ident adds a class to the
// value. Label and value form a dt and dd pair, so the caller has to have a dl open.
void factRow(web::Html& h, std::string_view label, std::string_view value, bool ident) {
  h.el("div", {{"class", "haupt__fact"}}, [&] {
    h.el("dt", {}, label);
    h.el("dd", {web::when(ident, web::Attr{"class", "ident"})}, value);
  });
}

void cockpitPrimary(web::Html& h, const i18n::Localizer& loc, const CockpitView& v) {
  // Opened by hand because the function can return early; each way out has to close the section
  // itself.
  h.open("section", {{"class", "panel haupt"}});
  h.el("p", {{"class", "eyebrow"}}, loc.T("cockpit.primary.eyebrow"));
  if (v.Primary == nullptr) {
    h.el("p", {{"class", "section-hint"}}, loc.T("cockpit.primary.empty"));
    h.close("section");
    return;
  }
  const CarAnalysis& a = *v.Primary;
  const model::Car& car = a.Car;
  const std::string name = car.DisplayName();
  const std::string carHref = "/fahrzeug/" + car.ID;

  h.el("div", {{"class", "haupt__media-lg"}}, [&] {
    if (car.PhotoUpdatedAt) {
      // The version comes from the time of the last photo update, so a new photo gets a new
      // address and the browser does not go on showing the cached old one.
      const std::string src = "/api/cars/" + car.ID + "/photo/medium?v=" + views::photoVersion(car.PhotoUpdatedAt);
      const std::string srcset = views::carPhotoSrcset(car.ID, car.PhotoUpdatedAt);
      h.voidEl("img", {{"class", "haupt__img-lg"},
                       {"src", web::url(src)},
                       {"srcset", srcset},
                       {"sizes", "(max-width: 1080px) 92vw, 340px"},
                       {"alt", name}});
    } else {
      h.el("div", {{"class", "haupt__img-lg haupt__img-lg--ph"}},
           [&] { web::IconClass(h, views::categoryIcon(car), "icon--xl"); });
    }
  });

  h.el("div", {{"class", "haupt__head"}}, [&] {
    h.el("h3", {{"class", "haupt__name"}},
         [&] { h.el("a", {{"class", "haupt__link"}, {"href", web::url(carHref)}}, name); });
    if (present(car.Nickname)) h.el("p", {{"class", "haupt__submodel"}}, car.Make + " " + car.Model);
    if (present(car.VIN)) h.el("p", {{"class", "haupt__vin"}}, *car.VIN);
  });

  h.el("div", {{"class", "haupt__status"}}, [&] {
    // Only the first reminder is shown, so the order in which PrimaryReminders returns them
    // decides which one. Both branches write the icon at once and leave title and sub to the
    // shared block below.
    const auto mine = v.PrimaryReminders();
    std::string title, sub;
    if (!mine.empty()) {
      const Reminder& r = mine.front();
      h.el("span", {{"class", "icon-chip icon-chip--sm " + reminders::reminderIconChipClass(r.Status)}},
           [&] { web::Icon(h, r.Icon); });
      title = r.Label;
      sub = r.Detail;
    } else {
      h.el("span", {{"class", "icon-chip icon-chip--accent icon-chip--sm"}}, [&] { web::Icon(h, "check-circle-2"); });
      title = loc.T("cockpit.primary.all_good");
      sub = loc.T("cockpit.primary.all_good_sub");
    }
    h.el("div", {{"class", "haupt__status-body"}}, [&] {
      h.el("div", {{"class", "haupt__status-title"}}, title);
      h.el("div", {{"class", "haupt__status-sub"}}, sub);
    });
    arrow(h);
  });

  h.el("dl", {{"class", "haupt__facts"}}, [&] {
    if (car.FirstRegistration)
      factRow(h, loc.T("car_form.field.first_registration"), dateText(loc, *car.FirstRegistration));
    // The one fact without a condition, so the list is never empty. The others are left out when
    // the vehicle has no value for them.
    factRow(h, loc.T("cockpit.primary.km_label"), views::formatThousands(loc, a.KmEnd) + " km");
    if (!car.Drivetrain.empty()) factRow(h, loc.T("cockpit.fact.fuel"), i18n::DrivetrainLabel(loc, car.Drivetrain));
    // A model year of 0 counts as not known.
    if (car.ModelYear > 0) factRow(h, loc.T("cockpit.fact.model_year"), std::to_string(car.ModelYear));
    if (present(car.LicensePlate)) factRow(h, loc.T("cockpit.fact.plate"), *car.LicensePlate, true);
    if (present(car.VIN)) factRow(h, loc.T("cockpit.fact.vin"), *car.VIN, true);
  });

  // Uses the view's clock instead of the system time, so the decision rests on the same moment as
  // the rest of the view.
  if (carcharts::needsFirstData(a, v.Clock())) cardetail::OnboardingNudge(h, loc, car.ID);

  h.el("div", {{"class", "haupt__cost"}}, [&] {
    h.el("div", {{"class", "haupt__cost-head"}}, [&] {
      h.el("p", {{"class", "kpi__label"}}, loc.Tf("cockpit.primary.cost_label", {{"Year", v.Year}}));
      h.el("div", {{"class", "kpi__value"}}, "CHF " + views::formatCHF(loc, v.PrimaryCur.Total, 0));
      // The percentage is asked for only after the view has said that a comparison can be shown.
      if (v.ShowPrimaryCostDelta()) {
        const double pct = v.PrimaryCostDeltaPct();
        // The flag tells whether costs went down: -12 gives true, while 0 and 8 give false. The
        // note names the year before the one in the heading, so 2025 is compared with 2024.
        h.el("div", {{"class", carcharts::cockpitDeltaClass(pct < 0)}}, [&] {
          h.text(carcharts::signedPct(loc, pct) + " ");
          h.el("span", {{"class", "kpi-delta__note"}}, loc.Tf("cockpit.kpi.vs_last_year", {{"Year", v.Year - 1}}));
        });
      }
    });
    // The chart is inserted without escaping, so cockpitSparkSVG has to return finished markup. An
    // empty result leaves out the wrapper as well.
    const std::string svg = cockpitSparkSVG(v);
    if (!svg.empty()) h.el("div", {{"class", "haupt-spark-wrap"}}, [&] { h.raw(web::TrustedHtml(svg)); });
  });
  h.close("section");
}

// Takes the request instead of a localizer because the status labels of the reminders are looked
// up with it.
void cockpitActivity(web::Html& h, const http::Request& ctx, const CockpitView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Decides both the link to all reminders in the header and the choice between the list and the
  // empty state, so the link never stands above an empty list.
  const bool open = !v.OpenReminders.empty();
  h.open("section", {{"class", "panel"}});
  h.el("div", {{"class", "section-head"}}, [&] {
    h.el("div", {{"class", "section-head__titles"}},
         [&] { h.el("p", {{"class", "eyebrow"}}, loc.T("cockpit.primary.activity")); });
    if (open)
      h.el("a", {{"class", "text-link"}, {"href", web::url("/termine")}}, [&] {
        h.text(loc.T("dashboard.all_reminders") + " ");
        arrow(h);
      });
  });
  if (open) {
    h.el("div", {{"class", "activity-list"}}, [&] {
      for (const Reminder& r : v.OpenReminders)
        h.el("a", {{"class", "activity-row"}, {"href", web::url(r.LinkURL)}}, [&] {
          h.el("span", {{"class", "icon-chip " + reminders::reminderIconChipClass(r.Status)}},
               [&] { web::Icon(h, r.Icon); });
          h.el("div", {{"class", "activity-row__body"}}, [&] {
            h.el("div", {{"class", "activity-row__title"}}, [&] {
              h.text(r.Label + " ");
              // The dot is written together with the name, so a reminder without a vehicle does
              // not end in a stray separator.
              if (!r.CarName.empty())
                h.el("span", {{"class", "activity-row__sub"}}, std::string(kDot) + r.CarName);
            });
            h.el("div", {{"class", "activity-row__meta"}}, r.Detail);
          });
          h.el("span", {{"class", reminders::reminderStatusClass(r.Status)}},
               reminders::reminderStatusLabel(ctx, r.Status));
        });
    });
  } else {
    h.el("div", {{"class", "activity-empty"}}, [&] {
      h.el("span", {{"class", "icon-chip icon-chip--accent"}}, [&] { web::Icon(h, "check-circle-2"); });
      h.el("div", {}, [&] {
        h.el("div", {{"class", "activity-row__title"}}, loc.T("cockpit.primary.all_good"));
        h.el("div", {{"class", "activity-row__meta"}}, loc.T("cockpit.primary.all_good_sub"));
      });
    });
  }
  h.close("section");
}

std::vector<carcharts::DocumentInfo> cockpitDocumentInfos(const i18n::Localizer& loc,
                                                          const std::vector<CarAnalysis>& cars,
                                                          const std::vector<model::UserDocument>& docs) {
  // BuildDocuments expects a request, but there is only a localizer here, so a bare request is
  // made to carry it.
  http::Request req;
  i18n::WithLocalizer(req, loc);
  std::vector<carcharts::DocumentInfo> out;
  // Only the expiry date is carried over, with one record for each built document, so the number
  // of records can serve as the document count.
  for (const auto& d : documents::BuildDocuments(req, cars, docs)) out.push_back({.ValidTo = d.ValidTo});
  return out;
}

void cockpitSummaryCards(web::Html& h, const i18n::Localizer& loc, const std::vector<CarAnalysis>& cars,
                         const views::CarOrder& ranked, const std::vector<model::UserDocument>& docs, model::Time now,
                         const carcharts::BuildDocumentsFn& documents) {
  const carcharts::FleetSnapshot fleet = carcharts::fleetSnapshot(cars);
  const CarAnalysis* cheapest = nullptr;
  // Takes the first vehicle of rank 1 and stops, so only one is shown if several share that rank.
  // The pointer stays null when none has it, and it refers to the analysis that ranked points to,
  // not to a copy.
  for (const auto& r : ranked)
    if (r.Rank == 1) {
      cheapest = r.Analysis;
      break;
    }
  const carcharts::DocSummary summary = carcharts::docSummary(loc, cars, docs, now, documents);

  h.open("section", {{"class", "cockpit-summary"}});
  // The large number counts active and sold vehicles together; the line below splits it and leaves
  // out parts that are 0. With 3 active and 1 sold the card shows 4, then 3 active and 1 sold.
  summaryCard(h, "/fahrzeuge", "car", loc.T("cockpit.summary.garage"), std::to_string(fleet.Active + fleet.Sold),
              [&] {
                h.el("span", {}, std::to_string(fleet.Active) + " " + loc.T("cockpit.summary.active"));
                if (fleet.Sold > 0)
                  h.el("span", {}, std::string(kDot) + std::to_string(fleet.Sold) + " " + loc.T("cockpit.summary.sold"));
                if (fleet.Value > 0)
                  h.el("span", {}, std::string(kDot) + "CHF " + views::formatCHF(loc, fleet.Value, 0));
              });
  // A comparison needs at least two ranked vehicles, and the card has nothing to show without one
  // in first place.
  if (ranked.size() >= 2 && cheapest != nullptr)
    summaryCard(
        h, "/vergleich", "scale", loc.T("nav.vergleich"),
        [&] {
          h.text(views::formatFloat(loc, cheapest->AdjTotalPerKm, 3) + " ");
          h.el("span", {{"class", "cockpit-card__unit"}}, "CHF/km");
        },
        [&] {
          web::Icon(h, "trophy");
          h.el("span", {}, cheapest->Car.DisplayName());
        });
  summaryCard(h, "/dokumente", "receipt", loc.T("nav.dokumente"), std::to_string(summary.Count), [&] {
    // Without a coming expiry the card says that everything is current, which also covers a fleet
    // with no documents.
    if (summary.NextExpiry)
      h.el("span", {}, loc.T("cockpit.summary.expires") + " " + dateText(loc, *summary.NextExpiry));
    else
      h.el("span", {}, loc.T("cockpit.summary.all_current"));
  });
  h.close("section");
}

void cockpitRecent(web::Html& h, const i18n::Localizer& loc, const CockpitView& v) {
  h.open("section", {{"class", "panel"}});
  h.el("div", {{"class", "section-head"}}, [&] {
    h.el("div", {{"class", "section-head__titles"}},
         [&] { h.el("h2", {{"class", "section-head__title"}}, loc.T("cockpit.recent.title")); });
    h.el("a", {{"class", "text-link"}, {"href", web::url("/fahrzeuge")}}, [&] {
      h.text(loc.T("cockpit.recent.all") + " ");
      arrow(h);
    });
  });
  if (v.Recent.empty()) {
    h.el("p", {{"class", "section-hint"}}, loc.T("cockpit.recent.empty"));
    h.close("section");
    return;
  }

  // The cells are prepared once because the entries are written twice, as a table and as cards.
  // desc points into v.Recent instead of copying the text, so a row must not outlive the view.
  struct Row {
    std::string date, href, name, tone, label, amount;
    const std::string* desc;
  };
  std::vector<Row> rows;
  rows.reserve(v.Recent.size());
  // The loop variable has to be a reference: the row keeps the address of its description, and
  // with a copy that address would be invalid after each pass.
  for (const carcharts::RecentEntry& r : v.Recent)
    rows.push_back({dateText(loc, r.Entry.Date), "/fahrzeug/" + r.Car.ID, r.Car.DisplayName(),
                    journal::artBadgeTone(r.Entry.Category), i18n::CostCategoryLabel(loc, r.Entry.Category),
                    views::formatCHF(loc, r.Entry.Amount, 2), &r.Entry.Description});
  // Shared by table and cards, so a category looks the same in both. The tone goes into data-cat
  // for the styles to pick up.
  auto badge = [&](const Row& r) { h.el("span", {{"class", "badge"}, {"data-cat", r.tone}}, r.label); };

  h.el("div", {{"class", "table-scroll recent-table"}}, [&] {
    h.el("table", {{"class", "entry-table"}}, [&] {
      h.el("thead", {}, [&] {
        h.el("tr", {}, [&] {
          for (const char* key : {"table.th.date", "cockpit.recent.th_vehicle", "cockpit.recent.th_category",
                                  "table.th.description"})
            h.el("th", {{"scope", "col"}}, loc.T(key));
          h.el("th", {{"scope", "col"}, {"class", "th-amount"}}, loc.T("table.th.amount"));
        });
      });
      h.el("tbody", {}, [&] {
        for (const Row& r : rows)
          h.el("tr", {{"class", "entry-row"}}, [&] {
            h.el("td", {{"class", "entry-date"}}, r.date);
            h.el("td", {{"class", "entry-desc"}},
                 [&] { h.el("a", {{"class", "text-link"}, {"href", web::url(r.href)}}, r.name); });
            h.el("td", {{"class", "entry-desc"}}, [&] { badge(r); });
            h.el("td", {{"class", "entry-desc"}}, *r.desc);
            h.el("td", {{"class", "entry-amount"}}, r.amount);
          });
      });
    });
  });

  // Repeats the rows of the table as a list of cards. Both are written on each render, so a new
  // column usually has to be added in both places.
  h.el("ul", {{"class", "recent-cards"}, {"role", "list"}}, [&] {
    for (const Row& r : rows)
      h.el("li", {{"class", "recent-card"}}, [&] {
        h.el("a", {{"class", "recent-card__link"}, {"href", web::url(r.href)}}, [&] {
          h.el("div", {{"class", "recent-card__top"}}, [&] {
            h.el("span", {{"class", "recent-card__car"}}, r.name);
            h.text(" ");
            h.el("span", {{"class", "recent-card__amount"}}, r.amount);
          });
          h.el("div", {{"class", "recent-card__meta"}}, [&] {
            h.el("span", {{"class", "recent-card__date"}}, r.date);
            h.text(" ");
            badge(r);
            h.text(" ");
            // An empty description is left out here, while the table keeps its empty cell so that
            // the columns stay aligned.
            if (!r.desc->empty()) h.el("span", {{"class", "recent-card__desc"}}, *r.desc);
          });
        });
      });
  });
  h.close("section");
}

// The callbacks hold the request by reference, so they must not be called after it has ended; now
// is copied. Each looks up the localizer when it runs, not when it is made.
CockpitPanels cockpitPanels(const http::Request& ctx, model::Time now) {
  CockpitPanels p;
  p.summaryCards = [&ctx, now](web::Html& h, const std::vector<CarAnalysis>& cars, const views::CarOrder& ranked,
                               const std::vector<model::UserDocument>& docs) {
    cockpitSummaryCards(h, i18n::FromCtx(ctx), cars, ranked, docs, now);
  };
  p.recent = [&ctx](web::Html& h, const CockpitView& v) { cockpitRecent(h, i18n::FromCtx(ctx), v); };
  p.primary = [&ctx](web::Html& h, const CockpitView& v) { cockpitPrimary(h, i18n::FromCtx(ctx), v); };
  p.activity = [&ctx](web::Html& h, const CockpitView& v) { cockpitActivity(h, ctx, v); };
  return p;
}

}  // namespace movantra::features::cockpit
