// The self-saving controls: switches, sliders and the attribute set of a
// value field. The visible state follows only the signals the server's
// answer patches: sv_<key> ("ok", "err"), svmsg_<key> (the reason) and the
// request indicator svi_<key>.
#include <fmt/format.h>

#include "features/settingspage/pages/pages.hpp"
#include "web/ds.hpp"

namespace movantra::features::settingspage {
namespace {

namespace ds = web::ds;

// The save-state signals of key, declared before the expressions that read
// them: the library rewrites $name only for signals that exist.
std::string saveStateSignals(std::string_view key) {
  // Doubled braces are fmt's escape for single ones: the key "lang" gives
  // {"svi_lang":false,"sv_lang":"","svmsg_lang":""}. The key is inserted unescaped, so it must be
  // fit for use inside a signal name.
  return fmt::format(R"({{"svi_{0}":false,"sv_{0}":"","svmsg_{0}":""}})", key);
}

// The same, with the value signal of a field whose key has no starting
// signal: the library's binding would otherwise start a number field at 0.
std::string fieldSignals(std::string_view key, std::string_view missing) {
  // jsonString quotes and escapes missing, so the value signal starts as text: the key "km" with
  // an empty missing gives "km":"" and not 0.
  return fmt::format(R"({{"{0}":{1},"svi_{0}":false,"sv_{0}":"","svmsg_{0}":""}})", key, web::jsonString(missing));
}

// While a request runs only is-saving applies, because sv_<key> still holds the previous answer
// then. extra is spliced in directly after the opening brace, so a non-empty one must end with a
// comma.
std::string stateClasses(std::string_view key, std::string_view extra = {}) {
  return fmt::format(
      "{{{0}'is-saving': $svi_{1}, 'is-saved': !$svi_{1} && $sv_{1} === 'ok', "
      "'is-error': !$svi_{1} && $sv_{1} === 'err'}}",
      extra, key);
}

void errorLine(web::Html& h, std::string_view key) {
  h.el("span", {{"class", "setting-row__err"},
                {ds::kShow, fmt::format("$sv_{} === 'err'", key)},
                {ds::kText, fmt::format("$svmsg_{}", key)}});
}

}  // namespace

web::Attr saveStateAttr(std::string_view key) {
  return web::Attr{std::string(ds::kSignalsIfMissing), saveStateSignals(key)};
}

// The signals come first in the list because the binding after them would otherwise create the
// value signal itself. They are set only if missing, so a stored value already on the page is
// kept.
web::Attrs fieldSaveAttrs(std::string_view key, std::string_view missing) {
  const std::string k(key);
  return {web::Attr{std::string(ds::kSignalsIfMissing), fieldSignals(key, missing)},
          web::Attr{std::string(ds::kBind), k},
          web::Attr{ds::on("change", "__delay.50ms"), ds::post("/api/settings/field/" + k)},
          web::Attr{std::string(ds::kIndicator), "svi_" + k}, web::Attr{std::string(ds::kClass), stateClasses(key)}};
}

void settingsToggle(web::Html& h, std::string_view id, std::string_view label, std::string_view hint,
                    std::string_view key, std::string_view disabledIf) {
  h.el("div", {{"class", "setting-row"}, {ds::kSignalsIfMissing, saveStateSignals(key)}}, [&] {
    h.el("div", {{"class", "setting-row__label"}}, [&] {
      h.el("span", {{"class", "form-label"}, {"id", id}}, label);
      h.text(" ");
      if (!hint.empty()) {
        h.el("span", {{"class", "form-hint"}}, hint);
        h.text(" ");
      }
      errorLine(h, key);
    });
    // disabledIf goes in unquoted as script: the key "a" with "$b !== 'true'" gives
    // {'aria-checked': $a, 'disabled': $b !== 'true'}. Without it the disabled entry is left out
    // altogether, since an empty expression would break the object.
    std::string attrs = disabledIf.empty() ? fmt::format("{{'aria-checked': ${}}}", key)
                                           : fmt::format("{{'aria-checked': ${}, 'disabled': {}}}", key, disabledIf);
    // The click only posts and does not touch the value signal. That signal holds text, hence the
    // comparison with 'true' in the class; a plain truth test would also switch on for "false".
    h.el("button",
         {{"type", "button"},
          {"role", "switch"},
          {"class", "toggle"},
          {"aria-labelledby", id},
          {ds::kAttr, attrs},
          {ds::kClass, stateClasses(key, fmt::format("'toggle--on': ${} === 'true', ", key))},
          {ds::kIndicator, "svi_" + std::string(key)},
          {ds::kOnClick, ds::post("/api/settings/toggle/" + std::string(key))}},
         [&] { h.el("span", {{"class", "toggle__track"}}, [&] { h.el("span", {{"class", "toggle__thumb"}}); }); });
  });
}

// There is no error line here; a failed save shows only through the is-error class on the
// read-out.
void settingsSlider(web::Html& h, std::string_view id, std::string_view label, std::string_view hint,
                    std::string_view min, std::string_view max, std::string_view step, std::string_view key,
                    std::string_view readout) {
  // Declares the save state but not the value, unlike fieldSaveAttrs, so key needs a starting
  // signal from the surrounding form.
  h.el("div", {{"class", "setting-row setting-row--stack"}, {ds::kSignalsIfMissing, saveStateSignals(key)}}, [&] {
    h.el("div", {{"class", "setting-row__label"}}, [&] {
      h.el("label", {{"class", "form-label"}, {"for", id}}, label);
      h.text(" ");
      if (!hint.empty()) h.el("span", {{"class", "form-hint"}}, hint);
    });
    h.el("div", {{"class", "setting-slider setting-row__control"}}, [&] {
      h.voidEl("input", {{"type", "range"},
                         {"id", id},
                         {"min", min},
                         {"max", max},
                         {"step", step},
                         {ds::kBind, key},
                         {ds::on("change", "__delay.50ms"), ds::post("/api/settings/field/" + std::string(key))},
                         {ds::kIndicator, "svi_" + std::string(key)}});
      h.text(" ");
      h.el("span", {{"class", "setting-slider__value"}, {ds::kText, readout}, {ds::kClass, stateClasses(key)}});
    });
  });
}

void panelHead(web::Html& h, const std::string& title, const std::string& desc) {
  h.el("div", {{"class", "settings-panel__head"}}, [&] {
    h.el("h2", {{"class", "settings-panel__title"}}, title);
    if (!desc.empty()) h.el("p", {{"class", "settings-panel__desc"}}, desc);
  });
}

}  // namespace movantra::features::settingspage
