// The demo papers: the number and date forms, the registration fields, the
// pages checked by decoded size and sampled pixels, and what a seed run
// stores of them and of the invoices.
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "image/image.hpp"
#include "seed/papers.hpp"
#include "seed/seed.hpp"
#include "seed_testing.hpp"
#include "support.hpp"

namespace movantra::seed {
namespace {

TEST(SeedPaperText, SwissIntegersAndDates) {
  // The separator is the typographic apostrophe, not the ASCII one. -999 guards against counting
  // the minus sign as a digit and printing a separator right after it.
  const std::pair<std::int64_t, const char*> ints[] = {{0, "0"},           {999, "999"},         {1000, "1’000"},
                                                       {1983, "1’983"},    {142000, "142’000"},  {1234567, "1’234’567"},
                                                       {-1234, "-1’234"}, {-999, "-999"}};
  for (const auto& [n, want] : ints) EXPECT_EQ(swissInt(n), want) << n;
  EXPECT_EQ(displayDate("2019-06-05"), "05.06.2019");
  // Only a full date is turned around; a year and month alone, or an empty text, come back
  // unchanged.
  EXPECT_EQ(displayDate("2017-06"), "2017-06");
  EXPECT_EQ(displayDate(""), "");
  // The year comes from the entry's date and the running number is padded to three digits; a
  // longer one such as 1234 is kept whole.
  EXPECT_EQ(invoiceNumber("2014-05-10", 1), "2014-001");
  EXPECT_EQ(invoiceNumber("2025-11-02", 1234), "2025-1234");
}

std::vector<std::string> values(const std::vector<DocField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.value);
  return out;
}

TEST(SeedPaperText, RegistrationAndPolicyRows) {
  const auto& saab = testing::fleetRow("saab");
  auto fields = generalAusweisFields(saab);
  // Without a first registration date the third row shows the year alone, and no rows appear for
  // the missing chassis number and plate.
  EXPECT_EQ(values(fields), (std::vector<std::string>{"Saab 900 S", "1S0148", "1992", "Tannengrün metallic", "5",
                                                      "104 kW", "1’983 ccm", "1’650 kg",
                                                      std::string(kDemoHolder) + ", 3000 Bern"}));
  CarSpec full = saab;
  full.firstReg = "2017-06-10";
  full.vin = "YS3AK35E0N1000001";
  full.licensePlate = "BE 123 456";
  auto all = generalAusweisFields(full);
  // Nine rows become eleven: the chassis number and the plate each add one, while the full date
  // takes the place of the year.
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[2].value, "10.06.2017");
  EXPECT_EQ(all[3].label, "Fahrzeug-Ident-Nr.");
  EXPECT_EQ(all[4].label, "Kontrollschild");

  auto policy = policyFields(testing::fleetRow("530d"), "MF-2026-004815", "Haftpflicht · Teilkasko", true);
  ASSERT_EQ(policy.size(), 7u);
  // Unlike weights and displacement, this amount is written without a thousands separator.
  EXPECT_EQ(policy[5].value, "CHF 1250");
  EXPECT_EQ(policyFields(saab, "MF-2026-007701", "Haftpflicht · Vollkasko", false).size(), 6u);
}

// The pixel at (x, y) of a PNG page as 0xRRGGBB.
struct PagePixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  // A page that cannot be decoded leaves the size at 0 and the pixels empty, so the size
  // assertions in the tests stop before any pixel is compared.
  explicit PagePixels(const std::string& png) {
    auto img = image::decodeImageBytes(png);
    if (!img) return;
    width = img->width();
    height = img->height();
    if (auto px = image::argb32Pixels(*img)) argb = std::move(*px);
  }
  // The mask drops the alpha byte. The value for an empty page is larger than 0xffffff, so it can
  // never equal an expected colour. Pixels lie row by row and x and y are not checked, so they
  // must be inside the page.
  std::uint32_t at(int x, int y) const { return argb.empty() ? 0xdeadbeef : argb[y * width + x] & 0xffffff; }
};

