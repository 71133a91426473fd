/*
 * Connects the cost journal to the rest of the application: live dialogs, API routes, dialog
 * openers and the two car-page tabs. RegisterJournal builds one shared command object for the
 * entry, charge and import routes, while the CSV export gets a separate handler built on the
 * reader. It returns a setter through which a feature registered later can still reach that
 * command object. The tabs themselves are plain descriptions whose callbacks count entries and
 * draw panels from the analysis they are given.
 */
#include "features/journal/register.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "features/carcharts/energy.hpp"
#include "features/journal/energy_tab.hpp"
#include "features/journal/tab.hpp"
#include "features/refdata/lookup.hpp"

#include "features/journal/commands.hpp"
#include "features/journal/energy_dialogs.hpp"
#include "features/journal/entry_dialogs.hpp"
#include "features/journal/export.hpp"
#include "features/journal/import_dialogs.hpp"
#include "features/journal/tab_slot.hpp"
#include "live/live.hpp"

namespace movantra::features::journal {

namespace {

// The energy log's years the tab opened; none on a full page.
const std::set<std::string, std::less<>>& openYears(const ledger::CarDetailInput& in) {
  // Static because the function returns a reference, which must stay valid after the call. The
  // other branch returns a reference into the slot, so the result must not outlive the page input.
  static const std::set<std::string, std::less<>> none;
  const auto* j = in.slot<JournalSlot>();
  return j ? j->openEnergyYears : none;
}

}  // namespace

JournalParts RegisterJournal(ledger::Registry& r, const ledger::Services& s) {
  // Adds the slot type that openYears later looks up to learn which energy years are open.
  s.live->addTabSlot<JournalSlot>();
  auto& dialogs = s.live->catalogue();
  RegisterEntryDialogs(dialogs, {.reader = s.reader, .energyFill = EnergyFillDialog(s.reader)});
  RegisterChargeDialogs(dialogs, s.reader);
  RegisterEnergyDialogs(dialogs, s.reader);
  RegisterImportDialogs(dialogs);

  // Two pointers share one object: the handlers get the const view, while the mutable one is kept
  // for the setter returned at the end. Giving the handlers a copy instead would cut them off from
  // the later assignment.
  auto journal = std::make_shared<JournalCommands>();
  journal->cmds = {s.writer, s.bus, s.profileOf};
  std::shared_ptr<const JournalCommands> j = journal;
  r.api("POST", "/cars/{id}/entries", ledger::bindHandler(j, &JournalCommands::AddEntry));
  r.api("POST", "/cars/{id}/entries/batch", ledger::bindHandler(j, &JournalCommands::AddEntries));
  r.api("QUERY", "/cars/{id}/entries/preview", ledger::bindHandler(j, &JournalCommands::PreviewImport));
  r.api("POST", "/cars/{id}/entries/import", ledger::bindHandler(j, &JournalCommands::ImportEntries));
  // The fuel-log import takes two requests: this one previews, and the confirm route below does
  // the import.
  r.api("POST", "/cars/{id}/entries/import/tankbuch", ledger::bindHandler(j, &JournalCommands::PreviewTankbuch));
  r.api("POST", "/cars/{id}/entries/import/tankbuch/confirm", ledger::bindHandler(j, &JournalCommands::ImportTankbuch));
  r.api("PUT", "/entries/{id}", ledger::bindHandler(j, &JournalCommands::UpdateEntry));
  r.api("DELETE", "/entries/{id}", ledger::bindHandler(j, &JournalCommands::DeleteEntry));
  r.api("POST", "/cars/{id}/charges", ledger::bindHandler(j, &JournalCommands::AddCharge));
  r.api("PUT", "/charges/{id}", ledger::bindHandler(j, &JournalCommands::UpdateCharge));
  r.api("DELETE", "/charges/{id}", ledger::bindHandler(j, &JournalCommands::DeleteCharge));
  r.api("POST", "/charges/{id}/confirm", ledger::bindHandler(j, &JournalCommands::ConfirmChargePaid));

  auto exports = std::make_shared<const ExportHandlers>(ExportHandlers{.db = s.reader, .profileOf = s.profileOf});
  r.api("GET", "/cars/{id}/export/csv", ledger::bindHandler(exports, &ExportHandlers::ExportCarCSV));

  // The buttons in tab.cpp post to these paths with "/api" in front, for example "/api/cars/" + id
  // + "/entries/new". A path changed here must be changed there as well.
  r.opener("/cars/{id}/charges/new", "ui.charge.new");
  r.opener("/charges/{id}/edit", "ui.charge.edit");
  r.opener("/charges/{id}/confirm/new", "ui.charge.confirm");
  r.opener("/cars/{id}/import", "ui.import.show");
  r.opener("/cars/{id}/entries/import/tankbuch/modal", "ui.tankbuch.show");
  r.opener("/entries/{id}", "ui.entry.view");
  r.opener("/entries/{id}/edit", "ui.entry.edit");
  r.opener("/entries/{id}/detail", "ui.entry.detail");
  r.opener("/cars/{id}/entries/new", "ui.entry.new");
  r.opener("/cars/{id}/energy/new", "ui.energy.new");
  r.opener("/cars/{id}/energy/year/open", "ui.energy.year.open", {"year", &model::Event::Item});
  r.opener("/cars/{id}/energy/year/close", "ui.energy.year.close", {"year", &model::Event::Item});
  r.carTab(JournalTab());
  r.carTab(EnergyTab());
  // Set before the routes serve a request: the registration comes first.
  return {.keepInvoiceSources = [journal](ledger::RetainInvoiceSources retain) {
    // Writes into the object the handlers already share, so they see the function without
    // registering again. The closure owns a reference that keeps the object alive, and a second
    // call replaces the first function.
    journal->retainInvoiceSources = std::move(retain);
  }};
}

ledger::CarTab JournalTab() {
  return {.id = std::string(ledger::kJournalTab),
          .position = 20,
          .groupKey = "cardetail.group.betrieb",
          .icon = "notebook-pen",
          .labelKey = "cardetail.tab.journal",
          // The cost entries: no energy, nothing without a cost.
          .count =
              [](const ledger::CarTabContext& c) {
                // Looks at the whole analysis and ignores the panel's category filter, so the
                // tab's number can be higher than the count in the heading of a filtered panel.
                return int64_t(std::count_if(c.analysis.Entries.begin(), c.analysis.Entries.end(),
                                             [](const model::Entry& e) { return !e.IsEnergy() && !e.NoCost; }));
              },
          .panel =
              [](web::Html& h, const ledger::CarDetailInput& in) {
                // The chart value is the category filter; an empty one lists all journal entries.
                journal::carJournalPanel(h, {.loc = in.loc, .ai = in.ai, .dropZone = journal::journalDropZone(in.loc)},
                                         *in.analysis, in.chart);
              }};
}

ledger::CarTab EnergyTab() {
  return {.id = std::string(kEnergyTab),
          .position = 30,
          .icon = "fuel",
          .labelKey = "cardetail.tab.energie",
          .count =
              [](const ledger::CarTabContext& c) {
                // Unlike the journal's count, this one includes energy entries marked as having no
                // cost.
                return int64_t(std::count_if(c.analysis.Entries.begin(), c.analysis.Entries.end(),
                                             [](const model::Entry& e) { return e.IsEnergy(); }));
              },
          .panel =
              [](web::Html& h, const ledger::CarDetailInput& in) {
                journal::carEnergyPanel(
                    h, in.loc, *in.analysis,
                    {.todayClass = refdata::sheetEfficiencyClass, .charts = carcharts::EnergyChartsBlock},
                    openYears(in));
              }};
}

}  // namespace movantra::features::journal
