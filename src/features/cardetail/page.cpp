/*
 * Renders the car page as HTML for one vehicle and one request. CarDetailComponent builds the
 * input (tab id, data sheet, documents) and hands it to CarDetailSection, which writes hero,
 * statistics and tab bar and then lets activePanel choose what stands below them. Panels are
 * looked up by tab id in a table that is filled once, at the first render with a car, and
 * afterwards shared by the later renders. Rights and sale state come from the analysis and are
 * tested where each control is written, so a viewer gets the same frame with fewer controls.
 * Buttons act through requests to the car's API paths, while short-lived state such as the open
 * gallery or the upload percentage lives in browser signals.
 */
#include "features/cardetail/page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>

#include "features/cardetail/overview.hpp"
#include "features/carcharts/fleet.hpp"
#include "features/documents/page.hpp"
#include "features/ledger/views.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/refdata/lookup.hpp"
#include "i18n/format.hpp"
#include "reminders/reminders.hpp"
#include "tgdata/sheet.hpp"
#include "views/format.hpp"
#include "views/actions.hpp"
#include "views/photos.hpp"
#include "ui/upload.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cardetail {

namespace {

using web::Html;
namespace ds = web::ds;

// The section of a tab whose panels are not there.
void emptyPanel(Html& h) { h.el("section", {{"class", "section section--empty"}, {"data-view", ledger::kCarView}}); }

// The panels of the sold car's retrospective above the overview.
constexpr std::string_view kRetrospective = "retrospective";

// Tells only "editor" apart: whatever other role comes in gets the viewer's label, an empty one
// included.
std::string sharedBadgeLabel(std::string_view role) {
  return role == "editor" ? "Geteilt \xC2\xB7 Bearbeiter" : "Geteilt \xC2\xB7 Betrachter";
}

// Cuts the time down to its day and pads with zeros, so 5 March 2021 at 14:30 becomes
// "05.03.2021". Floor, unlike a plain cast, also gives the right day for dates before 1970, which
// a first registration can have. No time zone is applied.
std::string ddmmyyyy(model::Time t) {
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}

// One of the three dates is enough. The hero's inspection badge and its "done" button both hang on
// this test, so they appear and vanish together for a car that is not sold.
bool anyInspectionDate(const model::Car& c) {
  return c.MFKLastDate.has_value() || c.MFKNextDue.has_value() || c.MFKConvocationDate.has_value();
}

// A quick button of the hero, busy-guarded by its key.
void quickButton(Html& h, std::string_view cls, std::string_view key, std::string_view url, std::string_view icon,
                 const std::string& label, const std::string& title) {
  // The key names the running action, so it has to differ per button and per car; callers join an
  // action prefix with the car's id, as in "odo_" + id.
  h.el("button", {{"type", "button"}, {"class", cls}, {"title", title}, ds::ActionAttrs(key, ds::post(url))}, [&] {
    web::Icon(h, icon);
    h.text(" ").text(label);
  });
  // The trailing space keeps neighbouring inline buttons apart, since the markup is written
  // without white space between elements.
  h.text(" ");
}

// Shows one of three things: the cover photo, a drop zone for those who may edit, or a plain
// category icon. The upload form and the progress ring follow in each case, so their ids and
// signals exist whichever branch ran.
void heroMedia(Html& h, const ledger::CarDetailInput& in) {
  const auto& a = *in.analysis;
  const auto& car = a.Car;
  const std::string id = car.ID;
  h.el("div", {{"class", "car-hero__media"}, {ds::kSignals, "{_photoUp: false, _photopct: 0}"}}, [&] {
    // Two upload expressions differ only in where the file comes from: the changed input here, the
    // drop event's data in the drop zone below.
    std::string upload = views::photoUploadJS(in.loc, id, "ctx.el.files[0]");
    // The update time decides whether there is a photo to show, not the list of photo ids. The
    // delete button therefore tests the list separately before it takes the front id.
    if (car.PhotoUpdatedAt) {
      h.voidEl("img", {{"class", "car-hero__img"},
                       {"src", web::url(views::heroCoverSrc(a))},
                       {"srcset", views::heroCoverSrcset(a)},
                       {"sizes", "(max-width: 720px) 92vw, 320px"},
                       {"alt", car.DisplayName()}});
      // The front id is the cover, the same photo that the gallery strip marks with its badge, so
      // this button removes the picture being shown.
      if (a.CanEdit() && !a.PhotoIDs.empty()) {
        std::string url = "/api/cars/" + id + "/photo/" + a.PhotoIDs.front();
        // Asks in the page's confirm dialog: the photo goes with all its sizes.
        h.el("button",
             {{"type", "button"},
              {"class", "car-photo-delete"},
              {"title", in.loc.T("cardetail.remove_photo")},
              ds::ConfirmActionAttrs("photodel_" + id, in.loc.T("cardetail.remove_photo_confirm"), ds::del(url))},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\xC3\x97"); });
      }
    } else if (a.CanEdit()) {
      std::string drop = views::photoUploadJS(in.loc, id, "evt.dataTransfer.files[0]");
      // As a label for the hidden file input, the placeholder opens the file chooser on a click
      // without script. The dragover handler does nothing but cancel the default, without which a
      // browser refuses the drop; cancelling the default of the drop keeps the browser from
      // opening the file itself.
      h.el("label",
           {{"class", "car-hero__img car-hero__img--ph car-hero__img--dropzone"},
            {"for", "photo-input-" + id},
            {"title", in.loc.T("cardetail.upload_photo")},
            {ds::on("dragover", "__prevent"), "void 0"},
            {ds::on("drop", "__prevent__stop"), drop}},
           [&] { web::IconClass(h, views::categoryIcon(car), "icon--xl"); });
    } else {
      h.el("div", {{"class", "car-hero__img car-hero__img--ph"}},
           [&] { web::IconClass(h, views::categoryIcon(car), "icon--xl"); });
    }
    // The form is never seen; it holds the file input, which the label reaches by id. The car's id
    // in both ids keeps them distinct per vehicle.
    h.el("form", {{"id", "photo-form-" + id}, {"enctype", "multipart/form-data"}, {"hidden", ""}}, [&] {
      h.voidEl("input", {{"type", "file"},
                         {"id", "photo-input-" + id},
                         {"name", "photo"},
                         {"accept", "image/jpeg,image/png,image/webp,image/heic,image/heif"},
                         {ds::on("change"), upload}});
    });
    // Visible only while _photoUp is true. The "||0" covers a percentage that is unset or not a
    // number, which would otherwise reach the ring's arithmetic.
    h.el("div", {{"class", "car-photo-progress"}, {ds::kShow, "$_photoUp"}, {"aria-live", "polite"}},
         [&] { ProgressRingSignal(h, "progress-ring--xl", "($_photopct||0)"); });
  });
}

// Writes the hero's text from top to bottom: status line, name, meta line, then the buttons. Each
// optional part writes its own leading separator, so a missing part leaves no stray dot behind.
void heroInfo(Html& h, const ledger::CarDetailInput& in, const CarHeroSlots& slots) {
  const auto& a = *in.analysis;
  const auto& car = a.Car;
  const auto& loc = in.loc;
  // Stands in when the input carries no request, because the badge label takes a reference. Being
  // static, it outlives the render and is built only once.
  static const http::Request bare;
  const http::Request& ctx = in.req ? *in.req : bare;
  h.el("div", {{"class", "car-hero__info"}}, [&] {
    h.el("p", {{"class", "car-hero__eyebrow"}}, [&] {
      h.text(views::formatCategory(loc, car.Category)).text(" \xC2\xB7 ");
      // The order is the precedence: a sold car reads as sold even if it is also disposed of or
      // still listed for sale, and "owned" is what remains when none of the others holds.
      if (a.IsSold) h.el("span", {{"class", "car-status-sold"}}, loc.T("car.status.sold"));
      else if (a.Car.IsDisposed()) h.el("span", {{"class", "car-status-sold"}}, loc.T("car.status.disposed"));
      else if (a.ForSale) h.el("span", {{"class", "car-status-forsale"}}, loc.T("car.status.forsale"));
      else h.el("span", {{"class", "car-status-owned"}}, loc.T("car.status.owned"));
      if (a.IsShared()) {
        h.text(" \xC2\xB7 ");
        h.el("span", {{"class", "car-badge-shared"}}, [&] {
          web::Icon(h, "user");
          h.text(" ").text(sharedBadgeLabel(a.ViewerRole));
        });
      }
    });
    // A nickname that is present but empty counts as none; otherwise the heading would be blank.
    bool nick = car.Nickname && !car.Nickname->empty();
    // A model year below 1 means unknown and gives an empty string, which the heading and the
    // sub-line both test before adding a space.
    std::string year = car.ModelYear >= 1 ? fmt::format("({})", car.ModelYear) : std::string();
    // With a nickname the heading shows that alone, and make, model and year move to the line
    // below. A 2015 car nicknamed "Blitz" gets the heading "Blitz" and the sub-line "Make Model
    // (2015)"; without the nickname, the heading itself carries all three.
    h.el("h1", {{"class", "car-hero__name"}}, [&] {
      if (nick) {
        h.text(*car.Nickname);
      } else {
        h.el("span", {{"class", "car-make"}}, car.Make);
        h.text(" ").text(car.Model);
        if (!year.empty()) h.text(" ").text(year);
      }
      if (car.LicensePlate && !car.LicensePlate->empty()) {
        h.text(" ");
        h.el("span", {{"class", "car-badge-plate ident"}}, *car.LicensePlate);
      }
    });
    if (nick) {
      std::string sub = car.Make + " " + car.Model;
      if (!year.empty()) sub += " " + year;
      h.el("p", {{"class", "car-hero__submodel"}}, sub);
    }
    h.el("p", {{"class", "car-hero__meta"}}, [&] {
      h.text(views::formatThousands(loc, a.KmStart) + " \xE2\x86\x92 " + views::formatThousands(loc, a.KmEnd) + " km");
      // A sold car shows no inspection badge, even when its dates are still stored.
      if (!a.IsSold && anyInspectionDate(car)) {
        h.text(" \xC2\xB7 ");
        h.el("span", {{"class", reminders::MFKBadgeClass(car, in.now)}}, reminders::MFKBadgeLabel(ctx, car, in.now));
      }
      if (car.FirstRegistration) {
        h.text(" \xC2\xB7 ");
        h.text(loc.T("car_form.field.first_registration") + ": " + ddmmyyyy(*car.FirstRegistration));
      }
      // The button to view the stored document needs edit rights as well as the document, so a
      // viewer is not told that there is one.
      if (car.HasAusweis && a.CanEdit()) {
        h.text(" \xC2\xB7 ");
        h.el("button",
             {{"type", "button"},
              {"class", "asset-view-link asset-view-link--labeled"},
              {"title", loc.T("asset.view_source")},
              {ds::kOnClick, ds::post("/api/cars/" + car.ID + "/ausweis/show")}},
             [&] {
               web::Icon(h, "eye");
               h.text(" ").text(loc.T("asset.ausweis"));
             });
      }
    });
    h.el("div", {{"class", "car-hero__actions"}}, [&] {
      if (a.CanEdit()) {
        const std::string base = "/api/cars/" + car.ID;
        // The three quick buttons record things that happen to a car in use, so a sold car loses
        // them. Editing below stays possible after the sale.
        if (!a.IsSold)
          quickButton(h, "btn btn--soft", "odo_" + car.ID, base + "/odometer/new", "gauge",
                      loc.T("cardetail.odometer.button_label"), loc.T("cardetail.odometer.button_title"));
        if (!a.IsSold && anyInspectionDate(car))
          quickButton(h, "btn btn--soft", "mfkdone_" + car.ID, base + "/mfk/done/new", "check",
                      loc.T("cardetail.mfk.done.button_label"), loc.T("cardetail.mfk.done.button_title"));
        if (!a.IsSold && reminders::abgasReminderApplies(car))
          quickButton(h, "btn btn--soft", "abgasdone_" + car.ID, base + "/abgas/done/new", "air-vent",
                      loc.T("cardetail.abgas.done.button_label"), loc.T("cardetail.abgas.done.button_title"));
        h.el("button",
             {{"type", "button"}, {"class", "btn btn--secondary"}, ds::ActionAttrs("edit_" + car.ID, ds::post(base + "/edit"))},
             [&] {
               web::Icon(h, "pencil");
               h.text(" ").text(loc.T("common.edit"));
             });
        h.text(" ");
      }
      // Outside the edit test on purpose of rights: the menu checks them itself and also serves
      // someone who may administer but not edit.
      if (slots.menu) slots.menu(h, in);
    });
  });
}

// Writes the overview's panels, on request preceded by the retrospective. That part needs both the
// flag and a sold car, and a table without retrospective panels simply skips it.
void overviewPanels(Html& h, const ledger::CarDetailInput& in, const ledger::CarPanelTable& panels,
                    bool retrospective) {
  if (retrospective && in.analysis->IsSold)
    if (auto it = panels.find(kRetrospective); it != panels.end())
      for (const auto& p : it->second) p(h, in), h.text(" ");
  auto it = panels.find(live::kOverviewTab);
  // A tab without an entry and one with an empty list look the same to the reader: both give the
  // empty section instead of nothing at all.
  if (it == panels.end() || it->second.empty()) return emptyPanel(h);
  for (const auto& p : it->second) p(h, in);
}

// Chooses the panels for the requested tab. The tests run from special to general, and a tab id
// without an entry in the table falls back to the overview.
void activePanel(Html& h, const ledger::CarDetailInput& in, const ledger::CarTabContext& c, const ledger::CarTabs& tabs,
                 const ledger::CarPanelTable& panels) {
  const std::string& tab = in.tab;
  // A tab that is hidden for this car but asks for the overview in its place gets it without the
  // retrospective. A hidden tab that does not ask for this still renders its own panels when its
  // address is opened directly.
  if (const ledger::CarTab* t = tabs.find(tab); t && t->overviewWhenHidden && t->shown && !t->shown(c))
    return overviewPanels(h, in, panels, false);
  if (tab == live::kOverviewTab || tab == kRetrospective) return overviewPanels(h, in, panels, true);
  auto it = panels.find(tab);
  if (it == panels.end()) return overviewPanels(h, in, panels, true);
  // An entry with no panels is a known tab with nothing to show, so it gets the empty section and
  // not the overview.
  if (it->second.empty()) return emptyPanel(h);
  for (const auto& p : it->second) p(h, in);
}

// The active flag only adds a class, marking a switch that is on, such as a primary or public car.
// The extra class serves special looks such as the red delete entry.
void menuItem(Html& h, std::string_view icon, const std::string& label, web::Attrs attrs, bool active = false,
              std::string_view extra = {}) {
  std::string cls = "action-menu__item";
  if (!extra.empty()) cls += " " + std::string(extra);
  if (active) cls += " is-active";
  h.el("button", {{"type", "button"}, {"class", cls}, attrs}, [&] {
    web::Icon(h, icon);
    h.el("span", {}, label);
  });
}

void menuDivider(Html& h) { h.voidEl("hr", {{"class", "action-menu__divider"}}); }

}  // namespace

// Builds the menu in blocks by right: history for whoever sees the menu, then the editor's
// entries, then the administrator's. With neither right nothing is written, not even the trigger.
void carHeroMenu(Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  if (!a.CanEdit() && !a.CanAdmin()) return;
  const auto& car = a.Car;
  const std::string id = car.ID;
  const std::string base = "/api/cars/" + id;
  const std::string more = loc.T("cardetail.more");
  h.el("details", {{"class", "action-menu car-hero__menu"}}, [&] {
    h.el("summary", {{"class", "action-menu__trigger"}, {"title", more}, {"aria-label", more}}, [&] {
      web::Icon(h, "ellipsis");
      h.el("span", {}, more);
    });
    // Clicks on the entries bubble up to the panel, which closes the menu by dropping the "open"
    // attribute. One handler here therefore serves all entries.
    h.el("div", {{"class", "action-menu__panel"}, {ds::kOnClick, "ctx.el.closest('details')?.removeAttribute('open')"}}, [&] {
      menuItem(h, "clipboard-list", loc.T("history.title"), ds::ActionAttrs("history_" + id, ds::post(base + "/history")));
      menuDivider(h);
      if (a.CanEdit()) {
        menuItem(h, "star", loc.T(views::primaryToggleTitleKey(car)),
                 ds::ActionAttrs("primary_" + id, views::primaryToggleAction(car)), car.IsPrimary);
        menuItem(h, "upload", loc.T("sharecard.action"), ds::ActionAttrs("story_" + id, ds::post(base + "/story")));
        menuItem(h, "clipboard-list", loc.T("plategroup.action"),
                 ds::ActionAttrs("plategroup_" + id, ds::post(base + "/plate-group/show")), !car.PlateGroupID.empty());
      }
      // Leaves only the panel's lambda; the enclosing elements are still completed, so an editor's
      // menu ends after the plate group entry.
      if (!a.CanAdmin()) return;
      // Disposal is kept apart from a sale. A disposed car offers reactivation, a car neither
      // disposed nor sold offers listing and marking as sold, and a car that is sold but not
      // disposed offers none of these.
      const bool disposed = car.IsDisposed();
      const std::string name = car.DisplayName();
      menuDivider(h);
      menuItem(h, "car-garage", loc.T(views::publicToggleTitleKey(car)),
               ds::ActionAttrs("public_" + id, views::publicToggleAction(car)), car.IsPublic);
      menuItem(h, "file-text", loc.T("cardetail.review.button"), ds::ActionAttrs("review_" + id, ds::post(base + "/review/edit")));
      menuItem(h, "user", loc.T("common.share"), ds::ActionAttrs("share_" + id, ds::post(base + "/share")));
      menuItem(h, "file-down", loc.T("saledossier.action"), ds::ActionAttrs("saledossier_" + id, ds::post(base + "/sale-dossier")));
      if (!disposed && !a.IsSold)
        menuItem(h, "tag", loc.T("listing.action.offer"), ds::ActionAttrs("listing_" + id, ds::post(base + "/listing/show")));
      // The hand-over dialog is not offered: no route takes the hand-over
      // over yet, so its promise could not be kept.
      if (disposed)
        menuItem(h, "refresh-cw", loc.T("cardetail.dispose.reactivate"), ds::ActionAttrs("dispose_" + id, ds::del(base + "/dispose")));
      else if (!a.IsSold)
        menuItem(h, "box", loc.T("cardetail.dispose.mark_sold"),
                 ds::ConfirmActionAttrs("dispose_" + id, loc.Tf("cardetail.dispose.confirm", {{"Name", name}}),
                                        ds::post(base + "/dispose?reason=sold")));
      menuDivider(h);
      // The confirmation names the car, so the user sees which one is about to be deleted.
      menuItem(h, "trash-2", loc.T("common.delete"),
               ds::ConfirmActionAttrs("del_" + id, loc.Tf("fahrzeuge.delete_confirm", {{"Name", name}}), ds::del(base)), false,
               "action-menu__item--danger");
    });
  });
}

std::vector<std::string> CarDetailTabIDs(const ledger::CarTabs& tabs) { return tabs.ids(); }

// Guards against unknown ids in the address: "journal" stays if a tab is registered under it,
// "Journal" becomes the overview. Only registration is tested, not whether the car shows the tab;
// activePanel deals with that.
std::string normalizeDetailTab(const ledger::CarTabs& tabs, std::string_view tab) {
  return tabs.find(tab) ? std::string(tab) : std::string(live::kOverviewTab);
}

// Builds the document list for this one car by passing the analysis as a span of length one, then
// counts the entries that belong to its id. The count thus follows the same rules as the list
// itself.
ledger::CarTabContext carTabContext(const std::vector<model::UserDocument>& userDocuments, bool hasSheet,
                                    const model::CarAnalysis& analysis) {
  // The entries of this vehicle in the unified document list.
  static const http::Request bare;
  const auto docs = int64_t(
      documents::DocumentsForCar(documents::BuildDocumentsOf(bare, std::span<const model::CarAnalysis>(&analysis, 1),
                                                             userDocuments, model::now()),
                                 analysis.Car.ID)
          .size());
  return {.analysis = analysis, .documents = docs, .hasSheet = hasSheet};
}

// Filters the tabs by their rules and keeps their order. A tab without a rule is shown, and one
// without a counter has the count 0.
std::vector<ledger::CarDetailTab> CarDetailTabs(const ledger::CarTabs& tabs, const ledger::CarTabContext& c) {
  std::vector<ledger::CarDetailTab> out;
  std::string pending;
  for (const auto& t : tabs.tabs()) {
    // Taken before the visibility test, so a hidden tab passes its group key on. If A (key "g1")
    // is hidden and B (no key) is shown, B carries "g1". If the whole group is hidden, the next
    // group's key replaces it.
    if (!t.groupKey.empty()) pending = t.groupKey;
    if (t.shown && !t.shown(c)) continue;
    out.push_back(
        {.ID = t.id, .GroupKey = pending, .Icon = t.icon, .LabelKey = t.labelKey, .Count = t.count ? t.count(c) : 0});
    // Cleared once used, so the later tabs of the group do not repeat the heading.
    pending.clear();
  }
  return out;
}

// Convenience form for callers that have no context yet; it builds one and applies the same rules.
std::vector<ledger::CarDetailTab> CarDetailTabs(const ledger::CarTabs& tabs,
                                                const std::vector<model::UserDocument>& userDocuments, bool hasSheet,
                                                const model::CarAnalysis& analysis) {
  return CarDetailTabs(tabs, carTabContext(userDocuments, hasSheet, analysis));
}

// Each tab is an ordinary link that loads the page anew, for instance
// "/fahrzeug/c1?tab=journal#content-top". The fragment is the id of the tab bar in
// CarDetailSection, so the new page opens there and not at the hero.
void carDetailTab(Html& h, std::string_view id, std::string_view active, std::string_view carID, std::string_view icon,
                  std::string_view label, int64_t count) {
  std::string href = "/fahrzeug/" + std::string(carID) + "?tab=" + std::string(id) + "#content-top";
  std::string cls = id == active ? "car-tab car-tab--active" : "car-tab";
  h.el("a", {{"class", cls}, {"href", web::url(href)}}, [&] {
    web::Icon(h, icon);
    h.el("span", {{"class", "car-tab__label"}}, label);
    h.text(" ");
    // A count of zero shows no badge, which also covers tabs that have no counter.
    if (count > 0) h.el("span", {{"class", "car-tab__count"}}, std::to_string(count));
  });
}

// The value arrives already formatted for the reader's language. An empty unit leaves out its
// element, as for the date tile of the next inspection.
void detailStat(Html& h, std::string_view icon, std::string_view value, std::string_view unit, std::string_view label) {
  h.el("div", {{"class", "stat"}}, [&] {
    h.el("div", {{"class", "stat__label stat__label--icon"}}, [&] {
      web::Icon(h, icon);
      h.el("span", {}, label);
    });
    h.el("div", {{"class", "stat__value"}}, [&] {
      h.text(value).text(" ");
      if (!unit.empty()) h.el("span", {{"class", "stat__unit"}}, unit);
    });
  });
}

void CarNotFound(Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "empty-state"}}, [&] {
    h.el("div", {{"class", "empty-state-icon"}}, [&] { web::IconClass(h, "car", "icon--xl"); });
    h.el("h2", {{"class", "empty-state-title"}}, loc.T("cardetail.not_found.title"));
    h.el("p", {{"class", "empty-state-description"}}, loc.T("cardetail.not_found.desc"));
    h.el("div", {{"class", "empty-state-actions"}}, [&] {
      h.el("a", {{"class", "btn btn--primary btn--lg"}, {"href", web::url("/fahrzeuge")}},
           loc.T("cardetail.not_found.back_link"));
    });
  });
}