TEST(SeedPaperPages, SizesBandsRulesAndStamps) {
  CarSpec full = testing::fleetRow("saab");
  full.firstReg = "2017-06-10";
  full.vin = "YS3AK35E0N1000001";
  full.licensePlate = "BE 123 456";
  auto png = renderDocPage("#274b6d", "VERSICHERUNGSPOLICE", "Police", generalAusweisFields(full), std::nullopt, "");
  ASSERT_TRUE(png) << png.error().message;
  PagePixels page(*png);
  ASSERT_EQ(page.width, 900);
  ASSERT_EQ(page.height, 1273);
  EXPECT_EQ(page.at(10, 10), 0x274b6du) << "the band";
  EXPECT_EQ(page.at(10, 130), 0xffffffu);
  // One rule is drawn for each of the eleven fields. A twelfth would fall 58 pixels lower, at 838,
  // where the page must still be white.
  EXPECT_EQ(page.at(100, 780), 0xddd8cfu) << "the last of eleven rules";
  EXPECT_EQ(page.at(100, 781), 0xffffffu);
  EXPECT_EQ(page.at(100, 838), 0xffffffu) << "no twelfth rule";
  // 60 % of 900 is 540, so x = 520 is still on the rule and 540 is past its end.
  EXPECT_EQ(page.at(520, 780), 0xddd8cfu);
  EXPECT_EQ(page.at(540, 780), 0xffffffu) << "rules run 60 % of the width";
  EXPECT_EQ(page.at(400, 1155), 0xddd8cfu) << "the footer rule";
  EXPECT_EQ(page.at(700, 200), 0xffffffu) << "no placeholder without a thumbnail";

  auto withThumb = renderDocPage("#4a4a4a", "K", "T", generalAusweisFields(full), carThumb("saab"), "Notiz");
  ASSERT_TRUE(withThumb);
  PagePixels thumbPage(*withThumb);
  EXPECT_EQ(thumbPage.at(10, 10), 0x4a4a4au);
  // Only a difference from white paper is asked for, so the test does not depend on the exact
  // colours of the picture.
  EXPECT_NE(thumbPage.at(726, 225), 0xffffffu) << "the thumbnail in its box";

  // Holds pointers into the table's own rows, so the table must outlive the rendering below.
  std::vector<const RecordSpec*> saabRecords;
  for (const auto& r : serviceRecordTable())
    if (r.carID == "saab") saabRecords.push_back(&r);
  // The stamp positions checked further down hold for exactly nine rows, so another record for
  // this car would shift them.
  ASSERT_EQ(saabRecords.size(), 9u);
  auto booklet = renderBookletPage("Saab 900 S", saabRecords, carThumb("saab"));
  ASSERT_TRUE(booklet) << booklet.error().message;
  PagePixels b(*booklet);
  ASSERT_EQ(b.width, 900);
  ASSERT_EQ(b.height, 1273);
  EXPECT_EQ(b.at(10, 10), 0x2f5d50u);
  EXPECT_EQ(b.at(400, 346), 0xddd8cfu) << "the rule under the column heads";
  // The field covers y 832 to 871, 40 pixels high; the rows just above and below it, 831 and 872,
  // must be white.
  EXPECT_EQ(b.at(742, 832), 0xf2efe7u) << "the ninth row's stamp field starts at 832";
  EXPECT_EQ(b.at(742, 871), 0xf2efe7u) << "and ends at 872";
  EXPECT_EQ(b.at(742, 831), 0xffffffu);
  EXPECT_EQ(b.at(742, 872), 0xffffffu);
  EXPECT_EQ(b.at(742, 900), 0xffffffu) << "no tenth row";
}

TEST(SeedPaperPages, InvoiceLinesAndBadPositions) {
  SeedEntry e{.date = "2024-06-20", .description = "Service", .amount = 1234.5, .km = 43000};
  e.vendor = "Garage Aaretal AG";
  // The three positions add up to the entry's amount: 100 + 34.5 + 1100 = 1234.5. Their number
  // sets the height of the closing rule.
  e.positionsJSON = R"([{"description":"Öl","amount":100},{"description":"Filter","amount":34.5},)"
                    R"({"description":"Arbeit","amount":1100}])";
  auto png = renderInvoice("Skoda Superb iV", "", "2024-001", e);
  ASSERT_TRUE(png) << png.error().message;
  PagePixels page(*png);
  ASSERT_EQ(page.width, 900);
  EXPECT_EQ(page.at(400, 140), 0xddd8cfu);
  EXPECT_EQ(page.at(400, 390), 0xddd8cfu);
  EXPECT_EQ(page.at(400, 500), 0xddd8cfu) << "three lines: the closing rule at 500";
  EXPECT_EQ(page.at(400, 474), 0xffffffu);

  // Positions that are not valid JSON must give an error with this prefix and no page at all.
  e.positionsJSON = "{not json";
  auto bad = renderInvoice("Skoda Superb iV", "", "2024-001", e);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("decode positions: ")) << bad.error().message;
}

