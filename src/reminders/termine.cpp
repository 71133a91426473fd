/*
 * Renders the reminder list as HTML. AppointmentsSection builds the list once, counts the open
 * entries for the badge and passes each entry to ReminderRow, which takes the icon colour from
 * reminderIconChipClass and the status chip from the reminders module. Order and filtering come
 * from BuildReminders; nothing is sorted here.
 */
#include "reminders/termine.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "reminders/reminders.hpp"
#include "web/widgets.hpp"

namespace movantra::reminders {

std::string reminderIconChipClass(std::string_view status) {
  if (status == "soon") return "icon-chip--service";
  if (status == "overdue") return "icon-chip--repair";
  return "icon-chip--accent";
}

void ReminderRow(web::Html& h, const http::Request& ctx, const Reminder& r) {
  h.el("a", {{"class", "activity-row"}, {"href", web::url(r.LinkURL)}}, [&] {
    h.el("span", {{"class", "icon-chip " + reminderIconChipClass(r.Status)}}, [&] { web::Icon(h, r.Icon); });
    h.el("div", {{"class", "activity-row__body"}}, [&] {
      h.el("div", {{"class", "activity-row__title"}}, [&] {
        h.text(r.Label + " ");
        // A document that belongs to no single vehicle has an empty CarName, so the row shows its
        // label alone.
        if (!r.CarName.empty()) h.el("span", {{"class", "activity-row__sub"}}, "· " + r.CarName);
      });
      h.el("div", {{"class", "activity-row__meta"}}, r.Detail);
    });
    h.el("span", {{"class", reminderStatusClass(r.Status)}}, reminderStatusLabel(ctx, r.Status));
  });
}

void AppointmentsSection(web::Html& h, const http::Request& ctx, std::span<const model::CarAnalysis> vehicles,
                         std::span<const model::UserDocument> documents, model::Time now,
                         std::string_view documentsTab) {
  auto list = BuildReminders(ctx, vehicles, documents, now, documentsTab);
  // Counts overdue, soon and awaiting entries; with none of these the badge is left out, though
  // the rows still appear.
  auto open = std::count_if(list.begin(), list.end(), isOpenReminder);
  h.el("div", {{"class", "termine"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("p", {{"class", "eyebrow"}}, i18n::T(ctx, "dashboard.reminders_eyebrow"));
      if (open > 0)
        h.el("span", {{"class", "termine-open-badge"}},
             i18n::Tf(ctx, "termine.open_count", {{"Open", static_cast<int64_t>(open)}}));
    });
    if (list.empty()) {
      h.el("p", {{"class", "section-hint"}}, i18n::T(ctx, "termine.empty_hint"));
      // Leaves only the lambda of the outer div, so the heading above stays and no empty panel is
      // written.
      return;
    }
    h.el("div", {{"class", "panel"}}, [&] {
      h.el("div", {{"class", "activity-list"}}, [&] {
        for (const auto& r : list) ReminderRow(h, ctx, r);
      });
    });
  });
}

}  // namespace movantra::reminders