// Shown to begin with, as its signal starts true. The first button asks the server for the cost
// form; the second only sets the signal to false in the browser and sends nothing.
void OnboardingNudge(Html& h, const i18n::Localizer& loc, std::string_view carID) {
  h.el("div",
       {{"class", "callout callout--info onboarding-nudge"}, {ds::kSignals, "{_onboardNudge: true}"},
        {ds::kShow, "$_onboardNudge"}},
       [&] {
         h.el("div", {{"class", "onboarding-nudge__text"}}, [&] {
           h.el("p", {{"class", "onboarding-nudge__title"}}, loc.T("onboarding.nudge.title"));
           h.el("p", {{"class", "onboarding-nudge__body"}}, loc.T("onboarding.nudge.body"));
         });
         h.el("div", {{"class", "onboarding-nudge__actions"}}, [&] {
           h.el("button",
                {{"type", "button"},
                 {"class", "btn btn--primary btn--sm"},
                 {ds::kOnClick, ds::post("/api/cars/" + std::string(carID) + "/edit/costs")}},
                loc.T("onboarding.nudge.cta"));
           h.el("button", {{"type", "button"}, {"class", "btn btn--ghost btn--sm"}, {ds::kOnClick, "$_onboardNudge = false"}},
                loc.T("onboarding.nudge.dismiss"));
         });
       });
}

