#pragma once
// The review dialogs of a finished scan: one invoice, several invoices of a
// batch, the recognised service-booklet entries, and the dialog of a failed
// scan. The tab's live stream renders them from the records a scan job
// stored (features/intake/scanjobs.hpp) and prepends them to the page body.
//
//   web::render([&](web::Html& h) { OCRBatchPreviewModal(h, loc, ai.Provider, *result.batch); });
//   web::render([&](web::Html& h) { OCRErrorModal(h, loc, job.ErrKey); });
//
// The front-end library keeps an array as one signal value, so the lists of
// a dialog (invoices, records, the lines of an invoice) are declared as
// objects keyed by the item's index; the save actions and the captions turn
// them back into lists, so the save commands receive lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "features/intake/scanjobs.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::intake {

// ---- the rules shared by the dialogs

// The sum of the lines' amounts; 0 for none.
double ocrLineItemSum(const std::vector<OCRLineItem>& items);
// Whether the lines disagree with the total: never when they sum to 0 or
// less; else when the difference exceeds 1 % of the total, at least 1.
bool ocrTotalDiverges(const std::vector<OCRLineItem>& items, double total);
// "ocr-confidence ocr-confidence--high" from 0.85, "--medium" from 0.65,
// "--low" below.
std::string ocrConfidenceClass(double confidence);
// The badge's text for the same bands, with the rounded percentage.
std::string ocrConfidenceLabel(const i18n::Localizer& loc, double confidence);

// ---- the initial signal objects (compact JSON text)

// {date, km, description, vendor, art, amount, positions, batch_id,
// source_slot, ocr_store_source}; amount is the lines' sum when the
// recognised total is exactly 0.
std::string ocrSignals(const OCRPreviewData& d);
// {invoices: {"0": {...}, ...}, batch_id, ocr_store_source}; each invoice
// as in ocrSignals, with included true and its source_slot.
std::string ocrBatchSignals(const OCRBatchPreviewData& d);
// {records: {"0": {...}, ...}, batch_id, ocr_store_source}; catalog_items
// joined with ", ".
std::string bookletSignals(const BookletPreviewData& d);

// ---- parts

// The keep-source choice, bound to ocr_store_source.
void OCRRetentionNotice(web::Html& h, const i18n::Localizer& loc);
// One invoice of the batch dialog, bound to invoices.<Index>.
void ocrBatchCard(web::Html& h, const i18n::Localizer& loc, const OCRBatchInvoice& inv);
// One recognised booklet entry, bound to records.<Index>; its page photo
// comes from the staged upload of the batch.
void bookletCard(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view batchID,
                 const BookletRecordView& rec);

// ---- the dialogs (provider: the AI state's provider, for the AI-use note)

// "ocr-preview-modal": saves one entry (POST /api/cars/{id}/entries).
void OCRPreviewModal(web::Html& h, const i18n::Localizer& loc, const ai::Provider& provider,
                     const OCRPreviewData& d);
// "ocr-batch-modal": saves the included invoices (POST /api/cars/{id}/entries/batch).
void OCRBatchPreviewModal(web::Html& h, const i18n::Localizer& loc, const ai::Provider& provider,
                          const OCRBatchPreviewData& d);
// "booklet-modal": saves the included entries (POST /api/cars/{id}/booklet).
void BookletPreviewModal(web::Html& h, const i18n::Localizer& loc, const ai::Provider& provider,
                         const BookletPreviewData& d);
// "ocr-error-modal": the stored failure text of a scan, shown as it stands;
// the dialog leaves the page when it is closed.
void OCRErrorModal(web::Html& h, const i18n::Localizer& loc, std::string_view message);

}  // namespace movantra::features::intake
