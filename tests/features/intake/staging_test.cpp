/*
 * Checks the store for staged uploads against a test database, and the picture edits that are
 * applied to staged files. The Staging tests take a batch through its life: placeholders go in, a
 * slot is filled with bytes, edits are saved, and the rows are deleted or swept by age. Listing
 * returns placeholders and filled rows alike, while getStagedBatch returns just the filled ones.
 * The Transform tests need no database: they check how angles and crops are normalised, then that
 * an edit turns the picture first and cuts it afterwards.
 */
#include "features/intake/staging.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/chrono.h>

#include "features/intake/transform.hpp"
#include "fixture.hpp"
#include "fixtures.hpp"

namespace movantra::features::intake {
namespace {

using ledger::testing::DB;
namespace img = movantra::testing::images;

// GoogleTest builds a new Staging for each TEST_F, so both cars exist before a test body starts.
// They belong to the same profile, which lets a test vary the vehicle alone.
struct Staging : ::testing::Test {
  Staging() {
    db.car("car1", "anna");
    db.car("car2", "anna");
  }
  DB db;
};

TEST_F(Staging, PlaceholdersBecomeReadySlotByProfileVehicleAndBatch) {
  // An unknown batch is an answer and not a failure. The highest slot is then -1, which can't be
  // confused with a batch whose only row sits in slot 0.
  auto empty = stagedBatchInfo(*db.writer, "anna", "car1", "b1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, "");
  EXPECT_EQ(empty->rows, 0);
  EXPECT_EQ(empty->highestSlot, -1);

  ASSERT_TRUE(insertPlaceholders(*db.writer, "anna", "car1", "b1", "booklet",
                                 {{0, "a.jpg", "image/jpeg"}, {1, "b.pdf", "application/pdf"}, {2, "c.png", ""}}));
  // Only placeholders: nothing to scan, every slot for the dialog.
  EXPECT_TRUE(getStagedBatch(*db.writer, "anna", "car1", "b1")->empty());
  auto listed = listStagedBatch(*db.writer, "anna", "car1", "b1");
  // ASSERT instead of EXPECT, because the lines below dereference the result and index into its
  // cards.
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->kind, "booklet");
  ASSERT_EQ(listed->cards.size(), 3u);
  for (const auto& c : listed->cards) EXPECT_FALSE(c.Ready);
  // Slot 1 has a row by now, but a row without bytes counts as not found.
  EXPECT_FALSE(getStagedSlot(*db.writer, "anna", "car1", "b1", 1).found);

  // The answer has two layers: the outer result says whether the call went through, the inner bool
  // whether a row was there to fill. The page count passed is 0, to reach the lower limit checked
  // below.
  auto filled = fillStaged(*db.writer, "anna", "car1", "b1", 1, 0, "application/pdf", "THUMB", "%PDF-bytes");
  ASSERT_TRUE(filled);
  EXPECT_TRUE(*filled);
  auto info = stagedBatchInfo(*db.writer, "anna", "car1", "b1");
  // Filling changes the placeholder in place, so there are still three rows and the highest slot
  // is still 2.
  EXPECT_EQ(info->rows, 3);
  EXPECT_EQ(info->highestSlot, 2);
  auto ready = getStagedBatch(*db.writer, "anna", "car1", "b1");
  ASSERT_EQ(ready->size(), 1u);
  EXPECT_EQ(ready->at(0).Slot, 1);
  EXPECT_EQ(ready->at(0).PageCount, 1);  // below 1 is stored as 1
  EXPECT_EQ(ready->at(0).Bytes, "%PDF-bytes");
  EXPECT_EQ(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards[1].Thumb, "THUMB");

  // Another profile, vehicle or batch sees nothing of it and changes nothing.
  EXPECT_FALSE(getStagedSlot(*db.writer, "ben", "car1", "b1", 1).found);
  EXPECT_TRUE(listStagedBatch(*db.writer, "ben", "car1", "b1")->cards.empty());
  // Each of these three calls gets one thing wrong: the vehicle, the batch, then a slot that was
  // never inserted. The dereferenced value is the inner bool, so a miss is a plain false and not
  // an error.
  EXPECT_FALSE(*fillStaged(*db.writer, "anna", "car2", "b1", 0, 1, "image/jpeg", "", "x"));
  EXPECT_FALSE(*fillStaged(*db.writer, "anna", "car1", "b2", 0, 1, "image/jpeg", "", "x"));
  EXPECT_FALSE(*fillStaged(*db.writer, "anna", "car1", "b1", 7, 1, "image/jpeg", "", "x"));
  // Counts across profiles. Still 3, so the refused fills above didn't insert rows of their own.
  EXPECT_EQ(countStagedBatchAnyProfile(*db.writer, "car1", "b1"), 3);

  // A transform without a thumbnail keeps the stored one.
  EXPECT_TRUE(*setTransform(*db.writer, "anna", "car1", "b1", 1, 90, "", ""));
  EXPECT_TRUE(*setTransform(*db.writer, "anna", "car1", "b1", 0, -45, R"({"x":0,"y":0,"w":1,"h":0.5})", "T0"));
  auto after = listStagedBatch(*db.writer, "anna", "car1", "b1");
  EXPECT_EQ(after->cards[1].Thumb, "THUMB");
  EXPECT_EQ(after->cards[1].Angle, 90);
  EXPECT_EQ(after->cards[0].Thumb, "T0");  // a placeholder takes it too
  EXPECT_EQ(after->cards[0].Crop, R"({"x":0,"y":0,"w":1,"h":0.5})");

  // Takes the filled row and the two remaining placeholders together.
  ASSERT_TRUE(deleteStagedBatch(*db.writer, "anna", "car1", "b1"));
  EXPECT_EQ(countStagedBatchAnyProfile(*db.writer, "car1", "b1"), 0);
}

TEST_F(Staging, TwoRowsOfOneSlotListInCreationOrderAndAWholeFileTakesSlotZero) {
  ASSERT_TRUE(insertPlaceholders(*db.writer, "anna", "car1", "b1", "invoice", {{1, "first", ""}}));
  // Puts the first row clearly before the next ones, since two inserts within one second could
  // carry the same time. There is no WHERE because this row is the only one yet.
  db.must("UPDATE upload_staging SET created_at = datetime('now', '-5 minutes')");
  // Slot 0 is given last on purpose: the listing has to sort by slot first and by creation time
  // within slot 1.
  ASSERT_TRUE(insertPlaceholders(*db.writer, "anna", "car1", "b1", "invoice", {{1, "second", ""}, {0, "zero", ""}}));
  auto listed = listStagedBatch(*db.writer, "anna", "car1", "b1");
  ASSERT_EQ(listed->cards.size(), 3u);
  EXPECT_EQ(listed->cards[0].Filename, "zero");
  EXPECT_EQ(listed->cards[1].Filename, "first");
  EXPECT_EQ(listed->cards[2].Filename, "second");

  // The escape \xFF ends before the j, which is no hex digit. A letter from a to f in that place
  // would be read as part of the escape.
  auto id = putStaged(*db.writer, "anna", "car2", "assist", "x.jpg", "image/jpeg", 0, "\xFF\xD8\xFFjpeg");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 26u);
  auto whole = getStagedBatch(*db.writer, "anna", "car2", "assist");
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ(whole->at(0).Slot, 0);
  EXPECT_EQ(whole->at(0).PageCount, 1);
  // putStaged is given no kind, and the batch then lists as an invoice.
  EXPECT_EQ(listStagedBatch(*db.writer, "anna", "car2", "assist")->kind, "invoice");
}

TEST_F(Staging, SweepRemovesRowsOlderThanAnHourByTheDatabasesTimeText) {
  // The file names tell the age each row will get, in minutes. 59 and 61 lie on both sides of the
  // one-hour limit.
  ASSERT_TRUE(insertPlaceholders(*db.writer, "anna", "car1", "b1", "invoice",
                                 {{0, "59", ""}, {1, "61", ""}, {2, "now", ""}}));
  auto at = [](int minutesAgo) {
    // Without the floor to whole seconds, %S would also print a fraction and the text would no
    // longer have the database's form. A system_clock time is formatted as UTC, which is what
    // CURRENT_TIMESTAMP holds too.
    auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                      std::chrono::minutes(minutesAgo));
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", t);
  };
  db.must("UPDATE upload_staging SET created_at = ? WHERE filename = '59'", at(59));
  db.must("UPDATE upload_staging SET created_at = ? WHERE filename = '61'", at(61));
  // The text agrees with SQLite's own clock text, so the comparison is sound.
  auto sqliteNow = db.writer->queryValue<std::string>("SELECT CURRENT_TIMESTAMP");
  ASSERT_TRUE(sqliteNow);
  // The first 13 characters are date and hour, "2024-01-15 10" of "2024-01-15 10:30:00". Local
  // time in place of UTC would show up here.
  EXPECT_EQ(sqliteNow->substr(0, 13), at(0).substr(0, 13));
  sweepStaged(*db.writer);
  std::vector<std::string> left;
  auto listed = listStagedBatch(*db.writer, "anna", "car1", "b1");
  for (const auto& c : listed->cards) left.push_back(c.Filename);
  EXPECT_EQ(left, (std::vector<std::string>{"59", "now"}));
}

