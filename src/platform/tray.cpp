/*
 * Supplies the tray's menu and texts and a headless loop that parks the calling thread until
 * something asks it to quit. StartTray registers quitTray both as the restart hook and as the
 * context's cancel callback, then sleeps on the condition variable; quitTray sets the flag and
 * wakes it. The flag is guarded by trayMu.
 */
#include "platform/tray.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "log/log.hpp"
#include "platform/selfrestart.hpp"

namespace movantra::platform {
namespace {

std::mutex trayMu;
std::condition_variable trayCv;
bool trayQuit = false;

}  // namespace

std::vector<TrayMenuItem> trayMenu(const std::string& url) {
  return {{"open", "tray.open", url}, {"info", "tray.info", "tray.info_tip"}, {"", "", ""},
          {"quit", "tray.quit", "tray.quit_tip"}};
}

std::string trayTooltip(const std::string& url) { return "Movantra \xC2\xB7 " + url; }

std::string trayInfoText(const TrayOptions& o) {
  auto t = [&](std::string_view key) { return o.text ? o.text(key) : std::string(key); };
  std::string s = "Movantra\nVersion: " + o.version + "\n\n" + t("tray.running_at") + "\n" + o.url;
  if (o.latestUpdate) {
    if (auto latest = o.latestUpdate(); latest && !latest->empty())
      s += "\n\n" + t("tray.update_available") + *latest;
  }
  return s;
}

void quitTray() {
  {
    std::lock_guard lock(trayMu);
    if (trayQuit) return;
    trayQuit = true;
  }
  trayCv.notify_all();
}

void StartTray(const Context& app, TrayOptions opts) {
  {
    std::lock_guard lock(trayMu);
    // Cleared before quitTray is registered, so a quit that arrives during registration is kept
    // and the wait below returns at once.
    trayQuit = false;
  }
  setQuitHook(quitTray);
  app.onCancel(quitTray);
  log::Info("tray: no notification area; running headless", {{"tooltip", trayTooltip(opts.url)}});
  {
    std::unique_lock lock(trayMu);
    trayCv.wait(lock, [] { return trayQuit; });
  }
  // Removed before onExit runs, so a restart requested from then on finds no hook.
  setQuitHook(nullptr);
  if (opts.onExit) opts.onExit();
}

}  // namespace movantra::platform
