#pragma once
// The due-dates page ("/termine"): every reminder of the profile as one
// clickable row, soonest first, with the number of open ones.
#include <span>
#include <string>
#include <string_view>

#include "model/analysis.hpp"
#include "model/records.hpp"
#include "reminders/reminders.hpp"
#include "web/html.hpp"

namespace movantra::reminders {

// The icon-chip modifier of a row: "icon-chip--service" (soon),
// "icon-chip--repair" (overdue), "icon-chip--accent" otherwise.
std::string reminderIconChipClass(std::string_view status);

// One reminder row: icon chip, label with vehicle, due text, status chip.
// The cockpit's open-reminders panel uses the same markup.
void ReminderRow(web::Html& h, const http::Request& ctx, const Reminder& r);

// The section over BuildReminders with the request's preferences; a
// document of one vehicle links to the car page's tab documentsTab.
void AppointmentsSection(web::Html& h, const http::Request& ctx, std::span<const model::CarAnalysis> vehicles,
                         std::span<const model::UserDocument> documents, model::Time now,
                         std::string_view documentsTab);

}  // namespace movantra::reminders
