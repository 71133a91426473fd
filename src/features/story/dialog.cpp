/*
 * Renders a car's share cards as a dialog with category tabs, and a toast that invites the owner
 * or another reader to open it. For "ui.story.show" the car is loaded, storyContext gathers what
 * the slides may draw on, buildStorySlides makes the slides and StoryModal renders them. The
 * event's Item is used twice: as the lead handed to the slides and, through storyWantedCategory,
 * to choose the starting tab. Once the dialog is open, tabs, amounts switch and car picker work in
 * the browser alone, by changing a signal or the address of an image.
 */
#include "features/story/dialog.hpp"

#include "log/log.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::story {

namespace ds = web::ds;

namespace {

// The change handler of the amounts switch: every card image of the dialog
// but the comparison card gets its base path, with amounts=1 while the
// switch is on.
std::string amountsExpr() {
  // The search starts at the enclosing dialog, so images elsewhere on the page are left alone.
  // StoryModal sets data-vs on comparison images only, which is how :not([data-vs]) passes over
  // them.
  const std::string imgs = "ctx.el.closest(" + web::jsString("dialog") + ").querySelectorAll(" +
                           web::jsString(".story-card-img:not([data-vs])") + ")";
  // Uses "&" when the base already has a query and "?" otherwise: "/a" becomes "/a?amounts=1" and
  // "/a?b=1" becomes "/a?b=1&amounts=1". Building on data-base rather than on the current src
  // keeps repeated switching from piling up parameters.
  const std::string withAmounts = "i.dataset.base + (i.dataset.base.includes(" + web::jsString("?") + ") ? " +
                                  web::jsString("&") + " : " + web::jsString("?") + ") + " +
                                  web::jsString("amounts=1");
  return imgs + ".forEach((i) => i.src = ctx.el.checked ? " + withAmounts + " : i.dataset.base)";
}

// The picker's change handler: the slide's image shows the chosen car.
std::string pickerExpr() {
  // "?vs=" is added without looking for an existing query, so CompareBase must not contain one.
  // The choice is also written back to data-vs, which keeps that attribute in step with the image
  // shown.
  return "((i) => (i.dataset.vs = ctx.el.value, i.src = i.dataset.base + " + web::jsString("?vs=") +
         " + encodeURIComponent(ctx.el.value)))(ctx.el.closest(" + web::jsString(".story-slide") +
         ").querySelector(" + web::jsString(".story-card-img") + "))";
}

// Serves both the highlight of a tab and the visibility of a slide, so the two follow the same
// comparison.
std::string isTab(std::string_view category) { return "$_storyTab === " + web::jsString(category); }

}  // namespace

void StoryModal(web::Html& h, const web::Text& t, const std::vector<StorySlide>& slides,
                std::string_view wantedCategory) {
  const auto tabs = storyTabsFrom(slides);
  // Slides whose category differs from the active one are hidden, so the starting value has to be
  // a category that occurs among the slides; that is why the wanted category is resolved against
  // the tabs first.
  const std::string active = storyResolveDefault(tabs, wantedCategory);
  h.el("dialog",
       {web::ModalAttrs("story-modal", "form-modal form-modal--wide story-modal"),
        {ds::kSignals, storySignals(active)}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, t.T("sharecard.modal_title"));
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", t.T("common.close")},
                   {ds::kOnClick, ds::kCloseDialog}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
           });
           h.el("div", {{"class", "form-body"}}, [&] {
             h.el("p", {{"class", "form-hint"}}, t.T("sharecard.intro"));
             // With a single category there is nothing to switch, so the tab strip is left out and
             // the starting value alone decides which slides show.
             if (tabs.size() >= 2) {
               h.el("div", {{"class", "form-tabs story-tabs"}, {"role", "tablist"}}, [&] {
                 for (const auto& tab : tabs) {
                   h.el("button",
                        {{"type", "button"},
                         {"class", "form-tab"},
                         {"role", "tab"},
                         {ds::kClass, "{" + web::jsString("form-tab--active") + ": " + isTab(tab.Category) + "}"},
                         {ds::kOnClick, "$_storyTab = " + web::jsString(tab.Category)}},
                        t.T(tab.LabelKey));
                 }
               });
             }
             h.el("label", {{"class", "story-toggle"}}, [&] {
               // The box starts unchecked, in line with the images, whose first address is the
               // plain ImgURL without the amounts parameter added by the switch.
               h.voidEl("input", {{"type", "checkbox"}, {ds::on("change"), amountsExpr()}});
               h.el("span", {}, t.T("sharecard.show_amounts"));
             });
             h.el("div", {{"class", "story-carousel"}}, [&] {
               // Slides of all categories are in the markup from the start and are merely hidden
               // or shown. Lazy loading lets the browser put off fetching images that are not on
               // display.
               for (const auto& s : slides) {
                 const std::string name = t.T(s.NameKey);
                 h.el("div", {{"class", "story-slide"}, {ds::kShow, isTab(s.Category)}}, [&] {
                   h.el("p", {{"class", "story-slide__name"}}, name);
                   h.el("div", {{"class", "story-card-frame"}}, [&] {
                     // Both kinds start from ImgURL but differ in data-base: a comparison image
                     // keeps CompareBase, to which the picker adds the chosen car, while other
                     // images keep the full ImgURL for the amounts switch.
                     if (s.Compare)
                       h.voidEl("img", {{"class", "story-card-img"},
                                    {"loading", "lazy"},
                                    {"alt", name},
                                    {"src", web::url(s.ImgURL)},
                                    {"data-base", s.CompareBase},
                                    {"data-vs", s.CompareVs}});
                     else
                       h.voidEl("img", {{"class", "story-card-img"},
                                    {"loading", "lazy"},
                                    {"alt", name},
                                    {"src", web::url(s.ImgURL)},
                                    {"data-base", s.ImgURL}});
                   });
                   if (s.Compare) {
                     h.el("div", {{"class", "story-compare-picker"}}, [&] {
                       h.el("label", {{"class", "story-compare-picker__label"}}, t.T("sharecard.compare.vs_label"));
                       h.el("select",
                            {{"class", "story-compare-picker__select"},
                             {"aria-label", t.T("sharecard.compare.vs_label")},
                             {ds::on("change"), pickerExpr()}},
                            [&] {
                              for (const auto& o : s.CompareOptions) {
                                std::string label = o.Label;
                                if (o.Sold) label += " \u00b7 " + t.T("sharecard.compare.sold");
                                // The option matching CompareVs is preselected, so the picker
                                // agrees with the image's data-vs. If none matches, the browser
                                // shows the first option as chosen.
                                h.el("option", {{"value", o.ID}, web::when(o.ID == s.CompareVs, web::flag("selected"))},
                                     label);
                              }
                            });
                     });
                   }
                   // The script receives just this button, which is why the file name and title
                   // travel on it as data attributes.
                   h.el("button",
                        {{"type", "button"},
                         {"class", "btn btn--primary story-slide__share"},
                         {"data-filename", s.Filename},
                         {"data-title", s.ShareTitle},
                         {ds::kOnClick, "window.__shareCard(ctx.el)"}},
                        [&] {
                          web::Icon(h, "upload");
                          h.el("span", {}, t.T("sharecard.share"));
                        });
                 });
               }
             });
             // Holds the translated error messages in the page as data attributes, so that script
             // code can show them without a translation table of its own.
             h.el("div", {{"id", "sharecard-i18n"},
                          web::flag("hidden"),
                          {"data-err-capture", t.T("sharecard.err.capture")},
                          {"data-err-share", t.T("sharecard.err.share")}});
           });
         });
       });
}