// Runs the whole Seed for each test instead of single insert functions, so papers and invoices are
// checked as a complete run stores them.
class SeedPaperStore : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::pinZurich();
    db_ = *db::Open(dir_.file("movantra.db"));
    auto r = Seed(*db_, false, SeedOptions{.clock = testing::frozenClock()});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Closes the database while its directory still exists; the result is dropped because the checks
  // are already done.
  void TearDown() override { (void)db_->close(); }
  std::int64_t count(std::string_view sql) {
    auto n = db_->queryValue<std::int64_t>(sql);
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
  std::string text(std::string_view sql) {
    auto v = db_->queryValue<std::string>(sql);
    // The error may be read only when there is no value, hence the inner condition.
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : "";
  }
  movantra::testing::TempDir dir_;
  std::shared_ptr<db::Pool> db_;
};

TEST_F(SeedPaperStore, PapersAndInvoicesOfASeedRun) {
  // The inner query sorts by kind, so the joined text has a fixed order. The numbers add up to 21
  // papers, the figure used in the next check.
  EXPECT_EQ(text("SELECT group_concat(kind || '=' || n, ',') FROM (SELECT kind, count(*) AS n FROM documents "
                 "WHERE kind NOT IN ('photo', 'invoice') GROUP BY kind ORDER BY kind)"),
            "ausweis=10,booklet=4,insurance=3,licence=3,vignette=1");
  // The join demands a stored page behind every paper and invoice. The key ends in .jpg although
  // the content is PNG, so the format must be taken from content_type.
  EXPECT_EQ(count("SELECT count(*) FROM documents d JOIN car_assets a ON a.key = d.asset_key "
                  "WHERE d.kind IN ('ausweis', 'booklet', 'insurance', 'licence', 'vignette', 'invoice') "
                  "AND a.content_type = 'image/png' AND a.key = 'document/' || d.id || '.jpg'"),
            21 + count("SELECT count(*) FROM documents WHERE kind = 'invoice'"));
  // Fewer links than papers: 14 fits 10 ausweis, 3 insurance and 1 vignette pages. Booklets have
  // no link of their own, as checked below.
  EXPECT_EQ(count("SELECT count(*) FROM document_cars dc JOIN documents d ON d.id = dc.document_id "
                  "WHERE d.kind IN ('ausweis', 'booklet', 'insurance', 'licence', 'vignette')"),
            14);
  // The booklet hangs on the event of the car's ninth service record and takes its date, and it
  // belongs to the profile that owns the car.
  EXPECT_EQ(text("SELECT entry_id || ' ' || doc_date || ' ' || profile_id FROM documents "
                 "WHERE kind = 'booklet' AND title = 'Serviceheft Saab 900 S'"),
            "evt_sr-saab-9 2025-05-28 collector");
  EXPECT_EQ(count("SELECT count(*) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
                  "WHERE d.kind = 'booklet'"),
            0);
  EXPECT_EQ(text("SELECT group_concat(car_id, ',') FROM (SELECT dc.car_id FROM documents d "
                 "JOIN document_cars dc ON dc.document_id = d.id WHERE d.kind = 'ausweis' AND d.doc_date IS NOT NULL "
                 "ORDER BY dc.car_id)"),
            "i3,merct1,superb");
  EXPECT_EQ(text("SELECT group_concat(profile_id || ':' || title, ',') FROM (SELECT * FROM documents "
                 "WHERE kind = 'licence' AND valid_from = '2009-05-14' AND valid_to = '2034-05-14' "
                 "ORDER BY profile_id)"),
            "collector:Führerausweis Kat. B,default:Führerausweis Kat. A · B,pro:Führerausweis Kat. B");
  EXPECT_EQ(text("SELECT group_concat(dc.car_id, ',') FROM documents d JOIN document_cars dc "
                 "ON dc.document_id = d.id WHERE d.kind = 'insurance'"),
            "530d,saab,superb");

  // One invoice per invoice entry, reached through the entry, dated as it.
  std::int64_t invoices = count("SELECT count(*) FROM entries WHERE provenance = 'invoice'");
  // Without this, the comparison below could pass with nothing stored, as 0 equals 0.
  EXPECT_GT(invoices, 0);
  // An invoice with another date, vendor or profile than its entry and car drops out of the count,
  // so equality leaves no room for a mismatch.
  EXPECT_EQ(count("SELECT count(*) FROM documents d JOIN entries e ON e.id = d.entry_id "
                  "WHERE d.kind = 'invoice' AND e.provenance = 'invoice' AND d.doc_date = e.date "
                  "AND d.title = 'Rechnung ' || e.vendor AND d.profile_id = "
                  "(SELECT owner_profile_id FROM cars WHERE id = e.car_id)"),
            invoices);
  // A direct link would be a second path to the car, beside the one through the entry.
  EXPECT_EQ(count("SELECT count(*) FROM document_cars dc JOIN documents d ON d.id = dc.document_id "
                  "WHERE d.kind = 'invoice'"),
            0);
}

}  // namespace
}  // namespace movantra::seed
