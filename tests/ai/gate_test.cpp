/*
 * Checks what stands around an AI call: the switches that allow it, the monthly page counters that
 * limit it, and the reading of Swiss QR bills. The switch table uses a small lambda as its
 * settings source; the other gate and counter tests work on a fresh database from DBFixture and go
 * through the settings or usage stores. For the QR bills, one helper builds a payload line by line
 * and another draws it as a picture, so the decoder is tested from image to fields, while the
 * payload rules are tested on plain text.
 */
#include <gtest/gtest.h>

#include <thread>

#include <qrencode.h>

#include "../settings/fixture.hpp"
#include "ai/gate.hpp"
#include "ai/qrbill.hpp"
#include "core/base64.hpp"
#include "image/image.hpp"
#include "model/event.hpp"
#include "settings/settings.hpp"

namespace movantra::ai {
namespace {

using movantra::settings::testing::DBFixture;

TEST(AIGate, OnlyExactlyTrueSwitchesOn) {
  struct Case {
    // nullopt means that nothing is stored, which is not the same as an empty string.
    std::optional<std::string> master, feature;
    bool on;
  } cases[] = {
      {std::nullopt, std::nullopt, true}, {"true", "true", true},  {"false", "true", false},
      {"true", "True", false},            {"true", "1", false},    {"TRUE", std::nullopt, false},
      {std::nullopt, "false", false},     {"false", std::nullopt, false},
  };
  // Both switches are on when unset, and any stored value other than the exact "true" turns the
  // feature off, so "True", "TRUE" and "1" all count as off. A master switch set to "false" wins
  // even if the feature itself is unset.
  for (const auto& c : cases) {
    auto read = [&](std::string_view key, std::string_view def) -> std::string {
      const auto& v = key == "ai_enabled" ? c.master : c.feature;
      // Handing back the caller's default lets the table test which default aiFeatureOn asks for.
      return v ? *v : std::string(def);
    };
    EXPECT_EQ(aiFeatureOn(read, "ai_ocr"), c.on) << c.master.value_or("-") << "/" << c.feature.value_or("-");
  }
}

TEST(AIGate, ARequestWithoutAProfileReadsTheDefaultProfile) {
  DBFixture f;
  ASSERT_TRUE(settings::Store(*f.pool, "default").Set("ocr_api_key", "sk-default"));
  http::Request req;
  auto s = settingsForRequest(req, *f.pool);
  EXPECT_EQ(s.ProfileID(), "default");
  EXPECT_EQ(ocrKey(s), "sk-default");
  EXPECT_TRUE(aiFeatureOn(s, "ai_ocr"));
}

TEST(PageCounters, BookAgainstTheCap) {
  struct Case {
    int64_t usage, cap, pages;
    int64_t wantUsage, wantPages;
  } cases[] = {
      {9, 10, 3, 10, 3},   // only the room left is booked
      {0, 10, 0, 1, 1},    // no pages count as one
      {10, 10, 2, 10, 2},  // at the cap: processed pages still count
      {2, 10, 4, 6, 4},
  };
  // Usage stops at the cap while the page count does not: 9 + 3 with a cap of 10 books usage 10
  // but 3 pages. Each case has its own database, so no counter carries over.
  for (const auto& c : cases) {
    DBFixture f;
    auto bus = bus::NewEventBus();
    Context ctx = Context::WithCancel();
    // The subscription has to come before the booking, or the event would be missed.
    auto tab = bus->Subscribe(ctx, "T1");
    auto store = profileUsageStore(*f.pool, "anna");
    // With a usage of 0 the key is left unwritten, so these cases also cover a missing counter.
    if (c.usage) {
      ASSERT_TRUE(store->Set(settings::OCRUsageKey(), std::to_string(c.usage)));
    }
    auto booked = consumeOCR(*store, c.cap, c.pages, bus.get());
    ASSERT_TRUE(booked) << booked.error().message;
    EXPECT_EQ(getMonthlyUsage(*store), c.wantUsage) << c.usage << "+" << c.pages;
    EXPECT_EQ(pagesProcessed(*store), c.wantPages) << c.usage << "+" << c.pages;
    // tryPop does not wait, so the event must already be queued when consumeOCR returns.
    auto ev = tab->tryPop();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Type, "ocr.usage");
    ctx.cancel();
  }
}

TEST(PageCounters, FallBackToDefaultAndLoseNoParallelBooking) {
  DBFixture f;
  auto def = profileUsageStore(*f.pool, "default");
  ASSERT_TRUE(def->Set(settings::OCRPagesKey(), "5"));
  ASSERT_TRUE(f.pool->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_monthly_cap', 'abc')"));
  // A profile without a counter of its own reads the default's and writes its own.
  auto anna = profileUsageStore(*f.pool, "anna");
  EXPECT_EQ(pagesProcessed(*anna), 5);
  EXPECT_EQ(effectiveOCRCap(*anna), 10);  // unreadable cap: the default
  // The first write starts from the inherited 5 and stores 7 under anna; the default's counter
  // stays at 5.
  ASSERT_TRUE(incrementPagesProcessed(*anna, 2));
  EXPECT_EQ(pagesProcessed(*anna), 7);
  EXPECT_EQ(pagesProcessed(*def), 5);

  // Eight bookings of one page run at once, each through its own store on the shared pool. If
  // reading and writing a counter were two separate steps, some would overwrite each other and the
  // sum would fall short of 8. The cap of 100 is far enough away not to blur the result.
  std::vector<std::thread> scans;
  for (int i = 0; i < 8; ++i)
    scans.emplace_back([&] {
      auto s = profileUsageStore(*f.pool, "ben");
      // A null bus is allowed: the pages are booked and no event is sent.
      EXPECT_TRUE(consumeOCR(*s, 100, 1, nullptr));
    });
  for (auto& t : scans) t.join();
  auto ben = profileUsageStore(*f.pool, "ben");
  EXPECT_EQ(getMonthlyUsage(*ben), 8);
  // The page count starts from the default profile's 5; usage has no stored default and starts
  // from 0.
  EXPECT_EQ(pagesProcessed(*ben), 5 + 8);

  // Accounts keep their own counters.
  ASSERT_TRUE(f.pool->exec("INSERT INTO accounts (id, email) VALUES ('acc1', 'a@example.ch')"));
  auto acc = accountUsageStore(*f.pool, "acc1");
  ASSERT_TRUE(consumeOCR(*acc, 10, 3, nullptr));
  EXPECT_EQ(getMonthlyUsage(*acc), 3);
  // The result is 3 and not 5 + 3, so an account does not inherit the default profile's count.
  EXPECT_EQ(pagesProcessed(*acc), 3);
}

// A QR code of text as a PNG, 4 pixels a module with a quiet zone.
std::string qrPNG(const std::string& text) {
  // Version 0 lets the library pick a symbol size that fits the text. The result belongs to the
  // caller and is freed below.
  QRcode* q = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!q) throw std::runtime_error("qrencode failed");
  const int scale = 4, margin = 4 * scale, size = q->width * scale + 2 * margin;
  // Everything starts as opaque white, so only the dark modules need painting and the margin is
  // already done. The cast comes before the multiplication so that it is done in size_t.
  std::vector<unsigned char> bgra(static_cast<size_t>(size) * size * 4, 255);
  // The lowest bit of each byte in data says whether the module is dark; the other bits carry
  // flags and must be masked off.
  for (int y = 0; y < q->width; ++y)
    for (int x = 0; x < q->width; ++x)
      if (q->data[y * q->width + x] & 1)
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            size_t at = (static_cast<size_t>(margin + y * scale + dy) * size + (margin + x * scale + dx)) * 4;
            // The fourth byte, alpha, stays at 255.
            bgra[at] = bgra[at + 1] = bgra[at + 2] = 0;
          }
  QRcode_free(q);
  auto img = image::imageFromBGRA(bgra.data(), size, size, size * 4);
  if (!img) throw std::runtime_error(img.error().message);
  auto jpeg = image::encodeJPEG(*img, 95);
  return *jpeg;
}

