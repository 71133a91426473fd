/*
 * Builds a middleware that, for each request, opens a settings store for the acting profile and
 * puts the reminder preferences into the request before the next handler runs, so reminder lists
 * built further on find them there.
 */
#include "reminders/prefs.hpp"

#include "reminders/reminders.hpp"
#include "settings/settings.hpp"

namespace movantra::reminders {

http::Middleware reminderPrefsMiddleware(db::Conn& db, std::function<std::string(const http::Request&)> profileID) {
  // The closures keep only this pointer, so db must outlive the middleware.
  db::Conn* handle = &db;
  return [handle, profileID = std::move(profileID)](http::Handler next) -> http::Handler {
    return [handle, profileID, next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
      settings::Store s(*handle, profileID ? profileID(req) : std::string());
      // Without a stored value the request carries no horizon and reminderStatus uses its default.
      if (auto days = s.GetInt("reminder_horizon_days")) WithReminderHorizon(req, *days);
      WithDisabledReminderKinds(
          req, DisabledReminderKinds([&s](std::string_view key, std::string_view def) { return s.GetWithDefault(key, def); }));
      next(req, w);
    };
  };
}

}  // namespace movantra::reminders
