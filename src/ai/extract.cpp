/*
 * Turns invoice and service-booklet documents into structured records with the help of a language
 * model. Text comes from a PDF's own text layer when that is usable, otherwise from OCR; it is
 * joined with a fixed prompt, sent as one chat call, and the JSON answer is decoded strictly.
 * Invoices and booklets run through parallel chains that share the decoder, the fence removal and
 * the list handling, and differ in prompt, fields and error texts. The plausibility check of
 * booklet records is a separate last step that the parsing does not run. The only state kept
 * between calls here is the two prompts, each built on first use.
 */
#include "ai/extract.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/client.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "embed/embed.hpp"
#include "model/catalog.hpp"
#include "pdf/pdf.hpp"

namespace movantra::ai {

namespace {

using json = nlohmann::json;

// The initialisers must stay in the declaration order of ChatErrorTexts, as C++ requires for
// designated initialisers. The fields are views, which is fine for literals because these live as
// long as the program.
const ChatErrorTexts kExtractErrors{
    .marshal = "marshal extract request",
    .create = "create extract request",
    .transport = "call mistral extract",
    .read = "read extract response",
    .decode = "decode extract response",
    .errorObject = "mistral extract error",
    .noChoices = "mistral extract returned no choices",
    .status = "mistral extract API error",
    .bodyInStatus = true,
};

// With bodyInStatus false, a failed status without an error object is reported by its HTTP number
// alone, so the provider's answer body stays out of booklet errors, unlike the invoice ones.
const ChatErrorTexts kBookletErrors{
    .marshal = "marshal booklet extract",
    .create = "create booklet extract request",
    .transport = "call booklet extract",
    .read = "read booklet extract response",
    .decode = "decode booklet extract",
    .errorObject = "mistral booklet extract error",
    .noChoices = "mistral booklet extract returned no choices",
    .status = "mistral booklet extract error",
    .bodyInStatus = false,
};

// A missing prompt throws instead of returning a Result, so it passes straight through the
// Result-returning callers as an exception.
std::string embedded(std::string_view name) {
  auto f = embed::Find(name);
  if (!f) throw std::logic_error("missing embedded prompt " + std::string(name));
  return std::string(*f);
}

// The separator is added only once something has been written, so an empty catalogue gives an
// empty text and the list has no trailing comma.
std::string catalogKeys() {
  std::string out;
  for (const auto& item : model::Catalog()) {
    if (!out.empty()) out += ", ";
    out += item.Key;
  }
  return out;
}

// ---- strict decoding: a value of the wrong type fails the whole answer

struct Decoder {
  // The first fault is kept and decides the error text. Once it is set, the field readers do
  // nothing, so callers can read a whole object without checking after each field and look here
  // once at the end.
  std::optional<std::string> fault;

  void wrong(const json& v, std::string_view field, std::string_view type) {
    if (!fault) fault = fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), field, type);
  }
  // Gives null for an absent key, for a JSON null and after an earlier fault. The readers then
  // leave their target alone, so a field keeps the default of its struct.
  const json* member(const json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (fault || it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void text(const json& obj, std::string_view key, std::string& out) {
    if (auto* v = member(obj, key)) {
      if (v->is_string()) out = v->get<std::string>();
      else wrong(*v, key, "string");
    }
  }
  void number(const json& obj, std::string_view key, double& out) {
    if (auto* v = member(obj, key)) {
      if (v->is_number()) out = v->get<double>();
      else wrong(*v, key, "float64");
    }
  }
  // Stricter than number(): 12000 is accepted, but 12000.0 is a floating-point value in the parser
  // and faults.
  void integer(const json& obj, std::string_view key, int64_t& out) {
    if (auto* v = member(obj, key)) {
      if (v->is_number_integer()) out = v->get<int64_t>();
      else wrong(*v, key, "int");
    }
  }
  // A null list leaves out as it was, while a null element becomes an empty string so that
  // positions are kept. A wrong element stops the loop with the earlier ones already stored; the
  // fault then makes the caller drop the result.
  void texts(const json& obj, std::string_view key, std::vector<std::string>& out) {
    if (auto* v = member(obj, key)) {
      if (!v->is_array()) return wrong(*v, key, "[]string");
      out.clear();
      for (const auto& e : *v) {
        if (e.is_null()) out.emplace_back();
        else if (e.is_string()) out.push_back(e.get<std::string>());
        else return wrong(e, key, "string");
      }
    }
  }
  void integers(const json& obj, std::string_view key, std::vector<int64_t>& out) {
    if (auto* v = member(obj, key)) {
      if (!v->is_array()) return wrong(*v, key, "[]int");
      out.clear();
      for (const auto& e : *v) {
        if (e.is_null()) out.push_back(0);
        else if (e.is_number_integer()) out.push_back(e.get<int64_t>());
        else return wrong(e, key, "int");
      }
    }
  }
  // Null counts as acceptable here, so callers must test for it themselves before reading fields.
  // A null list element therefore ends up as an entry with default values, not as a fault.
  bool object(const json& v, std::string_view what) {
    if (v.is_object() || v.is_null()) return true;
    wrong(v, what, "object");
    return false;
  }
};

// Parser exceptions end here and become an error Result. Blank input is recognised only after
// parsing has failed, to give it a short message of its own in place of the library's.
Result<json> parseJSONReply(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& ex) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("unexpected end of JSON input");
    return fail("{}", ex.what());
  }
}