void ProgressRingSignal(Html& h, std::string_view extraClass, std::string_view percentExpr) {
  std::string cls = extraClass.empty() ? "progress-ring" : "progress-ring " + std::string(extraClass);
  // The expression is put into the script as it stands and is limited to 0 to 100: 130 gives 100,
  // -5 gives 0. The same limited value feeds the ARIA value, the style variable and the label, so
  // the three cannot disagree.
  std::string pct = "Math.max(0, Math.min(100, " + std::string(percentExpr) + "))";
  h.el("div", {{"class", cls}, {"role", "progressbar"}, {"aria-valuemin", "0"}, {"aria-valuemax", "100"},
               {ds::attr("aria-valuenow"), pct}, {ds::attr("style"), "'--pct:' + " + pct}},
       [&] {
         // The label rounds, so 42.6 reads "43%", while the ring itself keeps the fraction. The
         // fixed "0%" stands until the script has bound the text.
         h.el("span", {{"class", "progress-ring__label"}, {ds::kText, "Math.round(" + pct + ") + '%'"}}, "0%");
       });
}

void carGalleryStrip(Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  if (!a.CanEdit() || a.PhotoIDs.empty()) return;
  const std::string& id = a.Car.ID;
  // The open state lives in a browser signal declared only when missing, so
  // a re-render of the region keeps the strip as the user left it.
  h.el("details", {{"class", "car-gallery"}, {ds::kSignalsIfMissing, "{_gal: false}"}, {ds::attr("open"), "$_gal"},
                   {"aria-label", loc.T("cardetail.gallery.label")}},
       [&] {
         // The browser's own toggling is cancelled because the signal drives the "open" attribute.
         // Without that, a click would switch the element twice, once natively and once through
         // the signal.
         h.el("summary", {{"class", "car-gallery__summary"}, {ds::on("click", "__prevent"), "$_gal = !$_gal"}}, [&] {
           h.el("span", {{"class", "car-gallery__chev"}, {"aria-hidden", "true"}}, "");
           h.el("span", {{"class", "car-gallery__label"}}, loc.T("cardetail.gallery.photos"));
           h.el("span", {{"class", "car-gallery__count"}}, std::to_string(a.PhotoIDs.size()));
           h.el("span", {{"class", "car-gallery__peek"}, {"aria-hidden", "true"}}, [&] {
             // The closed strip previews at most three photos; a car with two shows two.
             for (size_t i = 0; i < a.PhotoIDs.size() && i < 3; ++i)
               h.voidEl(
                   "img",
                   {{"src", web::url(views::galleryThumbSrc(id, a.PhotoIDs[i]))}, {"alt", ""}, {"loading", "lazy"}});
           });
         });
         h.el("div", {{"class", "car-gallery__strip"}}, [&] {
           for (size_t i = 0; i < a.PhotoIDs.size(); ++i) {
             const std::string& doc = a.PhotoIDs[i];
             const std::string base = "/api/cars/" + id + "/photo/" + doc;
             // Position 0 is the cover. It gets the cover class and the badge, and no button to
             // make it what it already is.
             h.el("figure", {{"class", i == 0 ? "gallery-thumb gallery-thumb--cover" : "gallery-thumb"}}, [&] {
               h.voidEl("img", {{"class", "gallery-thumb__img"},
                                {"src", web::url(views::galleryThumbSrc(id, doc))},
                                {"alt", ""},
                                {"loading", "lazy"}});
               h.el("div", {{"class", "gallery-thumb__actions"}}, [&] {
                 if (i != 0) {
                   const std::string title = loc.T("cardetail.gallery.set_cover");
                   h.el("button",
                        {{"type", "button"}, {"class", "gallery-thumb__btn"}, {"title", title}, {"aria-label", title},
                         ds::ActionAttrs("cover_" + doc, ds::post(base + "/cover"))},
                        [&] { web::Icon(h, "star"); });
                 }
                 // Asks in the page's confirm dialog: the photo goes with all its sizes.
                 const std::string title = loc.T("cardetail.gallery.delete_photo");
                 // The key contains the photo's id, not the car's, so each photo in the strip has
                 // an action of its own.
                 h.el("button",
                      {{"type", "button"}, {"class", "gallery-thumb__btn gallery-thumb__btn--danger"},
                       {"title", title}, {"aria-label", title},
                       ds::ConfirmActionAttrs("delphoto_" + doc, loc.T("cardetail.remove_photo_confirm"),
                                              ds::del(base))},
                      [&] { web::Icon(h, "trash-2"); });
               });
               // Last in the figure: a caption stands first or last.
               if (i == 0)
                 h.el("figcaption", {{"class", "gallery-thumb__badge"}}, loc.T("cardetail.gallery.cover_badge"));
             });
           }
           // The uploader closes the strip after the last photo. As the strip needs at least one
           // photo, a first one comes in through the hero's drop zone.
           ui::Uploader(h, views::galleryUploadConfig(loc, id));
         });
       });
}

