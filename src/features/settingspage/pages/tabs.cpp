// The tab table, the two navigations that list it, the starting signals of
// a tab form and the language options.
#include <nlohmann/json.hpp>

#include "features/settingspage/pages/pages.hpp"
#include "settings/keys.hpp"
#include "settings/settings.hpp"
#include "web/widgets.hpp"

namespace movantra::features::settingspage {

// The row order is the order in which both navigations show the tabs, and the first row doubles as
// the fallback of settingsActiveDef.
std::vector<SettingsTabDef> settingsTabDefs(bool assistants) {
  std::vector<SettingsTabDef> tabs = {
      {"account", "user", "settings.section.account", "settings.section.account.desc"},
      {"showcase", "car-garage", "settings.section.showcase", "settings.section.showcase.desc"},
      {"calc", "coins", "settings.section.tco_calc", "settings.section.tco_calc.desc"},
      {"ocr", "sparkles", "settings.section.ai", "settings.section.ai.desc"},
      {"energie", "battery-charging", "settings.section.charge_sources", "settings.section.charge_sources.desc"},
      {"notifications", "mail", "settings.section.notifications", "settings.section.notifications.desc"},
      {"server", "cog", "settings.section.server", "settings.section.server.desc"},
  };
  // Offset 4 puts the row after ocr (index 3) and before energie (index 4). It counts rows of the
  // table above, so a row added or removed ahead of energie means adjusting it.
  if (assistants) tabs.insert(tabs.begin() + 4, {"assistants", "bot", "mcp.assistants.title", "mcp.assistants.intro"});
  return tabs;
}

// The result points into the caller's vector, which must outlive it and must not be empty, since
// an unknown id falls back to front().
const SettingsTabDef& settingsActiveDef(const std::vector<SettingsTabDef>& tabs, std::string_view id) {
  for (const auto& t : tabs)
    if (t.ID == id) return t;
  return tabs.front();
}

bool isTabID(std::string_view id) {
  for (const auto& t : settingsTabDefs())
    if (t.ID == id) return true;
  return false;
}

// Only the server row is dropped for other profiles, so account stays first and the list keeps a
// valid fallback.
std::vector<SettingsTabDef> settingsTabDefsFor(bool defaultProfile, bool assistants) {
  auto tabs = settingsTabDefs(assistants);
  if (!defaultProfile) std::erase_if(tabs, [](const SettingsTabDef& t) { return t.ID == "server"; });
  return tabs;
}

bool isTabIDFor(std::string_view id, bool defaultProfile, bool assistants) {
  for (const auto& t : settingsTabDefsFor(defaultProfile, assistants))
    if (t.ID == id) return true;
  return false;
}

std::vector<ui::SideSubItem> SettingsSubnav(const i18n::Localizer& loc, std::string_view activeID, bool defaultProfile,
                                            bool assistants) {
  auto tabs = settingsTabDefsFor(defaultProfile, assistants);
  // The id is resolved against the filtered list: "server" on a profile without that tab
  // highlights account instead of nothing.
  const auto& active = settingsActiveDef(tabs, activeID);
  std::vector<ui::SideSubItem> out;
  for (const auto& t : tabs)
    out.push_back({.Group = "",
                   .Href = "/settings?tab=" + t.ID,
                   .Icon = t.Icon,
                   .Label = loc.T(t.LabelKey),
                   .Count = 0,
                   .Active = t.ID == active.ID});
  return out;
}

void settingsRailItem(web::Html& h, const i18n::Localizer& loc, const SettingsTabDef& tab, std::string_view activeID) {
  // The id is compared as given, without the fallback of SettingsSubnav, so an unknown one leaves
  // the whole rail unmarked.
  const bool active = tab.ID == activeID;
  std::string href = "/settings?tab=" + tab.ID + "#content-top";
  h.el("a",
       {{"href", web::url(href)},
        {"class", active ? "settings-rail__item settings-rail__item--active" : "settings-rail__item"},
        web::when(active, {"aria-current", "page"})},
       [&] {
         web::Icon(h, tab.Icon);
         h.el("span", {}, loc.T(tab.LabelKey));
       });
}

std::string settingsSignals(const Settings& values) {
  // Keys the profile has no value for show what their readers take then.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Defaults go in first, so a stored value written by the next loop replaces the default under
  // the same key. Keys not marked pageStart, or without an absent value, get no default here.
  for (const auto& k : movantra::settings::Keys())
    if (k.pageStart && k.absent) out[std::string(k.key)] = std::string(*k.absent);
  // Only the output of RedactSecrets is copied into the signals, not the raw settings.
  for (const auto& [k, v] : movantra::settings::RedactSecrets(values)) out[k] = v;
  // With the replace handler, invalid UTF-8 in a stored value turns into the replacement
  // character; the default handler would throw and lose the whole form.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The match is exact, so a current value that equals no option leaves all of them without the
// selected flag.
void localeOption(web::Html& h, std::string_view value, std::string_view label, std::string_view current) {
  h.el("option", {{"value", value}, web::when(value == current, web::flag("selected"))}, label);
}

}  // namespace movantra::features::settingspage
