/*
 * Formats consumption figures and renders the box that offers a measured real-world value in the
 * car form. All rounding goes through fixed, which writes a point as decimal mark in every locale.
 * CarFormRealWorldOffer writes either an empty hidden slot or the full callout, both under the
 * same id, so one can take the place of the other.
 */
#include "features/refdata/realworld_offer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "i18n/format.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::refdata {

namespace ds = web::ds;

namespace {

// x with the given decimals; fmt rounds the exact binary value, ties to even.
// A value that rounds to zero never shows a minus sign.
std::string fixed(double x, int decimals) {
  // Infinity and NaN would print as words, and the text also ends up in the button's script
  // expression, which needs a number.
  if (!std::isfinite(x)) return "0";
  std::string s = fmt::format("{:.{}f}", x, decimals);
  // With one decimal, -0.04 prints as "-0.0"; it holds nothing but minus, zeros and point, so the
  // sign goes. "-0.4" keeps its sign.
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace

std::string realWorldNum(double x) { return fixed(x, 1); }

std::string realWorldDelta(double x) {
  // The sign is decided on the rounded text, not on x: 0.4 gives "0" without a plus, 24.3 gives
  // "+24".
  std::string s = fixed(x, 0);
  return s != "0" && !s.starts_with('-') ? "+" + s : s;
}

std::string RealWorldOffer::ElecKWText() const { return fixed(ElecKW, 0); }

double RealWorldOffer::ExcessPct() const {
  // Guards the division; without a row or a positive official figure the excess is 0. Otherwise
  // 7.5 real against 6 official gives 100 * (1.25 - 1) = 25.
  if (!RW || OfficialL100 <= 0) return 0;
  return 100 * (RW->RealL100 / OfficialL100 - 1);
}

void CarFormRealWorldOffer(web::Html& h, const i18n::Localizer& loc, const RealWorldOffer& offer) {
  if (!offer.RW) {
    h.el("div", {{"id", "car-form-realworld"}, {"class", "rw-offer-slot"}, web::flag("hidden")}, "");
    return;
  }
  const RealWorld& rw = *offer.RW;
  // The title and the button share this text, so the adopted figure is the one shown: 7.44 is both
  // offered and copied as 7.4.
  std::string value = realWorldNum(rw.RealL100);
  h.el("div",
       {{"id", "car-form-realworld"},
        {"class", "form-field form-field--full rw-offer-slot"},
        {std::string(ds::kShow), "$drivetrain !== 'elektro' && $drivetrain !== 'wasserstoff'"}},
       [&] {
         h.el("div", {{"class", "callout callout--info rw-offer"}}, [&] {
           h.el("div", {{"class", "callout__body"}}, [&] {
             h.el("p", {{"class", "callout__title"}},
                  loc.Tf("car_form.realworld.title", {{"Value", value}, {"Delta", realWorldDelta(offer.ExcessPct())}}));
             h.el("p", {{"class", "callout__text"}},
                  loc.Tf("car_form.realworld.basis", {{"Count", i18n::Formatter(loc.locale()).Int(rw.N)}}, rw.N));
             // At most one caveat appears, and the plug-in one wins over the approximate one. It
             // depends on the row's Mode, while the hybrid lines below depend on the offer's
             // Hybrid, so a caveat and a hybrid line can appear together.
             if (offer.PlugIn())
               h.el("p", {{"class", "callout__text rw-offer__caveat"}},
                    loc.Tf("car_form.realworld.caveat_plugin", {{"Share", fixed(rw.ElectricSharePct, 0)}}));
             else if (offer.Hedged())
               h.el("p", {{"class", "callout__text rw-offer__caveat"}}, loc.T("car_form.realworld.caveat_approx"));
             if (offer.MildHybrid())
               h.el("p", {{"class", "callout__text rw-offer__hybrid"}},
                    loc.Tf("car_form.realworld.hybrid_mild", {{"KW", offer.ElecKWText()}}));
             else if (offer.StrongHybrid())
               h.el("p", {{"class", "callout__text rw-offer__hybrid"}},
                    loc.Tf("car_form.realworld.hybrid_strong", {{"KW", offer.ElecKWText()}}));
             h.el("p", {{"class", "rw-offer__source"}}, loc.T("car_form.realworld.source"));
           });
           h.el("button",
                {{"type", "button"},
                 {"class", "btn btn--sm btn--secondary rw-offer__adopt"},
                 {std::string(ds::kOnClick), "$fuel_consumption_l100km = " + value}},
                [&] {
                  web::Icon(h, "check");
                  h.el("span", {}, loc.T("car_form.realworld.adopt"));
                });
         });
       });
}

}  // namespace movantra::features::refdata
