#pragma once
// The settings page body: the tab table with its rail and sidebar items, the
// self-saving controls, and the panels of the tabs.
//
//   ContentInput in{.tab = "calc", .settings = &all, .profileID = "default", ...};
//   SettingsContent(h, frame, in);
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"
#include "ui/ui.hpp"
#include "web/html.hpp"

namespace movantra::features::settings::pages {

using Settings = std::map<std::string, std::string>;

struct settingsTabDef {
  std::string ID;
  std::string Icon;
  std::string LabelKey;
  std::string DescKey;
};

// The tabs in rail order: account, showcase, calc, ocr, energie,
// notifications, server.
std::vector<settingsTabDef> settingsTabDefs();
// The tab with exactly that id, else the first.
const settingsTabDef& settingsActiveDef(const std::vector<settingsTabDef>& tabs, std::string_view id);
// True for an id of the tab table.
bool isTabID(std::string_view id);
// The sidebar items under the settings entry.
std::vector<ui::SideSubItem> SettingsSubnav(const i18n::Localizer& loc, std::string_view activeID);
void settingsRailItem(web::Html& h, const i18n::Localizer& loc, const settingsTabDef& tab, std::string_view activeID);
// The starting signals of a tab form as JSON text: the defaults overlaid by
// every stored setting, each secret as the empty text.
std::string settingsSignals(const Settings& values);
// The title and optional description at the head of a settings panel.
void panelHead(web::Html& h, const std::string& title, const std::string& desc = {});
void localeOption(web::Html& h, std::string_view value, std::string_view label, std::string_view current);

// A switch that saves key on each click; its position follows the server's
// answer only. disabledIf is an expression; empty for none.
void settingsToggle(web::Html& h, std::string_view id, std::string_view label, std::string_view hint,
                    std::string_view key, std::string_view disabledIf = {});
// A range input that saves key when released, with a read-out expression.
void settingsSlider(web::Html& h, std::string_view id, std::string_view label, std::string_view hint,
                    std::string_view min, std::string_view max, std::string_view step, std::string_view key,
                    std::string_view readout);
// The attributes of an input, select or text area that saves key on change;
// missing is what the field shows while the key has no starting signal.
web::Attrs fieldSaveAttrs(std::string_view key, std::string_view missing = {});
// The declaration of key's save-state signals, for an element before the
// control that reads them (an error line above its field).
web::Attr saveStateAttr(std::string_view key);

void notificationsPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values);
void showcasePanel(web::Html& h, const i18n::Localizer& loc, const Settings& values, std::string_view profileID);
void tcoCalcPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values);
void ocrPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values);
std::string aiProviderStatement(const i18n::Localizer& loc, const Settings& values);

struct AccountInput {
  const Settings* settings = nullptr;
  std::string profileName;
  bool isDefault = false;
  std::vector<model::Profile> profiles;
  std::string profileID;
  bool demoMode = false;
  bool loginError = false;
  std::string passwordError;
  std::vector<model::PasskeySummary> passkeys;
};
void accountPanel(web::Html& h, const ui::Frame& f, const AccountInput& in);
void languageCard(web::Html& h, const i18n::Localizer& loc, const Settings& values);
void securityPanel(web::Html& h, const i18n::Localizer& loc, const model::Profile& profile,
                   std::string_view passwordError, const std::vector<model::PasskeySummary>& passkeys);

struct ContentInput {
  std::string tab;  // already one of the table's ids
  AccountInput account;  // account.settings is the settings of every tab
};
// The rail beside the active tab's header and body.
void SettingsContent(web::Html& h, const ui::Frame& f, const ContentInput& in);

}  // namespace movantra::features::settings::pages
