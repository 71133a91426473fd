/*
 * Serves a car's journal as a CSV download. The handler checks the role, reads the analysis in a
 * read transaction and builds the complete text in memory; the response starts after that, so a
 * failed read can still answer with its own status. journalCSV sets the order of the rows and
 * Writer passes each cell through csvField. Text typed by users goes through textCell first, since
 * quoting alone does not change how a spreadsheet reads a cell.
 */
#include "features/journal/export.hpp"

#include <ctime>

#include <fmt/format.h>

#include "core/csvcell.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "model/analysis.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"

namespace movantra::features::journal {

namespace {

// Takes an unsigned char and names the blanks itself, so the result does not hang on the C locale
// as isspace would.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Leading white space as a spreadsheet or CSV reader sees it (ASCII blanks,
// NEL and NBSP, the Unicode spaces).
bool beginsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  auto c = static_cast<unsigned char>(s[0]);
  // Below 0x80 the byte is a whole character; from there on it belongs to a UTF-8 sequence and the
  // following bytes have to be compared too.
  if (c < 0x80) return isBlank(c);
  auto starts = [&](std::string_view p) { return s.starts_with(p); };
  if (starts("\xC2\x85") || starts("\xC2\xA0") || starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") ||
      starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return true;
  // U+2000 to U+200A
  return s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
         static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A;
}

// Collects the text row by row. Rows may differ in their number of cells, as title, summary and
// journal rows do.
class Writer {
 public:
  // The comma goes before each cell but the first, so an empty cell keeps its column: a, "" and b
  // give a,,b.
  void record(std::initializer_list<std::string> fields) {
    bool first = true;
    for (const auto& f : fields) {
      if (!first) out_ += ',';
      first = false;
      out_ += csvField(f);
    }
    out_ += '\n';
  }
  void empty() { out_ += '\n'; }
  // Moves the text out, so this is the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string money(double v) { return fmt::format("{:.2f}", v); }
// Four decimals because costs per km are small: 0.0849 would shrink to 0.08 as money.
std::string rate(double v) { return fmt::format("{:.4f}", v); }
std::string whole(int64_t v) { return std::to_string(v); }

// localtime_r fills the caller's own struct, whereas localtime shares one buffer between threads
// that handle requests.
std::tm localTm(model::Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

// Quotes a cell when a reader could otherwise split or trim it, and also a lone \. because some
// bulk loaders take it for the end of the data. Inner quotes are doubled: 5" rim, new becomes "5""
// rim, new". An empty cell stays unquoted.
std::string csvField(std::string_view s) {
  bool quote = s == "\\." || s.find_first_of(",\"\r\n") != std::string_view::npos || beginsWithSpace(s);
  if (!quote) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string textCell(std::string_view s) { return spreadsheetText(s); }

std::string journalCSV(const i18n::Localizer& loc, const model::CarAnalysis& a, std::string_view exportTime) {
  // The money lines above the total are gross; the total and its rates are
  // the net cost the car page and the reports print, energy included.
  const model::CostSplit split = model::SplitCosts(a);
  const double total = split.Total();
  Writer w;
  w.record({loc.T("export.title")});
  w.record({loc.T("export.vehicle"), textCell(a.Car.Name)});
  w.record({loc.T("export.date"), std::string(exportTime)});
  w.empty();
  w.record({"=== ZUSAMMENFASSUNG ==="});
  w.record({loc.T("export.buy_price"), money(a.BuyPrice)});
  // This row exists for sold cars alone, so the rows after it have no fixed position.
  if (a.IsSold) w.record({loc.T("export.sell_price"), money(a.SellPrice)});
  w.record({loc.T("export.workshop_total"), money(a.WorkshopTotal)});
  w.record({loc.T("export.workshop_repairs"), money(a.WorkshopRepairTotal)});
  w.record({loc.T("export.upgrade_total"), money(a.UpgradeTotal)});
  w.record({loc.T("export.fixed_total"), money(a.FixedCostsTotal)});
  w.record({loc.T("export.fuel_cost"), money(a.FuelCost)});
  w.record({loc.T("export.total_cost"), money(total)});
  w.empty();
  w.record({loc.T("export.km_start"), whole(a.KmStart)});
  w.record({loc.T("export.km_end"), whole(a.KmEnd)});
  w.record({loc.T("export.km_driven"), whole(a.KmDriven)});
  w.record({loc.T("export.days_held"), whole(a.DaysHeld)});
  w.empty();
  // Both rates divide the same total that is printed above, so the figures agree with each other.
  w.record({loc.T("export.cost_per_km"), rate(split.PerKm(total))});
  w.record({loc.T("export.cost_per_day"), money(split.PerDay(total))});
  // The three rates are the split's parts: they add up to the cost per km.
  w.record({loc.T("export.vehicle_cost_per_km"), rate(split.PerKm(split.VehicleCost()))});
  w.record({loc.T("export.fixed_cost_per_km"), rate(split.PerKm(split.Fixed))});
  w.record({loc.T("export.fuel_per_km"), rate(split.PerKm(split.Energy))});
  w.empty();
  w.empty();
  w.record({loc.T("export.journal_header")});
  // The seven headings and the seven cells of each entry row below must keep the same order.
  w.record({loc.T("export.col.date"), loc.T("export.col.description"), loc.T("export.col.kind"),
            loc.T("export.col.amount"), "km", loc.T("export.col.created"), loc.T("export.col.issuer")});
  for (const auto& e : a.Entries)
    w.record({model::formatDate(e.Date), textCell(e.Description), model::KindLabel(e.Category), money(e.Amount),
              whole(e.Km), model::formatSQLiteTime(e.CreatedAt), textCell(e.Vendor)});
  return w.take();
}

// Makes a name that common file systems accept: "My Car 1/2" starts the file name as My_Car_1-2.
// Bytes of non-ASCII characters pass unchanged and are left to contentDisposition.
std::string exportFileName(std::string_view carName, std::string_view localDate) {
  std::string name;
  for (char c : carName) {
    auto u = static_cast<unsigned char>(c);
    // Drops control characters. The unsigned copy matters: as a signed char, a byte from 0x80 up
    // would be negative and be dropped too.
    if (u < 0x20 || u == 0x7F) continue;
    switch (c) {
      case ' ': name += '_'; break;
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': name += '-'; break;
      default: name += c;
    }
  }
  return fmt::format("{}_journal_{}.csv", name, localDate);
}

// Gives the name twice: a plain ASCII form for clients that know just filename, and the exact
// UTF-8 form in filename*. "Käfer" becomes K_fer and K%C3%A4fer.
std::string contentDisposition(std::string_view fileName) {
  std::string ascii, encoded;
  for (char c : fileName) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    // One "_" per character outside ASCII in the plain form.
    if (u >= 0x80) {
      // Continuation bytes have the top bits 10 and are skipped. For ä, C3 writes the "_" and A4
      // adds nothing.
      if ((u & 0xC0) != 0x80) ascii += '_';
    } else {
      ascii += (c == '"' || c == '\\') ? '_' : c;
    }
    // The characters the extended form allows unescaped; other bytes, including the space, the
    // percent sign and the single quote, are written as % and two hex digits.
    bool attrChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (attrChar) encoded += c;
    else encoded += fmt::format("%{:02X}", u);
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

void ExportHandlers::ExportCarCSV(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  std::string profile = ledger::actingProfile(profileOf, req);
  ledger::Queries q = ledger::NewQueries(*db);
  std::string role = q.CarRole(profile, carID);
  // Without a known role the answer is 404, not 403, so it does not reveal that the car exists.
  if (role != "owner" && role != "editor" && role != "viewer") return http::plainText(w, 404, "not found");

  model::CarAnalysis a;
  // The callback returns just success or an error, so the analysis leaves the transaction through
  // a.
  auto read = q.readTx([&](ledger::Queries& tx) -> Result<void> {
    auto got = MOVANTRA_TRY(tx.getCarWithAnalysisInTx(carID));
    a = std::move(got);
    return ok();
  });
  if (!read) {
    // The role check came before the read, so the car can be gone by now; that is a 404, while
    // other errors are logged and answered with 500.
    if (read.error().is(db::kNoRows)) return http::plainText(w, 404, "Car not found");
    log::Error("failed to get car analysis", {{"error", read.error()}});
    return http::plainText(w, 500, "Failed to export");
  }

  // One reading of the clock serves both the file name and the export time, so they cannot fall on
  // different days around midnight. A set now replaces the system clock.
  model::Time t = now ? now() : model::now();
  std::tm tm = localTm(t);
  std::string date = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::string stamp = fmt::format("{} {:02d}:{:02d}:{:02d}", date, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string body = journalCSV(i18n::FromCtx(req), a, stamp);
  std::string fileName = exportFileName(a.Car.Name, date);

  w.header().set("Content-Disposition", contentDisposition(fileName));
  w.header().set("Content-Type", "text/csv; charset=utf-8");
  w.writeHeader(200);
  // The UTF-8 byte order mark has to be the first bytes of the body; spreadsheets use it to
  // recognise the encoding and show umlauts correctly.
  w.write("\xEF\xBB\xBF");
  w.write(body);
  log::Info("car CSV exported", {{"carID", carID}, {"filename", fileName}});
}

}  // namespace movantra::features::journal