// Fills both slots, menu and gallery strip. Both functions test the viewer's rights themselves, so
// CarDetailSection can call them for everyone.
CarHeroSlots defaultCarHeroSlots() {
  return {.menu = [](Html& h, const ledger::CarDetailInput& in) { carHeroMenu(h, in.loc, *in.analysis); },
          .strip = [](Html& h, const ledger::CarDetailInput& in) { carGalleryStrip(h, in.loc, *in.analysis); }};
}

// Sets neither a visibility rule nor a counter, so CarDetailTabs lists the overview for every car
// and without a number. That makes it a dependable fallback for normalizeDetailTab.
ledger::CarTab OverviewTab(cardetail::OverviewSlots slots) {
  return {.id = std::string(live::kOverviewTab),
          .position = 10,
          .groupKey = "cardetail.group.analyse",
          .icon = "circle-gauge",
          .labelKey = "cardetail.tab.overview",
          .panel = overviewPanel(std::move(slots))};
}

namespace {

// Appends the sold-car card under a key that only overviewPanels reads. Each call adds another
// card, so it has to run once per table.
void addRetrospective(ledger::CarPanelTable& panels) {
  panels[std::string(kRetrospective)].push_back(
      [](Html& h, const ledger::CarDetailInput& in) { cardetail::soldRetrospectiveCard(h, in.loc, *in.analysis); });
}

}  // namespace