TEST(Transform, AnglesComeIntoTheHalfOpenTurn) {
  // The result lies above -180 and goes up to 180 inclusive, so -180 becomes 180. Whole turns are
  // added or taken away: 450 - 360 = 90, 181 - 360 = -179, -540 + 720 = 180.
  const std::pair<double, double> cases[] = {{450, 90}, {270, -90}, {-180, 180}, {180, 180}, {0, 0},
                                             {-540, 180}, {360, 0}, {-90, -90}, {181, -179}};
  for (auto [in, out] : cases) EXPECT_DOUBLE_EQ(clampAngle(in), out) << in;
}

TEST(Transform, CropsAreClampedIntoTheImageOrDropped) {
  // In the first case x is raised to 0 while w stays 0.5, and h is cut to 1 - 0.1 = 0.9. Results
  // are compared as text, so key order and number format count. Upper-case keys are accepted and
  // unknown ones dropped.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":-0.2,"y":0.1,"w":0.5,"h":2})", R"({"x":0,"y":0.1,"w":0.5,"h":0.9})"},
      {R"({"x":1,"y":0,"w":0.5,"h":0.5})", ""},  // width clamps to 0
      {"not json", ""},
      {R"({"x":0,"y":0,"w":0,"h":1})", ""},
      {R"({"x":0,"y":0,"w":"0.5","h":1})", ""},  // a number in a string is no number here
      {R"({"X":0.25,"Y":0,"W":0.5,"H":0.75,"rot":3})", R"({"x":0.25,"y":0,"w":0.5,"h":0.75})"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(sanitizeCrop(in), out) << in;
  // x 0.8 with w 0.5 keeps what is left of the width.
  auto j = nlohmann::json::parse(sanitizeCrop(R"({"x":0.8,"y":0,"w":0.5,"h":1})"));
  // 1 - 0.8 isn't exactly 0.2 in binary floating point, hence a tolerance and not the text
  // comparison used above.
  EXPECT_NEAR(j["w"].get<double>(), 0.2, 1e-12);
}

TEST(Transform, TurnsThenCutsAndLeavesUntouchedFilesAlone) {
  // Width and height differ so that a quarter turn can be seen from the size alone.
  const std::string jpeg = img::jpeg(400, 300);
  // No edit (or an angle below 0.01°): the very bytes, not decoded.
  EXPECT_EQ(*applyTransform(jpeg, "", 0.005), jpeg);
  EXPECT_EQ(*applyTransform("not even an image", "", 0), "not even an image");

  struct Case {
    const char* crop;
    double angle;
    img::Dim size;
  };
  // The crop refers to the turned picture. In the second case 400x300 becomes 300x400, and half
  // the width leaves 150x400; cutting first would have ended at 300x200.
  const Case cases[] = {
      {"", 90, {300, 400}},
      {R"({"x":0,"y":0,"w":0.5,"h":1})", 90, {150, 400}},
      {R"({"x":0,"y":0,"w":0.5,"h":1})", 0.005, {200, 300}},  // cut, not turned
      {R"({"x":0.25,"y":0.5,"w":0.5,"h":0.5})", -90, {150, 200}},
  };
  for (const auto& c : cases) {
    auto out = applyTransform(jpeg, c.crop, c.angle);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(img::sizeOf(*out), c.size) << c.crop << " " << c.angle;
  }
  // Turned clockwise: the red left half is on top.
  auto turned = applyTransform(jpeg, "", 90);
  // The turned picture is 300 wide and 400 high. Both probes sit at mid-width, 10 pixels from the
  // top and from the bottom, far from the line where the colours meet. A turn the other way would
  // swap them.
  EXPECT_TRUE(img::isRed(img::rgbAt(*turned, 150, 10)));
  EXPECT_TRUE(img::isBlue(img::rgbAt(*turned, 150, 390)));

  auto broken = applyTransform("junk", "", 45);
  ASSERT_FALSE(broken);
  // Only the prefix is fixed here; the words after it are left open.
  EXPECT_TRUE(broken.error().message.starts_with("transform decode: ")) << broken.error().message;

  // The scan's view: PDFs and untouched files as they are, broken edits fall back.
  EXPECT_EQ(transformStaged({.Bytes = "%PDF-1.4 ...", .Angle = 90}), "%PDF-1.4 ...");
  EXPECT_EQ(transformStaged({.Bytes = jpeg}), jpeg);
  EXPECT_EQ(transformStaged({.ID = "u1", .Bytes = "junk", .Angle = 45}), "junk");
  EXPECT_EQ(img::sizeOf(transformStaged({.Bytes = jpeg, .Angle = 90})), (img::Dim{300, 400}));
}

}  // namespace
}  // namespace movantra::features::intake
