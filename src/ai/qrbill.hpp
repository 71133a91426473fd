#pragma once
// The Swiss QR bill: the payment part's QR code (type "SPC") found in an
// image, and the few fields of its payload that correct an extracted
// invoice (the amount and the creditor).
//
//   if (auto [bill, found] = ai::decodeSwissQRBillFromBase64(previewB64); found && bill.Amount > 0)
//     invoice.Amount = bill.Amount;
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace movantra::ai {

struct SwissQRBill {
  std::string IBAN;       // line 4
  std::string Creditor;   // line 6
  double Amount = 0;      // line 19; 0 when empty or not a number
  std::string Currency;   // line 20
  std::string Debtor;     // line 22
  std::string RefType;    // line 28
  std::string Reference;  // line 29
};

// The text of the first QR code zbar finds in a grey image of one byte a
// pixel, rows of width bytes; none when there is none.
std::optional<std::string> readQR(const std::string& grey, int width, int height);

// At least 30 lines whose first reads exactly "SPC"; lines end with a line
// feed, a carriage return before it is dropped.
std::pair<SwissQRBill, bool> parseSwissQRBill(std::string_view payload);
// The first QR code of the image (standard base64 of JPEG, PNG, ...) read as
// a bill; every failure gives the empty record and false.
std::pair<SwissQRBill, bool> decodeSwissQRBillFromBase64(std::string_view b64);

}  // namespace movantra::ai