// The slots are moved into the returned panel and live as long as it does. At each render the
// narrative is fetched first and passed on as a value; with no slot, or no narrative from it, the
// optional stays empty.
ledger::CarPanel overviewPanel(cardetail::OverviewSlots slots) {
  return [slots = std::move(slots)](Html& h, const ledger::CarDetailInput& in) {
    std::optional<cardetail::InsightView> insight;
    if (slots.insight) insight = slots.insight(in.loc, *in.analysis);
    cardetail::carOverviewPanel(h, in.loc, *in.analysis, insight, slots);
  };
}

// Puts the whole page together. The input's analysis must be set, as it is dereferenced at once,
// and the tab id should already be normalized, since it also decides which link is marked active.
void CarDetailSection(Html& h, const ledger::CarDetailInput& in, const ledger::CarTabs& tabs,
                      const ledger::CarPanelTable& panels, const CarHeroSlots& slots) {
  const auto& a = *in.analysis;
  const ledger::CarTabContext tabContext = carTabContext(in.userDocuments, in.hasSheet, a);
  const auto& car = a.Car;
  const auto& loc = in.loc;
  std::string cls = a.CanEdit() ? "car-detail" : "car-detail car-detail--readonly";
  h.el("div", {{"class", cls}, {"id", "car-" + car.ID}}, [&] {
    h.el("a", {{"class", "back-link"}, {"href", web::url("/fahrzeuge")}}, [&] {
      web::Icon(h, "arrow-left");
      h.text(" ").text(loc.T("cardetail.back_to_list"));
    });
    // Needs edit rights because the nudge leads to a form that changes the car.
    if (a.CanEdit() && carcharts::needsFirstData(a, in.now)) OnboardingNudge(h, loc, car.ID);
    h.el("section", {{"class", "car-hero"}}, [&] {
      heroMedia(h, in);
      heroInfo(h, in, slots);
      if (slots.strip) slots.strip(h, in);
    });
    h.el("section", {{"class", "stat-grid"}}, [&] {
      detailStat(h, "route", views::formatThousands(loc, a.KmDriven), "km", loc.T("cardetail.stat.driven"));
      detailStat(h, "coins", views::formatFloat(loc, a.AdjTotalPerKm, 3), "CHF/km", loc.T("cardetail.stat.all_in"));
      detailStat(h, "hourglass", views::formatFloat(loc, a.YearsHeld, 1), loc.T("cardetail.stat.years_unit"),
                 loc.T("comparison.sort.years_held"));
      // The fourth tile appears only when there is a due date to show, so the grid has three or
      // four tiles.
      if (auto due = reminders::mfkStatDue(a.IsSold, car, in.now))
        detailStat(h, "calendar-clock",
                   i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*due)}),
                   "", loc.T("cardetail.stat.next_mfk"));
    });
    h.el("nav", {{"id", "content-top"}, {"class", "car-tabs"}, {"aria-label", loc.T("cardetail.tabs_aria")}}, [&] {
      for (const auto& t : CarDetailTabs(tabs, tabContext))
        carDetailTab(h, t.ID, in.tab, car.ID, t.Icon, loc.T(t.LabelKey), t.Count);
    });
    // The tab's name heads its panels, between the hero's h1 and their h3.
    if (const ledger::CarTab* t = tabs.find(in.tab)) h.el("h2", {{"class", "visually-hidden"}}, loc.T(t->labelKey));
    activePanel(h, in, tabContext, tabs, panels);
  });
}