// For car "7" the action posts to "/api/cars/7/story?focus=rueckblick".
void StoryNudge(web::Html& h, const web::Text& t, std::string_view carID) {
  web::Toast(h,
             {.ID = "story-nudge",
              .Text = t.T("sharecard.nudge.text"),
              .Icon = "upload",
              .ActionLabel = t.T("sharecard.action"),
              .ActionExpr = ds::post("/api/cars/" + std::string(carID) + "/story?focus=rueckblick")},
             t);
}

// Collects the facts about the owner's other cars for the slides. A caller who is not the owner
// gets the context with just the car and the lead, so nothing about the rest of the garage reaches
// the cards.
CardContext storyContext(const model::CarAnalysis& car, bool callerIsOwner,
                         const std::vector<model::CarAnalysis>& ownerCars, std::string_view lead) {
  CardContext ctx{.car = car, .lead = std::string(lead)};
  if (!callerIsOwner) return ctx;
  for (const auto& a : ownerCars) {
    // The list can hold cars on which the viewer has another role; they count neither as sold nor
    // as candidates for comparison.
    if (a.ViewerRole != "owner") continue;
    // Counted before the test for the same car, so the car shown is included when it has left the
    // garage too. With three own cars, two of them gone including this one, the count rises by 2
    // and the other two cars become candidates.
    if (a.HasLeftGarage()) ++ctx.soldCount;
    if (a.Car.ID != car.Car.ID) ctx.compareCars.push_back(a);
  }
  return ctx;
}

// Maps a template id to the category of its tab. An empty or unknown id falls back to "car", so a
// mistyped focus still opens the dialog.
std::string storyWantedCategory(std::string_view focus) {
  if (focus.empty()) return "car";
  auto row = shareTemplateByID(focus);
  return row ? row->category : "car";
}

// The dialog is open to readers of the car as well, and the owner's extras are decided inside the
// builder. deps is copied into the lambda, and its reader must be set because it is dereferenced
// without a test.
void RegisterStoryDialogs(live::UICatalogue& catalogue, StoryDeps deps) {
  catalogue.addDialog(
      "ui.story.show", "failed to render story modal", model::Access::Read,
      [deps](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto q = ledger::NewQueries(*deps.reader);
        auto car = q.GetCarWithAnalysis(ev.CarID);
        if (!car) {
          log::Error("failed to load car for story modal", {{"error", car.error()}, {"carID", ev.CarID}});
          return std::nullopt;
        }
        const bool owner = s.carRole(ev.CarID) == "owner";
        std::vector<model::CarAnalysis> cars;
        if (owner) {
          // A car without an owner profile is looked up under the profile "default".
          const std::string ownerID = car->Car.OwnerProfileID.empty() ? "default" : car->Car.OwnerProfileID;
          // A failed list is not fatal: cars stays empty and the dialog still opens, without cars
          // to compare.
          if (auto list = q.ListCarsWithAnalysis(ownerID)) cars = std::move(*list);
        }
        auto slides = buildStorySlides(storyContext(*car, owner, cars, ev.Item));
        return web::render([&](web::Html& h) { StoryModal(h, s.text(), slides, storyWantedCategory(ev.Item)); });
      });
  // Entered with add, which is given no access level, so the handler checks read access itself and
  // returns silently without it.
  catalogue.add("ui.story.nudge", [](live::Stream& s, const model::Event& ev) {
    if (!s.may(ev.CarID, model::Access::Read)) return;
    auto html = web::render([&](web::Html& h) { StoryNudge(h, s.text(), ev.CarID); });
    if (auto r = s.toast(html); !r) live::reportError(r.error(), "failed to render story nudge");
  });
}

}  // namespace movantra::features::story