// Fills the caller's item in place and reports problems only through d, so the item may be partly
// filled when a fault is set.
void decodeLine(Decoder& d, const json& v, OcrLineItem& out) {
  if (!d.object(v, "line_items") || v.is_null()) return;
  d.text(v, "description", out.Description);
  d.number(v, "amount", out.Amount);
  d.text(v, "kind", out.Kind);
  d.texts(v, "catalog_items", out.CatalogItems);
  d.text(v, "reason", out.Reason);
}

void decodeInvoice(Decoder& d, const json& v, OCRExtraction& out) {
  if (!d.object(v, "invoices") || v.is_null()) return;
  d.text(v, "date", out.Date);
  d.number(v, "amount", out.Amount);
  d.text(v, "currency", out.Currency);
  d.integer(v, "mileage", out.Mileage);
  d.text(v, "description", out.Description);
  d.text(v, "type", out.Type);
  d.text(v, "vendor", out.Vendor);
  d.number(v, "confidence", out.Confidence);
  // Line items share the invoice's decoder, so one bad field in one line fails the whole answer
  // and not just that line.
  if (auto* lines = d.member(v, "line_items")) {
    if (!lines->is_array()) return d.wrong(*lines, "line_items", "[]ocrLineItem");
    for (const auto& l : *lines) {
      OcrLineItem item;
      decodeLine(d, l, item);
      out.LineItems.push_back(std::move(item));
    }
  }
  d.integers(v, "pages", out.Pages);
}

// The list under key of a wrapper object; absent or null gives none.
template <class T, class F>
std::optional<std::string> decodeList(const json& doc, std::string_view key, std::string_view type,
                                      std::vector<T>& out, F decodeOne) {
  // One decoder serves the whole list: after a fault the loop still runs, but the remaining
  // entries come out with default values. The caller must discard out whenever a fault is
  // returned.
  Decoder d;
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) return fmt::format("json: cannot unmarshal {} into Go value of type {}", doc.type_name(), type);
  if (auto* list = d.member(doc, key)) {
    if (!list->is_array()) {
      d.wrong(*list, key, "array");
    } else {
      for (const auto& v : *list) {
        T item;
        decodeOne(d, v, item);
        out.push_back(std::move(item));
      }
    }
  }
  return d.fault;
}

