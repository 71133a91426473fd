#pragma once
// The router step that puts the acting profile's reminder preferences into
// every request of the application group.
#include <functional>
#include <string>

#include "http/http.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::reminders {

// Reads "reminder_horizon_days" and the "remind_*" switches of the profile
// (or of "default" when profileID gives none) and stores them with
// WithReminderHorizon and WithDisabledReminderKinds.
http::Middleware reminderPrefsMiddleware(db::Conn& db, std::function<std::string(const http::Request&)> profileID);

}  // namespace movantra::reminders
