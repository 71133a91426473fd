/*
 * Runs the intake handlers against a test database and an event bus, from opening a batch through
 * uploads, transforms and previews to cancelling it. Most tests call a handler method directly
 * with a built request and read the recorded answer, the stored slots and the events sent to a
 * tab; the wire tests put the upload handler behind a real server, because there the timing of the
 * body matters. A batch has to be opened before its slots accept files. Events pile up in the
 * receivers, so a test empties them before the step it wants to measure. The sniffing test needs
 * none of this and works on plain bytes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "bus/bus.hpp"
#include "core/base64.hpp"
#include "features/intake/intake.hpp"
#include "fixture.hpp"
#include "fixtures.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "testclient.hpp"

namespace movantra::features::intake {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;
namespace img = movantra::testing::images;
namespace pdfs = movantra::testing::pdfs;
using namespace std::chrono_literals;

// Shared by the header and the body, which must agree. The body puts two more dashes in front, so
// its delimiter lines start with six dashes.
constexpr std::string_view kBoundary = "----intakeform";
const std::string kFormType = "multipart/form-data; boundary=" + std::string(kBoundary);

// Builds a form with a single part. A field name other than the default gives a well-formed form
// without the expected file, and the type is what the sender claims, independent of the bytes.
std::string multipart(std::string_view data, std::string_view field = "file", std::string_view type = "image/jpeg") {
  // The empty line ends the part's headers, and the two dashes after the last boundary close the
  // form; the line breaks must be CRLF.
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
         "\"; filename=\"scan\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n" + std::string(data) + "\r\n--" +
         std::string(kBoundary) + "--\r\n";
}

// One car with three roles: anna holds it, ben may edit and cleo may view. A profile without a
// share, such as dora, is one the car is hidden from.
struct Intake : ::testing::Test {
  Intake() {
    db.car("car1", "anna");
    db.share("car1", "ben", "editor");
    db.share("car1", "cleo", "viewer");
    h.cmds.writer = db.writer;
    h.cmds.bus = bus;
    // The profile comes from a request header, so each request can choose who is acting without a
    // sign-in.
    h.cmds.profileOf = [](const http::Request& r) { return r.headers.get("X-Profile"); };
    // The announcements name tab1; tab2 is the control that shows events don't reach other tabs.
    tab1 = bus->Subscribe(ctx, "tab1");
    tab2 = bus->Subscribe(ctx, "tab2");
  }
  // Runs before the members are destroyed, so the context of both subscriptions is cancelled while
  // the receivers and the bus still exist.
  ~Intake() override { ctx.cancel(); }

  // No router runs in the direct calls, so the path parameter is set by hand. The German localizer
  // is the reason the tests compare German texts.
  http::Request request(std::string method, std::string query = "", std::string body = "",
                        std::string profile = "anna") {
    http::Request req;
    req.method = std::move(method);
    req.rawQuery = std::move(query);
    req.body = std::move(body);
    req.headers.set("X-Profile", profile);
    req.pathParams.emplace_back("id", "car1");
    i18n::WithLocalizer(req, i18n::NewLocalizer("de"));
    return req;
  }
  using Method = void (OCRHandler::*)(http::Request&, http::ResponseWriter&) const;
  // Takes the request by value because the handlers want a reference they may change; the caller
  // can then pass a temporary.
  Recorder call(Method m, http::Request req) {
    Recorder w;
    (h.*m)(req, w);
    return w;
  }
  Recorder open(std::string body, std::string profile = "anna") {
    return call(&OCRHandler::OpenIntake, request("POST", "", std::move(body), std::move(profile)));
  }
  // Numbers the slots from 0 up to files - 1; 0 files gives an empty array, which the handler
  // refuses. The same body serves for adding to a batch, where its slot numbers start at 0 again
  // although the rows are appended.
  static std::string announce(std::string batch, int files, std::string kind = "invoice") {
    nlohmann::json j{{"tabId", "tab1"}, {"batchId", batch}, {"kind", kind}, {"files", nlohmann::json::array()}};
    for (int i = 0; i < files; ++i) j["files"].push_back({{"slot", i}, {"name", "f" + std::to_string(i)}, {"type", ""}});
    return j.dump();
  }
  // The length flag decides whether Content-Length is sent. A percentage needs the total size, so
  // without it the upload works but reports no progress.
  Recorder upload(const std::string& file, std::string query = "tab=tab1&batch=b1&slot=0", bool length = true,
                  std::string_view type = "image/jpeg") {
    auto req = request("POST", std::move(query), multipart(file, "file", type));
    req.headers.set("Content-Type", kFormType);
    if (length) req.headers.set("Content-Length", std::to_string(req.body.size()));
    return call(&OCRHandler::UploadStage, std::move(req));
  }
  // Takes what is queued and returns without waiting; it empties the receiver, so a bare call
  // serves to discard earlier events. The tests count on a handler's events being queued by the
  // time it returns.
  std::vector<model::Event> events(bus::EventBus::Receiver& r) {
    std::vector<model::Event> out;
    while (auto ev = r->tryPop()) out.push_back(std::move(*ev));
    return out;
  }

  // Members are destroyed in reverse order, so the handler and the receivers go before the bus and
  // the database they were set up with.
  DB db;
  Context ctx = Context::WithCancel();
  std::shared_ptr<bus::EventBus> bus = bus::EventBus::Create();
  bus::EventBus::Receiver tab1, tab2;
  OCRHandler h;
};

TEST_F(Intake, OpeningABatchChecksTheRoleTheBodyAndTheSwitch) {
  auto w = open(announce("b1", 2));
  EXPECT_EQ(w.status(), 204) << w.body;
  auto evs = events(tab1);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Type, "ui.intake.open");
  EXPECT_EQ(evs[0].CarID, "car1");
  EXPECT_EQ(evs[0].BatchID, "b1");
  EXPECT_TRUE(events(tab2).empty());
  // The rows exist as soon as the batch is announced, before a single file arrives.
  EXPECT_EQ(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards.size(), 2u);
  EXPECT_EQ(open(announce("b2", 1), "ben").status(), 204);

  struct Case {
    std::string body, profile;
    int status;
    std::string text;
  };
  // A viewer gets 403 because the car is known to him, while a profile without access gets 404 and
  // doesn't learn that it exists. The 65-character id is one over the limit; the 64-character one
  // after the loop passes.
  const Case cases[] = {
      {announce("b3", 1), "cleo", 403, "Forbidden"},
      {announce("b3", 1), "dora", 404, "Not found"},
      {"{", "anna", 400, "Ungültige Anfrage"},
      {announce("b3", 0), "anna", 400, "Ungültige Anfrage"},
      {announce("", 1), "anna", 400, "Ungültige Anfrage"},
      {announce("b/../3", 1), "anna", 400, "Ungültige Anfrage"},
      {announce(std::string(65, 'a'), 1), "anna", 400, "Ungültige Anfrage"},
      {R"({"tabId":"","batchId":"b3","files":[{"slot":0}]})", "anna", 400, "Ungültige Anfrage"},
  };
  for (const auto& c : cases) {
    auto r = open(c.body, c.profile);
    EXPECT_EQ(r.status(), c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
  EXPECT_EQ(open(announce(std::string(64, 'a'), 1)).status(), 204);

  // With reading documents off no batch is opened, and the tab is told why.
  db.setting("anna", "ai_ocr", "false");
  auto off = open(announce("b4", 1));
  EXPECT_EQ(off.status(), 403);
  EXPECT_EQ(off.body, "KI-Funktionen sind in den Einstellungen deaktiviert.");
  EXPECT_EQ(listStagedBatch(*db.writer, "anna", "car1", "b4")->cards.size(), 0u);
}

TEST_F(Intake, AddingFilesFillsUpToAHundredRows) {
  ASSERT_EQ(open(announce("b1", 98, "booklet")).status(), 204);
  auto add = [&](std::string batch, int n) {
    return call(&OCRHandler::AddToIntake, request("POST", "", announce(std::move(batch), n)));
  };
  auto w = add("b1", 5);
  ASSERT_EQ(w.status(), 200) << w.body;
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  // 98 rows leave room for two of the five files, so the new ones take slots 98 and 99 and the
  // answer tells the page where to start and how many to send.
  EXPECT_EQ(nlohmann::json::parse(w.body), (nlohmann::json{{"startSlot", 98}, {"accepted", 2}}));
  auto cards = listStagedBatch(*db.writer, "anna", "car1", "b1");
  ASSERT_EQ(cards->cards.size(), 100u);
  EXPECT_EQ(cards->cards.back().Slot, 99);
  // The added announcement says invoice, the default, but the batch keeps the kind it was opened
  // with.
  EXPECT_EQ(cards->kind, "booklet");
  // Drops the events of the successful steps, so the emptiness checked below speaks for the
  // refused call alone.
  events(tab1);
  auto full = add("b1", 1);
  EXPECT_EQ(full.status(), 413);
  EXPECT_EQ(full.body, "Zu viele Dateien");
  EXPECT_TRUE(events(tab1).empty());
  auto closed = add("never", 1);
  EXPECT_EQ(closed.status(), 409);
  EXPECT_EQ(closed.body, "Batch nicht geöffnet");

  // 150 announced at once are all stored; adding to them is refused.
  ASSERT_EQ(open(announce("big", 150)).status(), 204);
  EXPECT_EQ(add("big", 1).status(), 413);
}

TEST_F(Intake, UploadsFillTheirSlotWithinTheSizeAndTypeRules) {
  ASSERT_EQ(open(announce("b1", 3)).status(), 204);
  events(tab1);

  // The exact limit passes; a three-byte JPEG start is an image whose
  // thumbnail fails, which does not fail the upload.
  std::string limit(kMaxUploadBytes, '\0');
  limit.replace(0, 3, "\xFF\xD8\xFF");
  auto w = upload(limit);
  EXPECT_EQ(w.status(), 204) << w.body;
  auto slot = getStagedSlot(*db.writer, "anna", "car1", "b1", 0);
  ASSERT_TRUE(slot.found);
  EXPECT_EQ(slot.bytes.size(), kMaxUploadBytes);
  EXPECT_EQ(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards[0].Thumb, "");
  auto evs = events(tab1);
  // Progress reports are limited by time, so their number can vary; what is fixed is the end, a
  // report of 100 percent followed by the card.
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs.back().Type, "ui.intake.card");
  EXPECT_EQ(evs[evs.size() - 2].Type, "ui.upload.progress");
  EXPECT_EQ(evs[evs.size() - 2].Pct, 100);
  EXPECT_EQ(evs[evs.size() - 2].BatchID, "b1");

  const std::string pdf = pdfs::makePDF({"Rechnung", "Seite zwei"});
  struct Case {
    std::string file, query;
    int status;
    std::string text;
  };
  // The rows run in order, and just the last one stores a file. A slot or batch that wasn't
  // announced gives 409 and is checked ahead of the content, as the GIF sent to slot 7 shows. An
  // id with a quote, sent as %27, is answered like a missing one.
  const Case cases[] = {
      {limit + "x", "tab=tab1&batch=b1&slot=1", 413, "Datei überschreitet 25 MB"},
      {"%PDF-1.7 junk \xFF\xD8\xFF", "tab=tab1&batch=b1&slot=1", 415, "Nicht unterstützter Dateityp"},
      {"GIF89a", "tab=tab1&batch=b1&slot=1", 415, "Nicht unterstützter Dateityp"},
      {pdfs::encryptPDF(pdf, "pw"), "tab=tab1&batch=b1&slot=1", 415,
       "Dieses PDF ist passwortgeschützt – bitte eine Datei ohne Passwortschutz hochladen."},
      {img::jpeg(40, 30), "tab=tab1&batch=b1&slot=7", 409, "Batch nicht geöffnet"},
      {pdf, "tab=tab1&batch=b1&slot=7", 409, "Batch nicht geöffnet"},
      {"GIF89a", "tab=tab1&batch=b1&slot=7", 409, "Batch nicht geöffnet"},  // the slot before the file
      {img::jpeg(40, 30), "tab=tab1&batch=gone&slot=1", 409, "Batch nicht geöffnet"},
      {img::jpeg(40, 30), "batch=b1&slot=1", 400, "Fehlende Batch-Kennung"},
      {img::jpeg(40, 30), "tab=tab1&batch=b%27x&slot=1", 400, "Fehlende Batch-Kennung"},
      {pdf, "tab=tab1&batch=b1&slot=2", 204, ""},
  };
  for (const auto& c : cases) {
    // The type argument is left at its default, so the PDF goes out labelled as a JPEG and must
    // still be recognised by its bytes.
    auto r = upload(c.file, c.query);
    EXPECT_EQ(r.status(), c.status) << c.query;
    EXPECT_EQ(r.body, c.text) << c.query;
  }
  // This list holds filled slots alone: slots 0 and 2 of three, so position 1 is slot 2. The card
  // list used elsewhere has a row for each announced slot, and there the index equals the slot.
  auto staged = getStagedBatch(*db.writer, "anna", "car1", "b1");
  ASSERT_EQ(staged->size(), 2u);
  EXPECT_EQ(staged->at(1).PageCount, 2);
  EXPECT_EQ(staged->at(1).ContentType, "image/jpeg");  // the part's own header, as sent
  EXPECT_FALSE(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards[2].Thumb.empty());

  // Without a declared length the file is stored but no progress goes out.
  events(tab1);
  EXPECT_EQ(upload(img::jpeg(400, 300), "tab=tab1&batch=b1&slot=1", false).status(), 204);
  evs = events(tab1);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Type, "ui.intake.card");
  // 400 × 300 would be 1.3333; the ratio is capped at 1, so a landscape picture gets a square
  // frame.
  EXPECT_EQ(clampedThumbAspect(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards[1].Thumb), "1.0000");

  auto nofile = request("POST", "tab=tab1&batch=b1&slot=1", multipart("x", "other"));
  nofile.headers.set("Content-Type", kFormType);
  EXPECT_EQ(call(&OCRHandler::UploadStage, std::move(nofile)).body, "Keine Datei empfangen");
  // A body that can't be read as a form is answered with the same 413 as one that is too large.
  auto bad = request("POST", "tab=tab1&batch=b1&slot=1", "not multipart");
  bad.headers.set("Content-Type", kFormType);
  EXPECT_EQ(call(&OCRHandler::UploadStage, std::move(bad)).status(), 413);

  // This is a different setting from the one that blocks opening a batch, and the upload checks it
  // again although the batch is already open.
  db.setting("anna", "ai_enabled", "false");
  auto off = upload(img::jpeg(40, 30), "tab=tab1&batch=b1&slot=1");
  EXPECT_EQ(off.status(), 403);
  EXPECT_EQ(off.body, "KI deaktiviert");
}

TEST_F(Intake, APDFsPageCountAndPictureShareOneBudget) {
  ASSERT_EQ(open(announce("b1", 2)).status(), 204);
  const std::string pdf = pdfs::slowPDF();
  // Keeps the size limit out of play, so the refusal below comes from the time budget.
  ASSERT_LT(pdf.size(), kMaxUploadBytes);
  {
    // Pages not counted within the budget: a PDF whose pages cannot be counted.
    ledger::testing::LogCapture logs;
    // With no time at all the count can't finish. The file is then refused as an unsupported type,
    // one warning is logged and the slot stays empty.
    h.thumbBudget = Duration::zero();
    auto w = upload(pdf, "tab=tab1&batch=b1&slot=0", true, "application/pdf");
    EXPECT_EQ(w.status(), 415);
    EXPECT_EQ(w.body, "Nicht unterstützter Dateityp");
    EXPECT_EQ(logs.count("intake: pdf page count over its budget", log::Level::Warn), 1u);
    EXPECT_FALSE(getStagedSlot(*db.writer, "anna", "car1", "b1", 0).found);
  }
  // With time enough the same file is a PDF of one page with its picture.
  h.thumbBudget = 120s;
  auto w = upload(pdf, "tab=tab1&batch=b1&slot=1", true, "application/pdf");
  ASSERT_EQ(w.status(), 204) << w.body;
  auto staged = getStagedBatch(*db.writer, "anna", "car1", "b1");
  ASSERT_TRUE(staged);
  // Slot 0 was refused above, so the single stored entry at position 0 belongs to slot 1.
  ASSERT_EQ(staged->size(), 1u);
  EXPECT_EQ(staged->at(0).PageCount, 1);
  EXPECT_FALSE(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards[1].Thumb.empty());
}

TEST_F(Intake, TransformsAndPreviewsOfASlot) {
  ASSERT_EQ(open(announce("b1", 3)).status(), 204);
  ASSERT_EQ(upload(img::jpeg(400, 300)).status(), 204);
  ASSERT_EQ(upload(pdfs::makePDF({"page"}), "tab=tab1&batch=b1&slot=1", true, "application/pdf").status(), 204);
  // Kept for comparison, to show that the PDF's thumbnail survives its transform unchanged.
  const auto before = listStagedBatch(*db.writer, "anna", "car1", "b1")->cards;
  events(tab1);

  // Slot, angle, crop and tab travel in the body as page signals; the batch alone is in the query.
  auto transform = [&](std::string signals, std::string batch = "b1") {
    return call(&OCRHandler::SetTransform, request("POST", "batch=" + batch, std::move(signals)));
  };
  // The angle may arrive as a string or as a number and is brought into one turn: 450 - 360 = 90,
  // and further down -180 becomes 180. The crop is itself JSON inside a JSON string, hence the
  // escaped quotes.
  auto w = transform(R"({"editSlot":0,"editAngle":"450","editCrop":"{\"x\":0,\"y\":0,\"w\":0.5,\"h\":1}","tabId":"tab1"})");
  EXPECT_EQ(w.status(), 204) << w.body;
  auto cards = listStagedBatch(*db.writer, "anna", "car1", "b1")->cards;
  EXPECT_EQ(cards[0].Angle, 90);
  EXPECT_EQ(cards[0].Crop, R"({"x":0,"y":0,"w":0.5,"h":1})");
  EXPECT_EQ(clampedThumbAspect(cards[0].Thumb), "0.7071");  // 150 × 400 clamps to A4 portrait
  auto [built, ready] = buildIntakeCards(cards);
  // Slots 0 and 1 hold files and slot 2 is still a placeholder, so two of three count as ready.
  EXPECT_EQ(ready, 2);
  EXPECT_TRUE(built[0].Edited);
  EXPECT_TRUE(built[1].PDF);
  EXPECT_FALSE(built[2].Ready);
  EXPECT_EQ(built[2].Aspect, "");
  ASSERT_EQ(events(tab1).size(), 1u);

  // A PDF takes the transform but keeps its thumbnail; so does a placeholder.
  EXPECT_EQ(transform(R"({"editSlot":1,"editAngle":-180})").status(), 204);
  EXPECT_TRUE(events(tab1).empty());  // no tab, no event
  // An unreadable crop doesn't fail the request: the angle is stored and the crop is left empty.
  EXPECT_EQ(transform(R"({"editSlot":2,"editAngle":30,"editCrop":"junk"})").status(), 204);
  cards = listStagedBatch(*db.writer, "anna", "car1", "b1")->cards;
  EXPECT_EQ(cards[1].Angle, 180);
  EXPECT_EQ(cards[1].Thumb, before[1].Thumb);
  EXPECT_EQ(cards[2].Angle, 30);
  EXPECT_EQ(cards[2].Crop, "");
  // A slot outside the batch is 404, a missing batch id has its own message, and a body that is
  // JSON but not an object is 400.
  EXPECT_EQ(transform(R"({"editSlot":9})").status(), 404);
  EXPECT_EQ(transform(R"({"editSlot":0})", "").body, "Fehlende Batch-Kennung");
  EXPECT_EQ(transform("[1]").status(), 400);

  auto preview = [&](std::string query) { return call(&OCRHandler::PreviewStaged, request("GET", std::move(query))); };
  auto shown = preview("batch=b1&slot=0&t=1");
  ASSERT_EQ(shown.status(), 200) << shown.body;
  EXPECT_EQ(shown.headers.get("Content-Type"), "image/jpeg");
  EXPECT_EQ(shown.headers.get("Cache-Control"), "no-store");
  // The rotation comes first: 400 × 300 turned by 90 degrees is 300 × 400, and half its width is
  // 150 × 400. Cropping first would have given 300 × 200.
  EXPECT_EQ(img::sizeOf(shown.body), (img::Dim{150, 400}));
  ASSERT_TRUE(transform(R"({"editSlot":0,"editAngle":90,"editCrop":""})").status() == 204);
  EXPECT_EQ(img::sizeOf(preview("batch=b1&slot=0&t=1").body), (img::Dim{300, 400}));
  // Just the value 1 asks for the transformed picture; the word true gives the stored one at its
  // original size.
  EXPECT_EQ(img::sizeOf(preview("batch=b1&slot=0&t=true").body), (img::Dim{400, 300}));
  // The two refusals differ: slot 1 holds a PDF, which isn't an image, and slot 2 has no file yet.
  EXPECT_EQ(preview("batch=b1&slot=1").body, "Kein Bild");
  EXPECT_EQ(preview("batch=b1&slot=2").status(), 404);
  EXPECT_EQ(preview("batch=other&slot=0").status(), 404);
  // Another profile's slot is not shown, even with the vehicle shared.
  EXPECT_EQ(call(&OCRHandler::PreviewStaged, request("GET", "batch=b1&slot=0", "", "ben")).status(), 404);
}

TEST_F(Intake, CancelRemovesTheBatchAndTheDialog) {
  ASSERT_EQ(open(announce("b1", 2)).status(), 204);
  // Without a batch id the answer still removes the dialog from the page, but the stored rows
  // stay.
  auto keep = call(&OCRHandler::CancelIntake, request("DELETE", ""));
  EXPECT_NE(keep.body.find("#intake-modal"), std::string::npos) << keep.body;
  EXPECT_EQ(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards.size(), 2u);
  auto gone = call(&OCRHandler::CancelIntake, request("DELETE", "batch=b1"));
  // Compares the 17 characters of the media type, so a charset after it doesn't matter.
  EXPECT_EQ(gone.headers.get("Content-Type").substr(0, 17), "text/event-stream");
  EXPECT_NE(gone.body.find("#intake-modal"), std::string::npos);
  EXPECT_TRUE(listStagedBatch(*db.writer, "anna", "car1", "b1")->cards.empty());
  // The role is checked even though the batch is already gone.
  EXPECT_EQ(call(&OCRHandler::CancelIntake, request("DELETE", "batch=b1", "", "cleo")).status(), 403);
}

TEST(Sniff, ClassifiesByTheFirstBytes) {
  const std::string pdf = pdfs::makePDF({"one", "two", "three"});
  struct Case {
    std::string bytes;
    std::string kind;
    int pages;
  };
  // Strings with zero bytes are given with their length, or they would end at the first zero. The
  // AVIF literal is split because the f of ftyp is a hex digit and would be read as part of the
  // escape before it. Two JPEG bytes are one too few, and four characters of a PDF header are no
  // PDF.
  const Case cases[] = {
      {"\xFF\xD8\xFF", "image", 1},
      {"\xFF\xD8", "", 0},
      {std::string("\x89PNG\r\n\x1A\n", 8), "image", 1},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image", 1},
      {std::string("\0\0\0\x1C" "ftypavif", 12), "image", 1},
      {"%PDF", "", 0},
      {"%PDF-1.4 \xFF\xD8\xFF", "", 0},  // a broken PDF is not tried as an image
      {pdf, "pdf", 3},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto s = sniffUpload(c.bytes);
    EXPECT_EQ(s.kind, c.kind) << c.bytes.substr(0, 8);
    // An empty kind and an unsupported file go together, so the table needs no column of its own
    // for it.
    EXPECT_EQ(s.supported, !c.kind.empty());
    EXPECT_EQ(s.pages, c.pages);
    EXPECT_FALSE(s.locked);
  }
  // A password-protected PDF is told apart, so the upload can say why.
  const auto locked = sniffUpload(pdfs::encryptPDF(pdf, "pw"));
  EXPECT_FALSE(locked.supported);
  EXPECT_TRUE(locked.locked);
}

// Over a real connection, with the body streamed to the handler.
struct IntakeWire : Intake {
  // The body is streamed for each request, so the handler sees the pieces as they arrive;
  // collected beforehand, it could show neither progress nor a stall. The callback sets the car
  // and the profile that request() sets for the direct calls.
  IntakeWire() {
    http::ServerOptions opts;
    opts.streamBody = [](const http::Request&) { return true; };
    server = std::make_unique<movantra::testing::TestServer>(
        [this](http::Request& req, http::ResponseWriter& w) {
          req.pathParams.emplace_back("id", "car1");
          req.headers.set("X-Profile", "anna");
          h.UploadStage(req, w);
        },
        opts);
  }
  // As a member of the derived fixture it is destroyed before the handler, bus and database of the
  // base, which its callback uses.
  std::unique_ptr<movantra::testing::TestServer> server;
};

TEST_F(IntakeWire, ProgressIsThrottledAndEndsAtAHundredThenTheCard) {
  ASSERT_EQ(open(announce("b1", 1)).status(), 204);
  events(tab1);
  std::string file = img::jpeg(1200, 900, 0, true);
  file.resize(2 << 20, '\0');  // 2 MiB: JPEG decoders stop at the end marker
  const std::string body = multipart(file);
  movantra::testing::Conn c(server->port());
  // Sent by hand rather than through a client, so the headers go out with the full length while
  // the body follows at a chosen pace.
  ASSERT_TRUE(c.sendRaw("POST /api/cars/car1/uploads?tab=tab1&batch=b1&slot=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: " + kFormType + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n"));
  // 40 pieces 15 ms apart: about 600 ms of upload.
  const std::size_t piece = body.size() / 40 + 1;
  // The piece size is rounded up by one byte, so 40 pieces cover the whole body; substr shortens
  // the last one.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    ASSERT_TRUE(c.sendRaw(body.substr(at, piece)));
    std::this_thread::sleep_for(15ms);
  }
  auto r = c.read();
  ASSERT_EQ(r.status, 204) << r.body;
  auto evs = events(tab1);
  ASSERT_GE(evs.size(), 3u);
  EXPECT_EQ(evs.back().Type, "ui.intake.card");
  std::vector<int64_t> pcts;
  // Stops one before the end, because the last event is the card and carries no percentage to
  // collect.
  for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
    EXPECT_EQ(evs[i].Type, "ui.upload.progress");
    EXPECT_EQ(evs[i].Slot, 0);
    pcts.push_back(evs[i].Pct);
  }
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
  EXPECT_EQ(pcts.back(), 100);
  // One report per 100 ms at most, and the final one: far fewer than the 40 pieces.
  EXPECT_LE(pcts.size(), 12u);
  EXPECT_GE(pcts.size(), 3u);
}

TEST_F(IntakeWire, AStalledBodyIsCutAtTheReadDeadline) {
  // Shortened before the request is sent, so the test doesn't have to wait out the normal
  // deadline.
  h.uploadChunkDeadline = 300ms;
  ASSERT_EQ(open(announce("b1", 1)).status(), 204);
  const std::string body = multipart(std::string(100000, 'x'));
  movantra::testing::Conn c(server->port());
  auto started = std::chrono::steady_clock::now();
  // Promises the full length but sends 5000 bytes after the headers and then stays silent with the
  // connection open. An answer can therefore come just from the server giving up.
  ASSERT_TRUE(c.sendRaw("POST /api/cars/car1/uploads?tab=tab1&batch=b1&slot=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: " + kFormType + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body.substr(0, 5000)));
  auto r = c.read();
  // Far above the 300 ms deadline, to leave room for a slow machine, yet low enough to notice a
  // deadline that isn't applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Datei zu gross oder ungültig");
  EXPECT_FALSE(getStagedSlot(*db.writer, "anna", "car1", "b1", 0).found);
}

}  // namespace
}  // namespace movantra::features::intake
