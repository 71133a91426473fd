/*
 * Checks how a client's trips are billed with a PDF statement, from the plain rules for slugs,
 * amounts and prices up to the whole command. A form with a client and a period goes in, and the
 * caller's profile comes from a test header. The PDF that comes back is read with the poppler
 * tools, while the billed_at column and the internal event bus show what was recorded. The tools
 * have to be installed: without them the extracted text is empty and the checks on it fail. Each
 * test that runs the command builds its own Fixture, so no billed trips carry over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "features/trips/statement.hpp"
#include "features/trips/trips.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"
#include "model/event.hpp"
#include "testclient.hpp"

namespace movantra::features::trips {
namespace {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using ledger::testing::Recorder;

// Takes the place of a login: a test chooses who is calling by setting this header.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// What a poppler tool prints for a PDF file.
std::string tool(const std::string& cmd, const std::string& pdf, movantra::testing::TempDir& dir,
                 bool toStdout = true) {
  std::string path = dir.file("s.pdf");
  // The temporary stream is closed at the end of this statement, so the tool started below finds
  // the complete file. Each call overwrites the file of the one before.
  std::ofstream(path, std::ios::binary) << pdf;
  std::string out;
  // pdftotext needs the trailing "-" to print instead of writing a file; pdffonts prints anyway
  // and takes no output name, hence toStdout. Error output is thrown away, so a failing tool shows
  // up as empty text.
  FILE* p = ::popen((cmd + " '" + path + "'" + (toStdout ? " -" : "") + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The box of one word. The y values grow downwards from the top of the page, so a lower line has
// the larger yMin.
struct Word {
  double xMin, yMin, xMax, yMax;  // mm
  std::string text;
};
// The words of pdftotext -bbox, page by page, in millimetres.
std::vector<std::vector<Word>> words(const std::string& bboxHTML) {
  std::vector<std::vector<Word>> pages;
  // Matching goes line by line and relies on pdftotext -bbox printing each page tag and each word
  // on a line of its own.
  std::regex page("<page "), word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::istringstream in(bboxHTML);
  std::smatch m;
  // PDF points are 1/72 of an inch and an inch is 25.4 mm, so 56.7 points are about 20 mm.
  constexpr double mm = 25.4 / 72;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, page)) pages.emplace_back();
    else if (std::regex_search(line, m, word) && !pages.empty())
      pages.back().push_back({std::stod(m[1]) * mm, std::stod(m[2]) * mm, std::stod(m[3]) * mm, std::stod(m[4]) * mm,
                              m[5]});
  }
  return pages;
}
// Gives the first word equal to text as a whole, not one containing it, or nullptr. The pointer
// leads into ws and is good just as long as that vector is.
const Word* find(const std::vector<Word>& ws, std::string_view text) {
  for (const auto& w : ws)
    if (w.text == text) return &w;
  return nullptr;
}

struct Fixture {
  Fixture()
      : bus(bus::NewEventBus()),
        trips(ledger::Commands{.writer = g.writer, .bus = bus, .profileOf = profileHeader},
              {.profileName = [](const http::Request&) { return std::string("Anna Muster"); }}) {
    g.car("C1", "anna");
    internal = bus->SubscribeInternal(ctx);
    // The address has an empty line and one of spaces between its two real lines; the layout test
    // relies on them taking up no room.
    client("K1", "anna", "Müller & Söhne GmbH", 70, "Bahnhofstrasse 1\n\n  \n8000 Zürich");
    // A client of another profile, for the refusals: anna must not be able to bill it.
    client("K2", "ben", "Fremd AG", 70, "");
  }
  ~Fixture() { ctx.cancel(); }

  void client(const std::string& id, const std::string& owner, const std::string& name, int64_t rate,
              const std::string& address) {
    g.must("INSERT INTO trip_clients (id, owner_profile_id, name, address, default_rate_rp_per_km) VALUES (?, ?, ?, ?, ?)",
           id, owner, name, address, rate);
  }
  // A finished trip of anna's car, started at the stored text start.
  void trip(const std::string& id, const std::string& start, std::optional<double> km, std::string clientID = "K1",
            int billable = 1, bool ended = true, std::optional<int64_t> rate = {}, std::string from = "",
            std::string to = "") {
    // An ended trip ends at the moment it starts, as the distance is given separately. Not ended
    // is stored as NULL, and so are empty labels. A trip without a rate also gets NULL and is
    // priced at the client's default.
    g.must("INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, distance_km, client_id, billable, "
           "rate_rp_per_km, from_label, to_label) VALUES (?, 'C1', 'anna', ?, ?, ?, ?, ?, ?, ?, ?)",
           id, start, ended ? std::optional<std::string>(start) : std::nullopt, km, clientID, billable, rate,
           from.empty() ? std::optional<std::string>() : from, to.empty() ? std::optional<std::string>() : to);
  }
  // Calls the command directly, without a server, and returns the recorded status, headers and
  // body.
  Recorder issue(const std::string& body, const std::string& profile = "anna") {
    http::Request req;
    req.method = "POST";
    req.body = body;
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.set("X-Test-Profile", profile);
    Recorder w;
    trips.IssueStatement(req, w);
    return w;
  }
  // Answers "NULL" for an open trip, but also when the query fails, so that answer alone does not
  // prove that the trip exists.
  std::string billed(const std::string& id) {
    auto v = g.writer->queryValue<std::optional<std::string>>("SELECT billed_at FROM trips WHERE id = ?", id);
    return v && *v ? **v : "NULL";
  }
  // Empties the queue, so each call counts just the events since the one before; events of other
  // types are dropped on the way.
  int events() {
    int n = 0;
    while (auto ev = internal->tryPop()) n += ev->Type == "trip.billed";
    return n;
  }

  // The order of these members matters: trips is built from g's writer and from bus, and members
  // are initialized in the order they are declared.
  DB g;
  std::shared_ptr<bus::EventBus> bus;
  TripCommands trips;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver internal;
  movantra::testing::TempDir tmp;
};

TEST(StatementRules, SlugAmountsAndPricing) {
  // Spaces, underscores and hyphens become hyphens, and umlauts and "&" are dropped without
  // joining their neighbours: in "Muster & Co" the "&" vanishes between two hyphens, which gives
  // "muster--co". Hyphens at the ends are cut off, and a name with nothing left becomes "kunde".
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Muster & Co", "muster--co"}, {"Müller AG", "mller-ag"}, {"___", "kunde"}, {"Ärzte", "rzte"},
           {"Müller & Söhne GmbH", "mller--shne-gmbh"}, {"ÄÖÜ", "kunde"}, {" A_b-C ", "a-b-c"}})
    EXPECT_EQ(slugify(in), out) << in;
  // Amounts are in Rappen. -5 shows why the sign needs care: -5 / 100 is 0 in whole numbers, so
  // the minus would be lost if it came from the franc part.
  for (auto [rp, text] : std::vector<std::pair<int64_t, std::string>>{
           {123456, "1'234.56"}, {70, "0.70"}, {-5, "-0.05"}, {0, "0.00"}, {123456789, "1'234'567.89"}})
    EXPECT_EQ(chfAmount(rp), text);
  EXPECT_EQ(groupThousands(999), "999");
  EXPECT_EQ(groupThousands(1234), "1'234");

  // The second case rounds half a Rappen up: 0.5 km at 65 is 32.5, billed as 33. Without a
  // distance the odometer readings give it, 110 − 100 = 10 km, while an end below the start or an
  // absent end gives 0 km and never a negative distance. With one label the route has no dash.
  struct Case {
    StatementTrip t;
    double km;
    int64_t rate, amount;
    std::string route;
  } cases[] = {
      {{.DistanceKm = 12.5, .FromLabel = "Bern", .ToLabel = "Thun"}, 12.5, 70, 875, "Bern \u2013 Thun"},
      {{.DistanceKm = 0.5, .ToLabel = "Thun", .RateRpPerKm = 65}, 0.5, 65, 33, "Thun"},
      {{.StartOdometer = 100, .EndOdometer = 110, .RateRpPerKm = 0}, 10, 70, 700, ""},
      {{.StartOdometer = 100, .EndOdometer = 90}, 0, 70, 0, ""},
      {{.StartOdometer = 100}, 0, 70, 0, ""},
  };
  for (const auto& c : cases) {
    // 70 is the client's default rate. It applies where the trip has no rate and also where the
    // trip's rate is 0.
    auto l = priceTrip(c.t, 70);
    EXPECT_DOUBLE_EQ(l.Km, c.km);
    EXPECT_EQ(l.RateRp, c.rate);
    EXPECT_EQ(l.AmtRp, c.amount);
    EXPECT_EQ(l.Route, c.route);
  }
  EXPECT_EQ(statementRateLabel({.DefaultRateRpPerKm = 70}), "0.70/km");
  EXPECT_EQ(statementRateLabel({.DefaultRateRpPerKm = 125}), "1.25/km");
}

TEST(Statement, ThirtyOneTripsMakeTwoPagesAndAreBilledOnce) {
  Fixture f;
  // Two trips a day: i / 2 + 1 runs from 1 to 16, so the trips T00 to T30 fall on 1 to 16 May and
  // all lie within the period.
  for (int i = 0; i < 31; ++i)
    f.trip(fmt::format("T{:02}", i), fmt::format("2024-05-{:02} 08:00:00.000000+00:00", i / 2 + 1), 10.0 + i);
  auto w = f.issue("client_id=K1&from=2024-05-01&to=2024-05-31");
  ASSERT_EQ(w.status(), 200) << w.body;
  EXPECT_EQ(w.headers.get("Content-Type"), "application/pdf");
  // Made from the slug of the client's name and the last day of the period.
  EXPECT_EQ(w.headers.get("Content-Disposition"),
            "attachment; filename=\"spesenabrechnung-mller--shne-gmbh-2024-05-31.pdf\"");
  EXPECT_EQ(w.headers.get("Content-Length"), std::to_string(w.body.size()));
  // The fallback of -1 makes a failed query differ from any real count.
  EXPECT_EQ(f.g.writer->queryValue<int64_t>("SELECT COUNT(*) FROM trips WHERE billed_at IS NOT NULL").value_or(-1), 31);
  // One event for the whole statement, not one for each of the 31 trips.
  EXPECT_EQ(f.events(), 1);

  auto text = tool("pdftotext -layout", w.body, f.tmp);
  // pdftotext ends each page with a form feed, so the first one divides page 1 from the rest. Were
  // there none, both parts would hold the whole text and the check for "Total" on page 1 would
  // fail.
  auto p1 = text.substr(0, text.find('\f')), p2 = text.substr(text.find('\f') + 1);
  EXPECT_NE(p1.find("Spesenabrechnung"), std::string::npos);
  EXPECT_NE(p1.find("Anna Muster"), std::string::npos);
  EXPECT_NE(p1.find("RECHNUNG AN"), std::string::npos);
  EXPECT_NE(p1.find("01.05.2024 \u2013 31.05.2024"), std::string::npos);
  EXPECT_NE(p1.find("1 / 2"), std::string::npos);
  // The title belongs on the first page alone and the total on the last alone.
  EXPECT_EQ(p1.find("Total"), std::string::npos);
  EXPECT_EQ(p2.find("Spesenabrechnung"), std::string::npos);
  EXPECT_NE(p2.find("2 / 2"), std::string::npos);
  EXPECT_NE(p2.find("Total"), std::string::npos);
  EXPECT_NE(p2.find("Erstellt mit Movantra."), std::string::npos);
  // 31 lines of 10..40 km at 70 Rp: 775 km, CHF 542.50.
  EXPECT_NE(p2.find("775.0 km"), std::string::npos);
  EXPECT_NE(p2.find("CHF 542.50"), std::string::npos);

  auto fonts = tool("pdffonts", w.body, f.tmp, false);
  EXPECT_NE(fonts.find("PlayfairDisplay"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("IBMPlexMono"), std::string::npos) << fonts;
  // pdffonts prints yes or no for embedded, subset and Unicode map, so a no in any of these
  // columns fails here.
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << "every face embedded:\n" << fonts;

  // The same request again: the trips now carry a billed_at, so none is open, and the refusal must
  // not send a second event.
  auto again = f.issue("client_id=K1&from=2024-05-01&to=2024-05-31");
  EXPECT_EQ(again.status(), 422);
  EXPECT_EQ(again.body, "Keine offenen Fahrten in diesem Zeitraum");
  EXPECT_EQ(f.events(), 0);
}

TEST(Statement, PositionsOfTheHeadTableAndTotals) {
  Fixture f;
  // The trip has its own rate of 65, which must win over the client's 70.
  f.trip("A", "2024-06-03 08:00:00.000000+00:00", 0.5, "K1", 1, true, 65, std::string(43, 'x'), "");
  auto w = f.issue("client_id=K1&from=2024-06-03&to=2024-06-03");
  ASSERT_EQ(w.status(), 200) << w.body;
  auto pages = words(tool("pdftotext -bbox", w.body, f.tmp));
  ASSERT_EQ(pages.size(), 1u);
  const auto& ws = pages[0];
  // Half a millimetre of tolerance, as the boxes are converted from points.
  auto near = [](double a, double b) { return std::abs(a - b) <= 0.5; };
  const Word* title = find(ws, "Spesenabrechnung");
  ASSERT_TRUE(title);
  // 20 and 190 are the left and right edges that the title, the issuer, the table head and the
  // amounts are aligned on.
  EXPECT_TRUE(near(title->xMin, 20)) << title->xMin;
  const Word* issuer = find(ws, "Muster");
  ASSERT_TRUE(issuer);
  EXPECT_TRUE(near(issuer->xMax, 190)) << issuer->xMax;
  // Two address lines (the blank ones take no room): the table head at 63.
  const Word* head = find(ws, "DATUM");
  ASSERT_TRUE(head);
  EXPECT_TRUE(near(head->xMin, 20)) << head->xMin;
  const Word* zurich = find(ws, "Zürich");
  ASSERT_TRUE(zurich);
  const Word* street = find(ws, "Bahnhofstrasse");
  ASSERT_TRUE(street);
  // Address lines are 4 mm apart. If the two blank lines took up room, this distance would be 12.
  EXPECT_TRUE(near(zurich->yMin - street->yMin, 4)) << zurich->yMin - street->yMin;
  EXPECT_TRUE(near(head->yMin - street->yMin, 16)) << head->yMin - street->yMin;
  // 65 Rp over 0.5 km: 33 Rp, right-aligned on 190; the route clipped to 41 + "…".
  const Word* amount = find(ws, "0.33");  // the row's, above the total's
  ASSERT_TRUE(amount);
  EXPECT_TRUE(near(amount->xMax, 190)) << amount->xMax;
  const Word* km = find(ws, "0.5");
  ASSERT_TRUE(km);
  // Number columns are right-aligned, so the right edge of the word is checked: 132 for the
  // distance, 162 for the rate and 190 for the amount.
  EXPECT_TRUE(near(km->xMax, 132)) << km->xMax;
  const Word* rate = find(ws, "0.65");
  ASSERT_TRUE(rate);
  EXPECT_TRUE(near(rate->xMax, 162)) << rate->xMax;
  // The route cell wraps what is wider than its box.
  std::string route;
  // Puts the wrapped pieces of the route back together. The bounds keep to the route's column, and
  // the letter x leaves out other words that may stand there.
  for (const auto& x : ws)
    if (x.xMin >= 47.5 && x.xMax <= 106.5 && x.text.find('x') != std::string::npos) route += x.text;
  EXPECT_EQ(route, std::string(41, 'x') + "\u2026");
  EXPECT_TRUE(find(ws, "0.33") && find(ws, "CHF"));
  // One page: no page number.
  EXPECT_FALSE(find(ws, "/"));
}

TEST(Statement, RefusalsSelectionAndTheDayBounds) {
  Fixture f;
  // These four trips mark the bounds of 3 June: its first moment and its last second are in, while
  // the following midnight and the microsecond before the day are out.
  f.trip("IN1", "2024-06-03 23:59:59.000000+00:00", 5);
  f.trip("IN2", "2024-06-03 00:00:00.000000+00:00", 5);
  f.trip("NEXT", "2024-06-04 00:00:00.000000+00:00", 5);
  f.trip("PREV", "2024-06-02 23:59:59.999999+00:00", 5);
  f.trip("RUN", "2024-06-03 10:00:00.000000+00:00", 5, "K1", 1, false);
  f.trip("FREE", "2024-06-03 11:00:00.000000+00:00", 5, "K1", 0);
  f.trip("OTHER", "2024-06-03 12:00:00.000000+00:00", 5, "K2");

  // A client of another profile gets the same answer as one that does not exist. The bad ranges
  // are a reversed one, a date in another format and a year below 1000. A valid period without
  // open trips is 422 and not 400.
  for (auto [body, profile, status, text] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
           {"client_id=K2&from=2024-06-03&to=2024-06-03", "anna", 404, "Client not found"},
           {"client_id=NOPE&from=2024-06-03&to=2024-06-03", "anna", 404, "Client not found"},
           {"client_id=K1&from=2024-06-03&to=2024-06-03", "ben", 404, "Client not found"},
           {"client_id=K1&from=2024-06-04&to=2024-06-03", "anna", 400, "Invalid date range"},
           {"client_id=K1&from=2024-06-03&to=03.06.2024", "anna", 400, "Invalid date range"},
           {"client_id=K1&from=0999-06-03&to=2024-06-03", "anna", 400, "Invalid date range"},
           {"client_id=K1&from=2024-07-01&to=2024-07-31", "anna", 422, "Keine offenen Fahrten in diesem Zeitraum"}}) {
    auto w = f.issue(body, profile);
    EXPECT_EQ(w.status(), status) << body;
    EXPECT_EQ(w.body, text) << body;
  }
  // Has to come before the statement below, which does bill trips: none of the refused requests
  // may have left a mark.
  EXPECT_EQ(f.g.writer->queryValue<int64_t>("SELECT COUNT(*) FROM trips WHERE billed_at IS NOT NULL").value_or(-1), 0);

  auto w = f.issue("client_id=K1&from=2024-06-03&to=2024-06-03");
  ASSERT_EQ(w.status(), 200) << w.body;
  // Left open are the trips outside the day, RUN, which has not ended, FREE, which is not
  // billable, and OTHER, which belongs to another client.
  for (auto [id, isBilled] : std::vector<std::pair<std::string, bool>>{
           {"IN1", true}, {"IN2", true}, {"NEXT", false}, {"PREV", false}, {"RUN", false}, {"FREE", false},
           {"OTHER", false}})
    EXPECT_EQ(f.billed(id) != "NULL", isBilled) << id;
}

TEST(Statement, AFailedDrawingOrAGoneClientLeavesTheTripsOpen) {
  Fixture f;
  f.trip("A", "2024-06-03 08:00:00.000000+00:00", 5);
  // Set up before the request is sent, so the line logged by the server's handler is caught.
  LogCapture logs;
  // The client closes its connection right after sending the request.
  movantra::testing::TestServer server([&](http::Request& req, http::ResponseWriter& w) {
    // The client sends no profile header, so the handler adds it before calling the command.
    req.headers.set("X-Test-Profile", "anna");
    // Let the client's close arrive before the answer is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.trips.IssueStatement(req, w);
  });
  {
    // The end of this block destroys the connection without reading an answer, which is what makes
    // the write of the PDF fail.
    movantra::testing::Conn c(server.port());
    std::string body = "client_id=K1&from=2024-06-03&to=2024-06-03";
    ASSERT_TRUE(c.send("POST", "/api/statement", {{"Content-Type", "application/x-www-form-urlencoded"}}, body));
  }
  // The handler logs the failed write and then opens the trips again: both
  // are waited for.
  for (int i = 0; i < 500 && (logs.count("failed to write statement pdf") == 0 || f.billed("A") != "NULL"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The trip is unbilled both before the handler runs and after it has given up, so the loop above
  // waits for the log line as well. It stops after 500 rounds of 20 ms, ten seconds, and these
  // checks then fail.
  EXPECT_EQ(logs.count("failed to write statement pdf"), 1u);
  EXPECT_EQ(f.billed("A"), "NULL");
  // A statement that did not reach its client must not be announced as billed.
  EXPECT_EQ(f.events(), 0);

  // The same trip is billed by the next statement that reaches its client.
  movantra::testing::Conn c(server.port());
  ASSERT_TRUE(c.send("POST", "/api/statement", {{"Content-Type", "application/x-www-form-urlencoded"}},
                     "client_id=K1&from=2024-06-03&to=2024-06-03"));
  // This time the answer is read, so the write succeeds and the trip stays billed.
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  // A PDF file starts with these characters, so the body is the document and not an error text.
  EXPECT_TRUE(r.body.starts_with("%PDF"));
  EXPECT_NE(f.billed("A"), "NULL");
  EXPECT_EQ(f.events(), 1);
}

}  // namespace
}  // namespace movantra::features::trips
