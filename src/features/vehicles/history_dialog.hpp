#pragma once
// The change-history dialog of one vehicle (id "history-modal") and the
// handler that opens it.
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/history.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::features::vehicles {

// Message keys of an audit row's entity and verb ("import.csv" -> "history.verb.import_csv").
std::string historyEntityKey(std::string_view entity);
std::string historyVerbKey(std::string_view verb);
// The actor's name, or the text of "history.system" when it is blank.
std::string historyActor(const web::Text& t, std::string_view actor);
// "01.03.2026 · 10:05" in the machine's local time zone.
std::string historyTime(model::Time at);
// The same with the date in the reader's form.
std::string historyTime(const i18n::Localizer& loc, model::Time at);
// The value, or an en dash when it is empty.
std::string historyVal(std::string_view v);
// The field's name in the reader's language ("history.field." + column),
// the humanised column name when the catalogue has none.
std::string historyFieldLabel(const web::Text& t, const ledger::FieldChange& d);
// A stored value (JSON text) in the reader's form: dates day.month.year,
// kilometres, counts and amounts grouped; years, texts and codes as stored.
// shown is the plain text used for what has no form of its own.
std::string historyValueText(const i18n::Localizer& loc, std::string_view field, std::string_view json,
                             std::string_view shown);

// intact: the chain check's flag; events newest first.
void CarHistoryModal(web::Html& h, const web::Text& t, bool intact, const std::vector<ledger::CarEvent>& events);

}  // namespace movantra::features::vehicles

namespace movantra::db {
class Conn;
}

namespace movantra::features::vehicles {

// POST /api/cars/{id}/history: the history dialog, prepended to the page
// body over a one-event stream; 404 "Not found" without a role on the car.
// The car id comes from the route parameter "id".
void ViewCarHistory(db::Conn& writer, const ledger::ProfileOfRequest& profileOf, http::Request& req,
                    http::ResponseWriter& w);
// The same as a handler for the route table; writer must outlive it.
http::Handler ViewCarHistoryHandler(db::Conn& writer, ledger::ProfileOfRequest profileOf);

}  // namespace movantra::features::vehicles
