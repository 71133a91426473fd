#pragma once
// Reading scanned documents with the language model: images prepared for
// the OCR call, invoices and service-booklet pages extracted as JSON, and the
// plausibility warnings of booklet records. The scan jobs of the document
// intake are the callers.
//
//   auto b64 = ai::prepareImage(bytes);                   // ≤ 1600 px, JPEG 88
//   auto inv = ai::callMistralWithDoc(key, "image_url", "data:image/jpeg;base64," + *b64, "", 1);
//   auto inv = ai::callInvoicePDF(key, pdf, pages, "document_url", "", "data:application/pdf;base64," + b64pdf);
//   auto recs = ai::validateBooklet(*ai::callBookletPDF(key, pdf, "document_url", "", url));
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "image/image.hpp"

namespace movantra::ai {

// The standard base64 text of the image decoded upright, scaled to at most
// 1600 px a side and encoded as JPEG of quality 88.
Result<std::string> prepareImage(std::string_view bytes);
inline constexpr int kPrepareMaxSide = 1600;
inline constexpr int kPrepareQuality = 88;

// ---- invoices

struct OcrLineItem {
  std::string Description;
  double Amount = 0;
  std::string Kind;
  std::vector<std::string> CatalogItems;
  std::string Reason;
  bool operator==(const OcrLineItem&) const = default;
};

struct OCRExtraction {
  std::string Date;
  double Amount = 0;
  std::string Currency;
  int64_t Mileage = 0;
  std::string Description;
  std::string Type;
  std::string Vendor;
  double Confidence = 0;
  std::vector<OcrLineItem> LineItems;
  std::vector<int64_t> Pages;
  int64_t SourceSlot = 0;  // set by the scan job, never JSON
};

// The invoice prompt: the fixed head, the 82 catalogue keys joined by ", ",
// the fixed tail. Built on first use and kept.
const std::string& buildOCRPrompt();
// 1024 per page (at least one page), at most 8192.
int invoiceTokenBudget(int64_t pages);

// The invoices of a model answer: {"invoices": [...]}, or one bare invoice
// object with an amount, a date or lines; fenced or bare. Strictly typed.
Result<std::vector<OCRExtraction>> parseExtractionResult(std::string_view answer);
// One chat call with the text, "\n\n---\n\n" and the invoice prompt.
Result<std::vector<OCRExtraction>> callMistralExtract(std::string_view key, std::string_view text, int maxTokens);
// OCR of the document, then the extraction on its text.
Result<std::vector<OCRExtraction>> callMistralWithDoc(std::string_view key, std::string_view docType,
                                                      std::string_view imageURL, std::string_view documentURL,
                                                      int64_t pages);
// The PDF's text layer when usable; when that is not usable or its
// extraction fails, OCR and extraction as callMistralWithDoc.
Result<std::vector<OCRExtraction>> callInvoicePDF(std::string_view key, std::string_view pdfBytes, int64_t pages,
                                                  std::string_view docType, std::string_view imageURL,
                                                  std::string_view documentURL);

// ---- service booklet

struct ServiceRecord {
  std::string Date;
  int64_t PerformedKm = 0;
  int64_t ScheduledKm = 0;
  int64_t NextServiceKm = 0;
  std::string NextServiceDate;
  std::string ServiceType;
  std::vector<std::string> CatalogItems;
  std::string Vendor;
  std::string OilSpec;
  double Confidence = 0;
  std::vector<std::string> Warnings;
  int64_t SourceSlot = 0;  // set by the scan job, never JSON
};

// A kilometre value however the model wrote it: a string keeps its digits
// only, a number is truncated toward zero, null or nothing is 0; true, an
// object or an array fail.
Result<int64_t> flexInt(std::string_view json);

// The booklet prompt: the fixed text and the catalogue keys.
const std::string& buildBookletPrompt();

Result<std::vector<ServiceRecord>> parseBookletResult(std::string_view answer);
Result<std::vector<ServiceRecord>> callBookletExtract(std::string_view key, std::string_view text, int maxTokens);
Result<std::vector<ServiceRecord>> callBookletWithDoc(std::string_view key, std::string_view docType,
                                                      std::string_view imageURL, std::string_view documentURL);
Result<std::vector<ServiceRecord>> callBookletPDF(std::string_view key, std::string_view pdfBytes,
                                                  std::string_view docType, std::string_view imageURL,
                                                  std::string_view documentURL);
inline constexpr int kBookletTokens = 4096;

// The records sorted by date (stably, as text) with their plausibility
// warnings; today is the local date "YYYY-MM-DD" (empty: the clock's).
std::vector<ServiceRecord> validateBooklet(std::vector<ServiceRecord> records, std::string today = {});

}  // namespace movantra::ai