// The answer's text without its fence: a first line of three backticks goes
// (nothing when there is no line feed), then three closing backticks.
std::string unfence(std::string_view answer) {
  // Trimming comes first, because a fence is recognised only at the very start. For example
  // "```json\n{}\n```" loses its first line, then the closing backticks, then the line feed left
  // before them, which leaves "{}".
  std::string_view s = trimSpace(answer);
  if (s.starts_with("```")) {
    if (auto nl = s.find('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
    if (s.size() > 2 && s.ends_with("```")) s.remove_suffix(3);
    s = trimSpace(s);
  }
  return std::string(s);
}

std::string chatContent(std::string_view text, std::string_view prompt) {
  std::string content(text);
  content += "\n\n---\n\n";
  content += prompt;
  return content;
}

// ---- booklet

void decodeFlex(Decoder& d, const json& obj, std::string_view key, int64_t& out) {
  // Looks the key up directly and not through member(), so a null reaches flexInt and sets out to
  // 0. The value is turned back into JSON text because flexInt reads text: a string arrives there
  // with its quotes and is parsed again.
  auto it = obj.find(key);
  if (d.fault || it == obj.end()) return;
  auto v = flexInt(it->dump());
  if (!v) {
    d.fault = fmt::format("{} of field {}", v.error().message, key);
    return;
  }
  out = *v;
}

void decodeRecord(Decoder& d, const json& v, ServiceRecord& out) {
  if (!d.object(v, "records") || v.is_null()) return;
  d.text(v, "date", out.Date);
  decodeFlex(d, v, "performed_km", out.PerformedKm);
  decodeFlex(d, v, "scheduled_km", out.ScheduledKm);
  decodeFlex(d, v, "next_service_km", out.NextServiceKm);
  d.text(v, "next_service_date", out.NextServiceDate);
  d.text(v, "service_type", out.ServiceType);
  d.texts(v, "catalog_items", out.CatalogItems);
  d.text(v, "vendor", out.Vendor);
  d.text(v, "oil_spec", out.OilSpec);
  d.number(v, "confidence", out.Confidence);
  d.texts(v, "warnings", out.Warnings);
}

bool validISODate(std::string_view s) {
  // Length, dashes and digits are checked before any conversion, so std::stoi below cannot throw.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int y = std::stoi(std::string(s.substr(0, 4))), m = std::stoi(std::string(s.substr(5, 2))),
      d = std::stoi(std::string(s.substr(8, 2)));
  if (y < 1000 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day in leap years: 2024-02-29 passes and 2023-02-29 fails. 1900 is not a
  // leap year, being divisible by 100 but not by 400, while 2000 is.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The zero-padded form matters, because record dates are compared with this as plain strings.
// localtime_r writes into the caller's own struct, so concurrent calls do not share a buffer.
std::string localToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

// A decoding failure keeps its error kind, so callers can still tell the causes apart. The result
// is bare base64; a data URL prefix has to be added by whoever needs one.
Result<std::string> prepareImage(std::string_view bytes) {
  auto img = image::decodeUpload(bytes, kPrepareMaxSide);
  if (!img) return failKind(img.error().kind, "decode image: {}", img.error().message);
  auto jpeg = image::encodeJPEG(image::resizeImageMax(*img, kPrepareMaxSide), kPrepareQuality);
  if (!jpeg) return fail("encode jpeg: {}", jpeg.error().message);
  return base64Encode(*jpeg);
}

// ---- invoices

const std::string& buildOCRPrompt() {
  // Built once, on the first call, and C++ makes that safe between threads. The returned reference
  // stays valid for the program. If a part is missing, the exception leaves the static unset and
  // the next call tries again.
  static const std::string prompt =
      embedded("ai/invoice_head.txt") + catalogKeys() + embedded("ai/invoice_tail.txt");
  return prompt;
}

// Grants 1024 answer tokens a page, from one page up to a ceiling of 8192. Three pages give 3072,
// eight or more give 8192, and an unknown count of 0 is treated as one page.
int invoiceTokenBudget(int64_t pages) {
  if (pages < 1) pages = 1;
  return static_cast<int>(std::min<int64_t>(pages * 1024, 8192));
}

Result<std::vector<OCRExtraction>> parseExtractionResult(std::string_view answer) {
  std::string text = unfence(answer);
  auto doc = parseJSONReply(text);
  std::vector<OCRExtraction> invoices;
  std::optional<std::string> fault = doc ? decodeList(*doc, "invoices", "extractResult", invoices, decodeInvoice)
                                         : std::optional<std::string>(doc.error().message);
  if (fault) return fail("parse extraction JSON: {} (raw: {})", *fault, excerpt(text));
  // The model may answer with a single invoice object without the wrapping list. It is accepted
  // only if it has an amount, a date or line items; otherwise an answer such as {"invoices": []}
  // would decode into a blank invoice. A fault in this second attempt is not reported itself and
  // leads to the error for no invoices.
  if (invoices.empty() && doc->is_object()) {
    Decoder d;
    OCRExtraction bare;
    decodeInvoice(d, *doc, bare);
    if (!d.fault && (bare.Amount != 0 || !bare.Date.empty() || !bare.LineItems.empty()))
      invoices.push_back(std::move(bare));
  }
  if (invoices.empty()) return fail("extraction returned no invoices (raw: {})", excerpt(text));
  return invoices;
}

Result<std::vector<OCRExtraction>> callMistralExtract(std::string_view key, std::string_view text, int maxTokens) {
  auto answer = MOVANTRA_TRY(chatCompletion(kExtractErrors, key, kChatModel, chatContent(text, buildOCRPrompt()),
                                            maxTokens, CurrentTimeouts().Extract));
  return parseExtractionResult(answer);
}

// pages affects only the token budget of the second step. OCR failures get the "OCR step" prefix,
// which tells them from failures of the extraction.
Result<std::vector<OCRExtraction>> callMistralWithDoc(std::string_view key, std::string_view docType,
                                                      std::string_view imageURL, std::string_view documentURL,
                                                      int64_t pages) {
  auto text = callMistralOCR(key, docType, imageURL, documentURL);
  if (!text) return std::unexpected(wrap(text.error(), "OCR step"));
  return callMistralExtract(key, *text, invoiceTokenBudget(pages));
}

Result<std::vector<OCRExtraction>> callInvoicePDF(std::string_view key, std::string_view pdfBytes, int64_t pages,
                                                  std::string_view docType, std::string_view imageURL,
                                                  std::string_view documentURL) {
  // The text layer saves the OCR call. Any failure on this path, be it the provider, the JSON or
  // an empty list, is dropped and the OCR route is tried, so one document can cost two chat calls
  // and one OCR call. The URLs must be ready even if the text layer turns out to be enough.
  if (auto layer = pdf::extractPDFText(pdfBytes); layer && layer->usable)
    if (auto invoices = callMistralExtract(key, layer->text, invoiceTokenBudget(pages))) return invoices;
  return callMistralWithDoc(key, docType, imageURL, documentURL, pages);
}

// ---- booklet

Result<int64_t> flexInt(std::string_view text) {
  // Blank text and null both mean no reading and give 0, not an error.
  auto a = text.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return 0;
  std::string_view s = text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
  if (s == "null") return 0;
  auto v = parseJSONReply(s);
  if (!v) return fail("{}", v.error().message);
  // Only the digits of a string count, so units and thousands separators vanish: "45.000 km" gives
  // 45000. A string without digits, such as "-", gives 0.
  if (v->is_string()) {
    std::string digits;
    for (char c : v->get<std::string>())
      if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) return 0;
    int64_t n = 0;
    for (char c : digits) {
      // Tests before multiplying, since signed overflow is undefined. With n at
      // 922337203685477580, a next digit 7 just fits the int64 maximum, while 8 lowers the limit
      // to 922337203685477579 and is refused.
      if (n > (INT64_MAX - (c - '0')) / 10) return fail("flexInt: {} out of range", digits);
      n = n * 10 + (c - '0');
    }
    return n;
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number()) {
    // Fractions are cut towards zero, so 12.9 gives 12. The bounds lie just inside the int64 range
    // because casting a double beyond it is undefined, and the negated test would also refuse a
    // NaN.
    double d = std::trunc(v->get<double>());
    if (!(d >= -9.2e18 && d <= 9.2e18)) return fail("flexInt: {} out of range", std::string(s));
    return static_cast<int64_t>(d);
  }
  return fail("flexInt: cannot read {} as a number", v->type_name());
}

const std::string& buildBookletPrompt() {
  static const std::string prompt = embedded("ai/booklet.txt") + catalogKeys();
  return prompt;
}

Result<std::vector<ServiceRecord>> parseBookletResult(std::string_view answer) {
  std::string text = unfence(answer);
  auto doc = parseJSONReply(text);
  std::vector<ServiceRecord> records;
  std::optional<std::string> fault = doc ? decodeList(*doc, "records", "bookletResult", records, decodeRecord)
                                         : std::optional<std::string>(doc.error().message);
  if (fault) return fail("parse booklet JSON: {} (raw: {})", *fault, excerpt(text));
  // As with invoices, a lone record without the list is accepted, here only if it has a date or a
  // performed reading. A scheduled milestone by itself is not enough.
  if (records.empty() && doc->is_object()) {
    Decoder d;
    ServiceRecord bare;
    decodeRecord(d, *doc, bare);
    if (!d.fault && (!bare.Date.empty() || bare.PerformedKm != 0)) records.push_back(std::move(bare));
  }
  if (records.empty()) return fail("booklet extraction returned no records (raw: {})", excerpt(text));
  return records;
}

Result<std::vector<ServiceRecord>> callBookletExtract(std::string_view key, std::string_view text, int maxTokens) {
  auto answer = MOVANTRA_TRY(chatCompletion(kBookletErrors, key, kChatModel, chatContent(text, buildBookletPrompt()),
                                            maxTokens, CurrentTimeouts().Extract));
  return parseBookletResult(answer);
}

Result<std::vector<ServiceRecord>> callBookletWithDoc(std::string_view key, std::string_view docType,
                                                      std::string_view imageURL, std::string_view documentURL) {
  auto text = callMistralOCR(key, docType, imageURL, documentURL);
  if (!text) return std::unexpected(wrap(text.error(), "OCR step"));
  return callBookletExtract(key, *text, kBookletTokens);
}

// Same order as for invoices: text layer first, OCR after any failure. The token limit is the
// fixed kBookletTokens, whatever the length of the booklet.
Result<std::vector<ServiceRecord>> callBookletPDF(std::string_view key, std::string_view pdfBytes,
                                                  std::string_view docType, std::string_view imageURL,
                                                  std::string_view documentURL) {
  if (auto layer = pdf::extractPDFText(pdfBytes); layer && layer->usable)
    if (auto records = callBookletExtract(key, layer->text, kBookletTokens)) return records;
  return callBookletWithDoc(key, docType, imageURL, documentURL);
}

std::vector<ServiceRecord> validateBooklet(std::vector<ServiceRecord> records, std::string today) {
  if (today.empty()) today = localToday();
  // The later checks compare each record with earlier ones, so the order must be by date. ISO
  // dates sort correctly as strings, empty dates come first, and the stable sort keeps records of
  // the same day in the order they were read.
  std::stable_sort(records.begin(), records.end(),
                   [](const ServiceRecord& a, const ServiceRecord& b) { return a.Date < b.Date; });
  struct Anchor {
    int64_t km;
    std::string date;
  };
  // The last odometer reading that was not flagged against its predecessor, with its date for the
  // messages.
  std::optional<Anchor> anchor;
  std::optional<int64_t> previousMilestone;
  for (auto& r : records) {
    // Warnings that came with the records, including the model's own, are discarded; only those
    // found below are returned.
    r.Warnings.clear();
    if (!r.Date.empty()) {
      // A malformed date is not compared with today, because string order means something only
      // between well-formed dates.
      if (!validISODate(r.Date)) r.Warnings.push_back(fmt::format("unparseable date \"{}\"", r.Date));
      else if (r.Date > today) r.Warnings.push_back(fmt::format("date {} is in the future", r.Date));
    }
    if (r.PerformedKm > 0) {
      bool flagged = false;
      if (anchor && r.PerformedKm < anchor->km) {
        r.Warnings.push_back(fmt::format(
            "odometer {} km is LOWER than earlier reading {} km ({}) \u2013 likely misread from an adjacent field",
            r.PerformedKm, anchor->km, anchor->date));
        flagged = true;
      } else if (anchor && r.PerformedKm - anchor->km > 150000) {
        r.Warnings.push_back(fmt::format("odometer jumps {} km since {} \u2013 implausibly large, likely misread",
                                         r.PerformedKm - anchor->km, anchor->date));
        flagged = true;
      }
      // A flagged reading does not become the anchor, so one misread value does not distort the
      // checks after it. With 50000, 5000, 60000 only the second is flagged, and the third is
      // compared with 50000.
      if (!flagged) anchor = Anchor{r.PerformedKm, r.Date};
    }
    // Independent of the anchor, so it works on a single record too. For a 15000 km milestone,
    // 150000 km passes and 180000 km is flagged as 12 times the milestone; the factor in the
    // message is a whole-number division.
    if (r.ScheduledKm >= 1 && r.ScheduledKm <= 50000 && r.PerformedKm > 10 * r.ScheduledKm)
      r.Warnings.push_back(fmt::format(
          "odometer {} km is {}\u00d7 the scheduled {} km milestone \u2013 likely a Blatt-Nr./Rep.-Auftr.-Nr. "
          "misread, not the Kilometerstand",
          r.PerformedKm, r.PerformedKm / r.ScheduledKm, r.ScheduledKm));
    if (r.ScheduledKm > 0 && previousMilestone && r.ScheduledKm < *previousMilestone)
      r.Warnings.push_back(fmt::format("scheduled milestone {} km < previous {} km \u2013 milestone/odometer may be swapped",
                                       r.ScheduledKm, *previousMilestone));
    // Unlike the anchor, this moves on even after a warning, so each milestone is compared with
    // the nearest earlier one above zero. For 30000, 15000, 30000 only the second gets a warning.
    if (r.ScheduledKm > 0) previousMilestone = r.ScheduledKm;
  }
  return records;
}

}  // namespace movantra::ai