std::string billPayload(int lines, std::string_view amount, std::string_view eol = "\n",
                        std::string_view first = "SPC") {
  // The indexes below are line positions counted from 0. Each guard keeps a short payload from
  // writing past the end, but the first line is written unguarded, so lines must be at least 1.
  std::vector<std::string> l(static_cast<size_t>(lines));
  l[0] = first;
  if (lines > 3) l[3] = "CH4431999123000889012";
  if (lines > 5) l[5] = "Garage Muster AG";
  if (lines > 18) l[18] = amount;
  if (lines > 19) l[19] = "CHF";
  if (lines > 21) l[21] = "Anna Beispiel";
  if (lines > 27) l[27] = "QRR";
  if (lines > 28) l[28] = "210000000003139471430009017";
  std::string out;
  // No line end follows the last line: 31 lines have 30 separators, and unset lines remain as
  // empty ones.
  for (size_t i = 0; i < l.size(); ++i) out += l[i] + (i + 1 < l.size() ? std::string(eol) : "");
  return out;
}

TEST(QRBill, ReadsAGeneratedBill) {
  auto [bill, found] = decodeSwissQRBillFromBase64(base64Encode(qrPNG(billPayload(31, " 1234.50 "))));
  ASSERT_TRUE(found);
  EXPECT_DOUBLE_EQ(bill.Amount, 1234.5);
  EXPECT_EQ(bill.Creditor, "Garage Muster AG");
  EXPECT_EQ(bill.IBAN, "CH4431999123000889012");
  EXPECT_EQ(bill.Currency, "CHF");
  EXPECT_EQ(bill.Debtor, "Anna Beispiel");
  EXPECT_EQ(bill.RefType, "QRR");
  EXPECT_EQ(bill.Reference, "210000000003139471430009017");
  // CRLF line ends read alike.
  auto [crlf, crlfFound] = decodeSwissQRBillFromBase64(base64Encode(qrPNG(billPayload(31, "1234.50", "\r\n"))));
  ASSERT_TRUE(crlfFound);
  EXPECT_DOUBLE_EQ(crlf.Amount, 1234.5);
  // A carriage return left at the end of the name would show up here.
  EXPECT_EQ(crlf.Creditor, "Garage Muster AG");
  // A web address is no bill; neither is junk.
  EXPECT_FALSE(decodeSwissQRBillFromBase64(base64Encode(qrPNG("https://example.ch/pay"))).second);
  EXPECT_FALSE(decodeSwissQRBillFromBase64("not base64!").second);
  EXPECT_FALSE(decodeSwissQRBillFromBase64(base64Encode("plain bytes")).second);
}

TEST(QRBill, PayloadRules) {
  struct Case {
    std::string payload;
    bool found;
    double amount;
  } cases[] = {
      {billPayload(31, " 1234.50 "), true, 1234.5}, {billPayload(30, ""), true, 0},
      {billPayload(31, "1234,50"), true, 0},        {billPayload(29, "1"), false, 0},
      {billPayload(31, "1", "\n", "spc"), false, 0}, {billPayload(31, "1", "\n", "SPCX"), false, 0},
  };
  // Thirty lines are enough and 29 are not, and the first line must be exactly "SPC". An empty
  // amount or one with a comma still gives a bill, with the amount 0.
  for (const auto& c : cases) {
    auto [bill, found] = parseSwissQRBill(c.payload);
    EXPECT_EQ(found, c.found) << c.payload.substr(0, 5);
    // Refused payloads are checked as well: their amount must be 0 although the text says "1".
    EXPECT_DOUBLE_EQ(bill.Amount, c.amount);
  }
}

}  // namespace
}  // namespace movantra::ai
