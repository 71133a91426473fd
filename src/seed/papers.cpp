// The demo papers: page drawing, the set of papers drawn before the seed
// transaction, their storage, and the workshop invoices drawn from the
// written journal inside it.
#include "seed/papers.hpp"

#include <fmt/format.h>

#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "embed/embed.hpp"
#include "imgcard/canvas.hpp"
#include "imgcard/fonts.hpp"
#include "model/car.hpp"
#include "seed/seed.hpp"

namespace movantra::seed {

namespace {

using imgcard::Family;

// The layouts below use absolute coordinates: content starts at x = 64 and full-width rules are
// 772 wide, so they end at 836 and leave 64 free on the right of a 900-wide page. Changing the
// page size means moving those numbers by hand.
constexpr double kPageW = 900, kPageH = 1273;
constexpr uint32_t kWhite = 0xffffff, kInk = 0x1b1815, kMuted = 0x6b6259, kRule = 0xddd8cf, kStamp = 0xf2efe7;
constexpr uint32_t kBookletBand = 0x2f5d50;
constexpr std::string_view kFooterSample = "Beispielbeleg – synthetisch erzeugt für die Movantra-Demo.";

// The two white faces are for text on the coloured band at the top of a page; on the bare white
// page they would not show.
const imgcard::Face kKicker{Family::Mono, 12, kWhite};
const imgcard::Face kTitle{Family::Display, 30, kWhite};
const imgcard::Face kLabel{Family::Mono, 11, kMuted};
const imgcard::Face kValue{Family::Mono, 14, kInk};
const imgcard::Face kRow{Family::Mono, 13, kInk};
const imgcard::Face kGarage{Family::Mono, 10, kMuted};
const imgcard::Face kStampFace{Family::Mono, 9, kMuted};
const imgcard::Face kHeading{Family::Display, 30, kInk};
const imgcard::Face kInvoiceValue{Family::Mono, 13, kInk};

// Packs "#rrggbb" into 0xrrggbb, one hex digit at a time: in "#2f5d50" the leading 2 and f give 2
// * 16 + 15 = 47, or 0x2f. A wrong length, a missing # or a single bad digit gives kInk for the
// whole colour, so a caller never sees an error. Six digits cannot overflow the 32 bits.
uint32_t parseColour(std::string_view hex) {
  if (hex.size() == 7 && hex[0] == '#') {
    uint32_t v = 0;
    for (char c : hex.substr(1)) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return kInk;
      v = v * 16 + uint32_t(d);
    }
    return v;
  }
  return kInk;
}

// Fonts, the canvas and its white page.
Result<std::unique_ptr<imgcard::Canvas>> pageSetup() {
  // Fonts come first because every page draws text; a failure here ends the page before a canvas
  // exists.
  if (auto r = imgcard::loadShareFonts(); !r) return wrapErr(r.error(), "load fonts");
  auto c = std::make_unique<imgcard::Canvas>(kPageW, kPageH);
  // The white ground has to be the first thing drawn, since later shapes are painted over it.
  c->Rect(kWhite, 0, 0, kPageW, kPageH);
  return c;
}

// Sits at a fixed height near the page bottom, whatever the length of the content above. The
// callers do not break pages, so their rows have to end before the rule at y = 1155.
void footer(imgcard::Canvas& c, std::string_view second, std::string_view third) {
  c.Rect(kRule, 64, 1155, 772, 1);
  c.Line(kLabel, kFooterSample, 64, 1175);
  c.Line(kLabel, second, 64, 1193);
  if (!third.empty()) c.Line(kLabel, third, 64, 1211);
}

// Fits the picture into the given box. No image, or one that cannot become a Photo, leaves the box
// blank, and the page still succeeds.
void thumbnail(imgcard::Canvas& c, const std::optional<image::Image>& thumb, double x, double y, double w, double h) {
  if (!thumb) return;
  auto photo = imgcard::Photo::FromImage(*thumb);
  if (!photo) return;  // drawn without a picture
  c.DrawImageFit(&*photo, x, y, w, h);
}

// The pointer leads into the storage behind demoFleet() and is good only as long as that is. An
// unknown id gives nullptr, and the callers then skip that car's paper.
const CarSpec* fleetCar(std::string_view id) {
  for (const auto& c : demoFleet())
    if (c.id == id) return &c;
  return nullptr;
}

// Joins the two texts with nothing between them, so rest must bring its own separator, as in ",
// 3000 Bern".
std::string holderLine(std::string_view rest) { return fmt::format("{}{}", kDemoHolder, rest); }

// Writes up to three things in order: the image blob, the documents row that names its key, and
// the link row that needs the document's id. It stops at the first error and undoes nothing
// itself, so rolling back is left to whoever owns tx.
Result<void> storeDoc(db::Conn& tx, const PreparedPaper& p) {
  std::string id = newULID();
  std::string key = fmt::format("{}/{}.jpg", "document", id);
  if (auto r = db::assets::PutIn(tx, key, p.png, "image/png"); !r)
    return wrapErr(r.error(), fmt::format("store {} blob", p.kind));
  // Optional fields are empty strings in PreparedPaper but NULL in the table. A driving licence,
  // for example, has no entry, so its entry_id becomes NULL.
  auto orNull = [](const std::string& s) { return s.empty() ? std::optional<std::string>() : std::optional(s); };
  if (auto r = tx.exec(
          "INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, doc_date, valid_from, valid_to) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          id, p.profileID, p.kind, p.title, key, orNull(p.entryID), orNull(p.docDate), orNull(p.validFrom),
          orNull(p.validTo));
      !r)
    return wrapErr(r.error(), fmt::format("insert {} document", p.kind));
  // Papers without a car, such as licences, and booklets, which hang on an entry instead, get no
  // link row.
  if (!p.carID.empty())
    if (auto r = tx.exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", id, p.carID); !r)
      return wrapErr(r.error(), fmt::format("link {} document to {}", p.kind, p.carID));
  return {};
}

}  // namespace

std::vector<DocField> policyFields(const CarSpec& car, std::string_view number, std::string_view cover, bool plate) {
  std::vector<DocField> f = {{"Police-Nr.", std::string(number)},
                             {"Versicherungsnehmer", holderLine(", Musterweg 12, 3000 Bern")},
                             {"Fahrzeug", car.displayName()}};
  if (plate) f.push_back({"Kontrollschild", "BE ··· ···"});
  f.push_back({"Deckung", std::string(cover)});
  f.push_back({"Jahresprämie", fmt::format("CHF {:.0f}", car.insurancePerYear)});
  // This printed range repeats the validFrom and validTo dates that preparePapers stores with each
  // policy; change them together.
  f.push_back({"Gültig", "01.01.2026 – 31.12.2026"});
  return f;
}

// For "2026-03-14" and k = 7 this gives "2026-007". From 1000 on, k simply takes more digits.
std::string invoiceNumber(std::string_view date, int k) { return fmt::format("{}-{:03d}", date.substr(0, 4), k); }

std::optional<image::Image> carThumb(std::string_view carID) {
  // The name follows the pattern seed_pictures writes its thumbnails under, such as
  // saab-thumb.jpg, so the two have to change together.
  auto bytes = embed::Find(fmt::format("seed_assets/{}-thumb.jpg", carID));
  if (!bytes) return std::nullopt;
  auto img = image::decodeImageBytes(*bytes);
  if (!img) return std::nullopt;
  return *img;
}

std::string swissInt(std::int64_t n) {
  std::string digits = std::to_string(n);
  bool negative = !digits.empty() && digits[0] == '-';
  // The sign is taken off before grouping, because it would count as a digit: -123 would otherwise
  // come out with a separator right after the minus.
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever the number of digits still to come is a multiple of three. For
    // 1234567 that is before index 1 (six left) and index 4 (three left); i > 0 keeps one from
    // leading a six-digit number.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u2019";
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string displayDate(std::string_view date) {
  // Guards the substr calls below, which throw when they start beyond the end of the text. Longer
  // texts lose whatever follows the day: "2009-05-14T08:00" gives "14.05.2009".
  if (date.size() <= 9) return std::string(date);
  return fmt::format("{}.{}.{}", date.substr(8, 2), date.substr(5, 2), date.substr(0, 4));
}

std::vector<DocField> generalAusweisFields(const CarSpec& car) {
  std::vector<DocField> f;
  f.push_back({"Marke / Typ", car.displayName()});
  f.push_back({"Typengenehmigung", car.typeApproval});
  // Without a registration date the model year stands in, so this row is never blank.
  f.push_back({"Erste Inverkehrsetzung",
               car.firstReg.empty() ? std::to_string(car.modelYear) : displayDate(car.firstReg)});
  if (!car.vin.empty()) f.push_back({"Fahrzeug-Ident-Nr.", car.vin});
  if (!car.licensePlate.empty()) f.push_back({"Kontrollschild", car.licensePlate});
  f.push_back({"Farbe", car.color});
  f.push_back({"Plätze", std::to_string(car.seats)});
  // Zero means the figure is unknown or does not apply, and the row is left out rather than
  // printed as 0.
  if (car.powerKw > 0) f.push_back({"Leistung", fmt::format("{:.0f} kW", car.powerKw)});
  if (car.displacementCcm > 0) f.push_back({"Hubraum", swissInt(car.displacementCcm) + " ccm"});
  if (car.grossWeightKg > 0) f.push_back({"Gesamtgewicht", swissInt(car.grossWeightKg) + " kg"});
  f.push_back({"Halter", holderLine(", 3000 Bern")});
  return f;
}

// Draws the band, the picture at the right and one 58-high row per field, then returns the PNG
// bytes. Rows start at y = 156, so 17 fit: the last starts at 1084 and its rule is at 1128, above
// the footer rule at 1155. An eighteenth would run into the footer.
Result<std::string> renderDocPage(std::string_view bandColour, std::string_view kicker, std::string_view title,
                                  const std::vector<DocField>& fields, const std::optional<image::Image>& thumb,
                                  std::string_view note) {
  auto page = MOVANTRA_TRY(pageSetup());
  auto& c = *page;
  c.Rect(parseColour(bandColour), 0, 0, kPageW, 118);
  c.Line(kKicker, kicker, 64, 42);
  c.Line(kTitle, title, 64, 66);
  thumbnail(c, thumb, 616, 152, 220, 146);
  double y = 156;
  for (const auto& f : fields) {
    c.Line(kLabel, f.label, 64, y);
    c.Line(kValue, f.value, 64, y + 18);
    // The rule stops at x = 527.2 so that it stays clear of the thumbnail, which starts at 616.
    c.Rect(kRule, 64, y + 44, 463.2, 1);
    y += 58;
  }
  footer(c, "Kein reales Dokument. Personen- und Fahrzeugangaben sind erfunden.", note);
  return c.PNG();
}

// Draws the records in the order given, without sorting them. Rows start at y = 376 and are 58
// apart, so 13 fit; the stamp of a fourteenth would cover the footer rule.
Result<std::string> renderBookletPage(std::string_view title, std::span<const RecordSpec* const> records,
                                      const std::optional<image::Image>& thumb) {
  auto page = MOVANTRA_TRY(pageSetup());
  auto& c = *page;
  c.Rect(kBookletBand, 0, 0, kPageW, 118);
  c.Line(kKicker, "SERVICEHEFT · WARTUNGSNACHWEIS", 64, 42);
  c.Line(kTitle, title, 64, 66);
  thumbnail(c, thumb, 636, 152, 200, 133);
  c.Line(kLabel, "DATUM", 64, 330);
  c.Line(kLabel, "KM-STAND", 184, 330);
  c.Line(kLabel, "AUSGEFÜHRTE ARBEIT", 314, 330);
  c.Rect(kRule, 64, 346, 772, 1);
  double y = 376;
  for (const RecordSpec* r : records) {
    std::string date = displayDate(r->date);
    c.Line(kRow, date, 64, y);
    c.Line(kRow, swissInt(r->km) + " km", 184, y);
    c.Line(kRow, r->serviceType, 314, y);
    c.Line(kGarage, fmt::format("Garage: {}", r->vendor), 314, y + 18);
    c.Rect(kStamp, 740, y - 8, 92, 40);
    c.Line(kStampFace, "GEPRÜFT", 752, y + 4);
    // Drops "dd.mm." to leave the year: "14.05.2024" prints "2024". A date of six characters or
    // fewer prints nothing, which also keeps substr within range.
    c.Line(kStampFace, date.size() > 6 ? date.substr(6) : "", 752, y + 18);
    y += 58;
  }
  footer(c, "Stempel und Garagen sind erfunden.", "");
  return c.PNG();
}

// Takes the invoice lines from the entry's JSON and prints the entry's own amount as the total,
// without adding the lines up. Text that cannot be decoded is an error, unlike an empty one.
Result<std::string> renderInvoice(std::string_view carName, std::string_view plate, std::string_view number,
                                  const SeedEntry& e) {
  std::vector<model::EntryPosition> lines;
  if (!e.positionsJSON.empty()) {
    auto decoded = model::DecodePositions(e.positionsJSON);
    if (!decoded) return fail("decode positions: not a list of invoice lines");
    lines = std::move(*decoded);
  }
  // An entry with no positions, or with an empty list, is billed as a single line, so the table
  // always has at least one row.
  if (lines.empty()) lines.push_back({.Description = e.description, .Amount = e.amount});

  auto page = MOVANTRA_TRY(pageSetup());
  auto& c = *page;
  c.Line(kHeading, e.vendor, 64, 70);
  c.Line(kLabel, "Werkstatt · Reparaturen · Service", 64, 112);
  c.Rect(kRule, 64, 140, 772, 1);
  c.Line(kLabel, "RECHNUNG", 64, 176);
  c.Line(kInvoiceValue, fmt::format("Nr. {}", number), 64, 196);
  c.Line(kLabel, "DATUM", 656, 176);
  c.Line(kInvoiceValue, e.date, 656, 196);
  c.Line(kLabel, "KUNDE", 64, 244);
  c.Line(kInvoiceValue, kDemoHolder, 64, 264);
  c.Line(kInvoiceValue, "Musterweg 12", 64, 284);
  c.Line(kInvoiceValue, "3000 Bern", 64, 304);
  c.Line(kLabel, "FAHRZEUG", 576, 244);
  c.Line(kInvoiceValue, carName, 576, 264);
  if (!plate.empty()) c.Line(kInvoiceValue, plate, 576, 284);
  c.Line(kInvoiceValue, fmt::format("km-Stand: {}", e.km), 576, 304);
  c.Line(kLabel, "POSITION", 64, 372);
  c.Line(kLabel, "BETRAG", 746, 372);
  c.Rect(kRule, 64, 390, 772, 1);
  double y = 412;
  for (const auto& l : lines) {
    c.Line(kInvoiceValue, l.Description, 64, y);
    // The width of 10 in a fixed-width face lines up the decimal points: 85.5 prints as five
    // spaces and "85.50".
    c.Line(kInvoiceValue, fmt::format("{:10.2f}", l.Amount), 726, y);
    y += 26;
  }
  // The total follows the last line: after three lines y is 412 + 3 * 26 = 490, so the rule is at
  // 500 and the total at 522.
  c.Rect(kRule, 64, y + 10, 772, 1);
  c.Line(kInvoiceValue, "Total CHF", 64, y + 32);
  c.Line(kInvoiceValue, fmt::format("{:10.2f}", e.amount), 726, y + 32);
  footer(c, "Kein reales Unternehmen, kein reales Fahrzeug.", "");
  return c.PNG();
}

// Renders every paper without touching the database, so the slow drawing can be finished before
// seedDocumentExtras writes. A car missing from the fleet is skipped, while a failed page ends the
// run and no partial list is returned.
Result<std::vector<PreparedPaper>> preparePapers() {
  std::vector<PreparedPaper> out;
  auto add = [&](PreparedPaper p) { out.push_back(std::move(p)); };

  // Booklet pages, attached to the vehicle through their latest stamp.
  for (const char* id : {"saab", "530d", "merct1", "alpina"}) {
    const CarSpec* car = fleetCar(id);
    if (!car) continue;
    std::vector<const RecordSpec*> records;
    for (const auto& r : serviceRecordTable())
      if (r.carID == id) records.push_back(&r);
    if (records.empty()) continue;
    std::string name = car->displayName();
    auto png = renderBookletPage(name, records, carThumb(id));
    if (!png) return wrapErr(png.error(), fmt::format("render booklet {}", id));
    // Takes the last record in table order as the latest, so serviceRecordTable() has to list each
    // car's records by rising date.
    const RecordSpec& last = *records.back();
    add({.profileID = car->owner(),
         .kind = "booklet",
         .title = "Serviceheft " + name,
         .entryID = fmt::format("evt_sr-{}", last.id),
         .docDate = std::string(last.date),
         .png = std::move(*png)});
  }

  // The camper's registration document with its identifiers blacked out.
  if (const CarSpec* car = fleetCar("merct1")) {
    // Has its own field list because its number rows hold masked text instead of the car's values,
    // and it adds a Stammnummer row and the kerb weight.
    std::vector<DocField> fields = {
        {"Marke / Typ", car->displayName()},
        {"Typengenehmigung", car->typeApproval},
        {"Erste Inverkehrsetzung", car->firstReg.empty() ? "" : displayDate(car->firstReg)},
        {"Fahrzeug-Ident-Nr.", "WDB········ (geschwärzt)"},
        {"Stammnummer", "···.···.··· (geschwärzt)"},
        {"Kontrollschild", "BE ··· ··· (geschwärzt)"},
        {"Farbe", car->color},
        {"Plätze", std::to_string(car->seats)},
        {"Leer- / Gesamtgewicht", fmt::format("{} kg / {} kg", car->kerbWeightKg, car->grossWeightKg)},
        {"Halter", holderLine(", 3000 Bern")},
    };
    auto png = renderDocPage("#4a4a4a", "FAHRZEUGAUSWEIS · SCHWEIZ", car->displayName(), fields, carThumb("merct1"),
                             "Ident-Nr., Stammnummer und Kontrollschild sind zum Schutz geschwärzt.");
    if (!png) return wrapErr(png.error(), "render ausweis");
    add({.profileID = car->owner(),
         .kind = "ausweis",
         .title = "Fahrzeugausweis",
         .carID = "merct1",
         .docDate = car->firstReg,
         .png = std::move(*png)});
  }
  for (const auto& car : demoFleet()) {
    // This car already has its masked document from the block above; without the skip it would get
    // a second one.
    if (car.id == "merct1") continue;
    auto png = renderDocPage("#4a4a4a", "FAHRZEUGAUSWEIS · SCHWEIZ", car.displayName(), generalAusweisFields(car),
                             carThumb(car.id), "");
    if (!png) return wrapErr(png.error(), fmt::format("render ausweis {}", car.id));
    add({.profileID = car.owner(),
         .kind = "ausweis",
         .title = "Fahrzeugausweis",
         .carID = car.id,
         .docDate = car.firstReg,
         .png = std::move(*png)});
  }

  // Renders and adds one policy for the given car. what is the text put on a rendering error, so
  // the callers can tell which policy failed.
  auto policy = [&](const CarSpec& car, std::string_view number, std::string_view cover, bool plate,
                    std::string_view what) -> Result<void> {
    auto png = renderDocPage("#274b6d", "VERSICHERUNGSPOLICE · MOTORFAHRZEUG", "Police " + car.displayName(),
                             policyFields(car, number, cover, plate), carThumb(car.id), "");
    if (!png) return wrapErr(png.error(), what);
    add({.profileID = car.owner(),
         .kind = "insurance",
         .title = "Versicherungspolice " + car.displayName(),
         .carID = car.id,
         .docDate = "2026-01-01",
         .validFrom = "2026-01-01",
         .validTo = "2026-12-31",
         .png = std::move(*png)});
    return {};
  };
  if (const CarSpec* car = fleetCar("530d"))
    if (auto r = policy(*car, "MF-2026-004815", "Haftpflicht · Teilkasko", true, "render insurance"); !r)
      return std::unexpected(r.error());

  if (const CarSpec* car = fleetCar("q4etron")) {
    std::vector<DocField> fields = {
        {"Vignette", "Autobahn-Vignette 2026 (Schweiz)"},
        {"Klebe-Nr.", "2026 · CH · ······"},
        {"Fahrzeug", car->displayName()},
        {"Kontrollschild", "BE ··· ···"},
        {"Gültig", "01.12.2025 – 31.01.2027"},
        {"Bezug", "Online-Kauf, elektronisch hinterlegt"},
    };
    auto png =
        renderDocPage("#8a2f2f", "AUTOBAHN-VIGNETTE · SCHWEIZ", "Vignette 2026", fields, carThumb("q4etron"), "");
    if (!png) return wrapErr(png.error(), "render vignette");
    add({.profileID = car->owner(),
         .kind = "vignette",
         .title = "Autobahn-Vignette 2026",
         .carID = "q4etron",
         .docDate = "2025-12-01",
         .validFrom = "2025-12-01",
         .validTo = "2027-01-31",
         .png = std::move(*png)});
  }

  // One licence for each profile. They belong to a person, so they carry neither a car nor an
  // entry and are drawn without a picture.
  const std::pair<const char*, const char*> licences[] = {{"default", "A · B"}, {"collector", "B"}, {"pro", "B"}};
  for (const auto& [profile, categories] : licences) {
    std::vector<DocField> fields = {
        {"Name", std::string(kDemoHolder)},
        {"Kategorien", fmt::format("Kat. {}", categories)},
        {"Ausweis-Nr.", "CH-·········· (geschwärzt)"},
        {"Ausgestellt", "14.05.2009"},
        {"Behörde", "Strassenverkehrsamt Bern"},
    };
    auto png = renderDocPage("#2f5d50", "FÜHRERAUSWEIS · SCHWEIZ", "Führerausweis", fields, std::nullopt,
                             "Ausweis-Nr. ist zum Schutz geschwärzt.");
    if (!png) return wrapErr(png.error(), fmt::format("render licence {}", profile));
    add({.profileID = profile,
         .kind = "licence",
         .title = fmt::format("Führerausweis Kat. {}", categories),
         .docDate = "2009-05-14",
         .validFrom = "2009-05-14",
         .validTo = "2034-05-14",
         .png = std::move(*png)});
  }

  const std::tuple<const char*, const char*, const char*> policies[] = {
      {"saab", "MF-2026-007701", "Haftpflicht · Vollkasko"}, {"superb", "MF-2026-009920", "Haftpflicht · Teilkasko"}};
  for (const auto& [id, number, cover] : policies)
    if (const CarSpec* car = fleetCar(id))
      if (auto r = policy(*car, number, cover, false, fmt::format("render insurance {}", id)); !r)
        return std::unexpected(r.error());
  return out;
}

// Stores the papers in list order and stops at the first failure. storeDoc makes a new id each
// time, so a second call inserts the papers again rather than updating them.
Result<void> seedDocumentExtras(db::Conn& tx, const std::vector<PreparedPaper>& papers) {
  for (const auto& p : papers)
    if (auto r = storeDoc(tx, p); !r) return r;
  return {};
}

// Works in two passes: it first reads all invoice entries into memory, then draws and stores a
// page for each. It sees only entries already written through tx or before it, so the journal has
// to come first.
Result<void> seedInvoiceScans(db::Conn& tx) {
  // Of the SeedEntry only the fields renderInvoice reads are filled in.
  struct target {
    std::string entryID, carName, plate, owner;
    SeedEntry e;
  };
  std::vector<target> targets;
  {
    // The ordering fixes the invoice numbers below, with e.id deciding between entries of one car
    // and day. COALESCE turns NULL into an empty text, which renderInvoice takes as no plate or no
    // positions.
    auto rows = tx.query(
        "SELECT e.id, e.date, e.description, e.amount, e.km, COALESCE(e.vendor, ''), COALESCE(e.positions_json, ''), "
        "c.name, COALESCE(c.license_plate, ''), c.owner_profile_id FROM entries e JOIN cars c ON c.id = e.car_id "
        "WHERE e.provenance = ? ORDER BY e.car_id, e.date, e.id",
        "invoice");
    if (!rows) return wrapErr(rows.error(), "list invoice entries");
    while (true) {
      auto more = rows->next();
      if (!more) return wrapErr(more.error(), "iterate invoice entries");
      if (!*more) break;
      target t;
      // The targets must stay in the order of the SELECT columns.
      if (auto r = rows->scan(t.entryID, t.e.date, t.e.description, t.e.amount, t.e.km, t.e.vendor, t.e.positionsJSON,
                              t.carName, t.plate, t.owner);
          !r)
        return wrapErr(r.error(), "scan invoice entry");
      // Cuts a time part off, so the page, the invoice number and doc_date all use the plain
      // "yyyy-mm-dd".
      if (t.e.date.size() > 10) t.e.date.resize(10);
      targets.push_back(std::move(t));
    }
  }
  // Counts across all cars and years without starting over: if the second entry is from 2024 and
  // the third from 2025, they get 2024-002 and 2025-003.
  int k = 0;
  for (const auto& t : targets) {
    ++k;
    std::string id = newULID();
    std::string key = fmt::format("{}/{}.jpg", "document", id);
    std::string number = invoiceNumber(t.e.date, k);
    auto png = renderInvoice(t.carName, t.plate, number, t.e);
    if (!png) return wrapErr(png.error(), fmt::format("render invoice for {}", t.entryID));
    if (auto r = db::assets::PutIn(tx, key, *png, "image/png"); !r)
      return wrapErr(r.error(), fmt::format("store invoice blob {}", id));
    if (auto r = tx.exec(
            "INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, doc_date) "
            "VALUES (?, ?, 'invoice', ?, ?, ?, ?)",
            id, t.owner, "Rechnung " + t.e.vendor, key, t.entryID, t.e.date);
        !r)
      return wrapErr(r.error(), fmt::format("insert invoice document {}", id));
  }
  return {};
}

}  // namespace movantra::seed
