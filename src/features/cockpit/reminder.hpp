#pragma once
// The due item of the overview is the reminder engine's own: the engine
// hands the overview a list of them, soonest first.
#include "reminders/reminders.hpp"

namespace movantra::features::cockpit {

using Reminder = reminders::Reminder;

}  // namespace movantra::features::cockpit
