#pragma once
// The expense statement: one trip client's billable, finished and unbilled
// trips of a period, priced per kilometre in whole Rappen, marked billed in
// one transaction and answered as an A4 PDF.
//
//   auto doc = StatementDoc{.Client = c, .From = from, .To = to, .Lines = lines, ...};
//   auto pdf = renderStatementPDF(doc);   // the file's bytes
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/civil.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Conn;
}
namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::trips {

// One priced trip.
struct StatementLine {
  model::Time Date{};  // the trip's start
  std::string Route;
  double Km = 0;
  int64_t RateRp = 0;
  int64_t AmtRp = 0;
};

// The texts of the PDF in one language.
struct StatementLabels {
  std::string Title, BillTo, Period, DateCol, RouteCol, KmCol, RateCol, AmountCol, Total, Footer;
};
StatementLabels statementLabelsFor(const i18n::Localizer& loc);

struct StatementDoc {
  model::TripClient Client;
  std::string IssuerName;  // empty: no issuer line
  model::Time From{}, To{};
  std::vector<StatementLine> Lines;  // oldest start first
  double TotalKm = 0;
  int64_t TotalRp = 0;  // the sum of the rounded line amounts
  std::string Currency;
  StatementLabels Labels;
};

// The trip columns a line is priced from.
struct StatementTrip {
  std::string ID;
  model::Time StartedAt{};
  std::optional<double> DistanceKm;
  std::optional<int64_t> StartOdometer, EndOdometer;
  std::string FromLabel, ToLabel;
  std::optional<int64_t> RateRpPerKm;
};
// Kilometres (the distance, else end minus start reading when the end is not
// below the start, else 0), the trip's rate when above 0 else the client's
// default, the amount rounded to whole Rappen with halves away from zero,
// and the route "from – to" (or the one label there is).
StatementLine priceTrip(const StatementTrip& t, int64_t clientDefaultRp);

// The file-name part of a name: letters folded to ASCII as in download
// names (http::asciiFold: "Brügger" -> "bruegger"), lower case, blanks, "-"
// and "_" as "-", ASCII letters and digits kept, everything else dropped,
// "-" trimmed at both ends; "kunde" when nothing is left.
std::string slugify(std::string_view name);

// The profile's trip clients by name; a failed read gives what was read.
std::vector<model::TripClient> tripClientsFor(db::Conn& db, std::string_view profileID);

// (first day of the current month, today) as YYYY-MM-DD in the server's
// local time zone.
std::pair<std::string, std::string> statementDefaultRange();

// The statement as PDF bytes. Fails when the card fonts cannot be loaded
// (that error unchanged) or the file cannot be finished ("statement pdf: ...").
Result<std::string> renderStatementPDF(const StatementDoc& doc);

// Rappen as "1'234.56", "0.70", "-0.05".
std::string chfAmount(int64_t rp);
// 1234567 as "1'234'567".
std::string groupThousands(uint64_t n);

// The rate of the statement dialog's client list: "0.70/km".
std::string statementRateLabel(const model::TripClient& c);

}  // namespace movantra::features::trips
