#pragma once
// The intake dialog: the card rail of the staged files, the rotate and crop
// editor, and the footer with the scan-all button and the scan progress.
// Only the tab's live stream renders it: the dialog once when the batch is
// opened, the rail and the footer again after every change of the staged
// rows (by element id, so that the dialog's browser-side signals survive),
// and the scan progress while a scan runs.
//
//   IntakeModal(h, loc, {.CarID = c, .BatchID = b, .Kind = "invoice", .Uploaded = 1, .Total = 3, .Cards = cards},
//               &provider);
//   IntakeRail(h, loc, c, b, cards);             // replaces "intake-rail"
//   IntakeFooter(h, loc, {c, b, "invoice", 3, 3});  // replaces "intake-footer"
//   IntakeScanProgress(h, loc, 2, 3);            // replaces "scan-progress"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/intake/intake.hpp"
#include "i18n/i18n.hpp"
#include "ui/upload.hpp"
#include "web/html.hpp"
#include "web/widgets.hpp"

namespace movantra::features::intake {

struct IntakeModalData {
  std::string CarID, BatchID, Kind;
  int64_t Remaining = 0;  // OCR pages left this month, never below 0
  int64_t Uploaded = 0;   // ready cards
  int64_t Total = 0;      // slots
  std::vector<IntakeCardData> Cards;
};

struct IntakeFooterData {
  std::string CarID, BatchID, Kind;
  int64_t Uploaded = 0, Total = 0;
};

// The signal of a slot's upload percentage: "_upl_intake_pct_<slot>".
std::string intakePctSignal(int64_t slot);
// The dialog's initial signals, with the percentage signal of every pending card.
std::string intakeModalSignals(const std::vector<IntakeCardData>& cards);

// Expressions of the dialog. Car and batch ids enter them as string literals.
std::string intakeAddDropJS(std::string_view carID, std::string_view batchID);
std::string intakeAddChangeJS(std::string_view carID, std::string_view batchID);
// "$_scanning" once every slot is ready, else "true".
std::string intakeScanDisabled(const IntakeFooterData& f);
// $_scanning on, then the batch scan route of the kind posted.
std::string intakeScanAction(const IntakeFooterData& f);
// The ±90° steps of the editor: the angle stays in -180 up to 180.
std::string intakeRotateJS(int step);

// One card record as the shared upload card.
ui::UploadCardData intakeUploadCard(const i18n::Localizer& loc, const IntakeCardData& c);

// provider: the AI-use note's provider; none leaves the note out.
void IntakeModal(web::Html& h, const i18n::Localizer& loc, const IntakeModalData& d,
                 const web::Provider* provider);
void IntakeRail(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view batchID,
                const std::vector<IntakeCardData>& cards);
void IntakeEditor(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view batchID);
void IntakeFooter(web::Html& h, const i18n::Localizer& loc, const IntakeFooterData& f);
void IntakeScanProgress(web::Html& h, const i18n::Localizer& loc, int64_t current, int64_t total);

}  // namespace movantra::features::intake
