#pragma once
// The tray: its menu opens the web app, shows the version and address, and
// quits the program. This machine has no notification area, so the tray runs
// headless: it keeps the main thread until it is quit or the application
// context ends, and its quit operation is what the self-restart uses.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"

namespace movantra::platform {

struct TrayOptions {
  std::string url;
  std::string version;
  std::string locale;
  // Message lookup in the tray locale ("tray.open" -> "Im Browser öffnen").
  std::function<std::string(std::string_view key)> text;
  // Called once as the tray exits.
  std::function<void()> onExit;
  // The newer release, when the update check knows of one. May be empty.
  std::function<std::optional<std::string>()> latestUpdate;
};

struct TrayMenuItem {
  std::string id;       // "open", "info", "", "quit"  ("" is the separator)
  std::string title;    // message key tray.open, ...
  std::string tooltip;  // the URL or a message key
};

// The menu, top to bottom.
std::vector<TrayMenuItem> trayMenu(const std::string& url);

// "Movantra · <url>"
std::string trayTooltip(const std::string& url);

// The text of the information box.
std::string trayInfoText(const TrayOptions& o);

// Runs the tray loop on the calling thread until quitTray() or the context
// is cancelled; then calls onExit.
void StartTray(const Context& app, TrayOptions opts);

// Quits the tray; a second call does nothing.
void quitTray();

}  // namespace movantra::platform