// Returns a component that can be called again for each request. What stays the same (tabs, slots,
// loader, panel table) is captured; the input is built afresh per call.
ledger::SectionComponent CarDetailComponent(std::shared_ptr<const ledger::CarTabs> tabs, CarHeroSlots slots,
                                            CarDocumentsLoader documents) {
  // The panels by tab, taken from the tabs at the first render: every tab is
  // registered by then.
  struct Panels {
    // A once_flag can be neither copied nor moved. Holding it with its table behind a shared
    // pointer lets the returned lambda be copied, and all copies then share one table and one
    // flag.
    std::once_flag once;
    ledger::CarPanelTable table;
  };
  auto panels = std::make_shared<Panels>();
  return [tabs = std::move(tabs), panels, slots = std::move(slots), documents = std::move(documents)](
             Html& h, const ledger::SectionData& d) {
    // Must come first: everything after it dereferences the car.
    if (!d.car) return CarNotFound(h, d.loc);
    // Simultaneous first renders wait here until one has filled the table; after that it is only
    // read and needs no further lock. If filling throws, the next render tries again, starting
    // from a new table, so the retrospective card is not added twice.
    std::call_once(panels->once, [&] {
      panels->table = tabs->panels();
      addRetrospective(panels->table);
    });
    ledger::CarDetailInput in{.loc = d.loc,
                              .ai = d.ai,
                              .req = d.req,
                              .analysis = d.car,
                              .tab = normalizeDetailTab(*tabs, d.detailTab),
                              .chart = d.chart,
                              .now = model::now(),
                              .slots = d.slots};
    // The data sheet of the car's type approval decides the tab and feeds its panel.
    if (auto sheet = refdata::resolveSheet(d.car->Car.TypeApproval, d.car->Car.VIN)) {
      // The sheet is moved into shared ownership before its PDF is looked up, because that call
      // reads it through the input. Without a sheet, the three fields keep their defaults.
      in.sheet = std::make_shared<const tgdata::SpecSheet>(std::move(*sheet));
      in.hasSheet = true;
      in.pdfAvailable = refdata::originalTGPDFAvailable(in.sheet.get());
    }
    // Loaded before the section is written, since the tab counts are worked out from this list.
    // Without a loader the list stays empty.
    if (documents) in.userDocuments = documents(d);
    CarDetailSection(h, in, *tabs, panels->table, slots);
  };
}

}  // namespace movantra::features::cardetail
