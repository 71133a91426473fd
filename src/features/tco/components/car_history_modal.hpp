#pragma once
// The change-history dialog of one vehicle (id "history-modal").
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/history.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::features::tco::components {

// Message keys of an audit row's entity and verb ("import.csv" -> "history.verb.import_csv").
std::string historyEntityKey(std::string_view entity);
std::string historyVerbKey(std::string_view verb);
// The actor's name, or the text of "history.system" when it is blank.
std::string historyActor(const web::Text& t, std::string_view actor);
// "01.03.2026 · 10:05" in the machine's local time zone.
std::string historyTime(model::Time at);
// The value, or an en dash when it is empty.
std::string historyVal(std::string_view v);

// intact: the chain check's flag; events newest first.
void CarHistoryModal(web::Html& h, const web::Text& t, bool intact, const std::vector<CarEvent>& events);

}  // namespace movantra::features::tco::components
