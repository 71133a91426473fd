/*
 * Offers the public API's GET routes as read-only MCP tools and serves them over HTTP POST. A
 * request first has its caller key set from the remote address, then passes the path, origin,
 * method, version and body size checks before the MCP server sees it. The tool handler charges the
 * budget, turns its arguments into a path and query, runs the matching route in-process and adds a
 * source block to the JSON answer. The tools of one server share one budget, and they find the
 * caller through the thread's MCPRequestScope, so a message has to be handled on the thread that
 * opened the scope.
 */
#include "features/publicapi/publicmcp.hpp"

#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "features/publicapi/energy.hpp"
#include "features/publicapi/estimate.hpp"
#include "features/publicapi/reference.hpp"
#include "features/publicapi/survivors.hpp"
#include "features/publicapi/taxapi.hpp"
#include "http/ratelimit.hpp"
#include "http/routematcher.hpp"
#include "http/upload.hpp"
#include "mcp/args.hpp"

namespace movantra::features::publicapi {
namespace {

using mcp::json;

// Percent-encodes every byte outside the unreserved set; a blank becomes
// "+" in a query and "%20" in a path segment.
std::string percentEncode(std::string_view s, bool query) {
  // Works byte by byte on unsigned values, so a UTF-8 letter becomes one escape per byte: "é"
  // gives "%C3%A9". A signed char would be negative there and not format as two hex digits. A "/"
  // is escaped too, which keeps a code within one path segment.
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~';
    if (keep) out += char(c);
    else if (c == ' ' && query) out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A missing argument and one of blanks alone both come back as "", so callers need a single
// emptiness test. The string is built in the same expression that holds the value_or temporary,
// before that temporary ends.
std::string trimmedArg(const json& args, const char* key) {
  return std::string(trimSpace(mcp::Args(args).text(key).value_or("")));
}

// Returns 0 for a missing number, which setNum takes as "not given"; an explicit 0 is therefore
// left out of the query as well.
double numArg(const json& args, const char* key) { return mcp::Args(args).number(key).value_or(0); }

// Leaves the key out entirely when the text is empty, so the route sees an absent parameter rather
// than an empty one.
void setText(PublicQuery& q, const std::string& key, const json& args, const char* arg) {
  if (auto v = trimmedArg(args, arg); !v.empty()) q[key] = v;
}

// Unlike the numArg and setNum pair, this tells absent from zero: an integer argument of 0 is sent
// as "0", and only a missing one is left out.
void setInt(PublicQuery& q, const std::string& key, const json& args, const char* arg) {
  if (auto v = mcp::Args(args).integer(arg)) q[key] = std::to_string(*v);
}

// The code a link names: the vehicle's, else the only candidate's.
std::string vehicleCode(const json& answer, bool candidates) {
  // The vehicle wins when it carries a non-empty code; an empty or missing one falls through to
  // the candidates.
  if (auto v = answer.find("vehicle"); v != answer.end() && v->is_object())
    if (auto c = v->value("tg_code", std::string()); !c.empty()) return c;
  // Exactly one candidate is required: with two or more, picking one would present a guess as the
  // answer, so the link stays without a code.
  if (candidates)
    if (auto c = answer.find("candidates"); c != answer.end() && c->is_array() && c->size() == 1)
      return (*c)[0].value("tg_code", std::string());
  return {};
}

// One route call of a tool: its path and query.
struct ToolRequest {
  // Already percent-encoded where it holds an argument; callPublic routes on it in this form and
  // decodes it separately.
  std::string path;
  // Holds raw values; encodePublicQuery escapes them later, so encoding them here would escape
  // them twice.
  PublicQuery query;
};

// The definition of one tool, copied whole into its handler. The char pointers refer to string
// literals, so those copies stay valid after the vector from publicTools is gone.
struct PublicTool {
  const char* name;
  const char* title;
  // Budget tokens charged per call, before the route runs. With the default 600 per caller and
  // minute, a full bucket covers 12 calls at cost 50, 60 at cost 10 or 600 at cost 1.
  double cost;
  // Joined to the base address as it stands, with the query directly behind it, so it needs its
  // own leading slash.
  const char* explorePath;
  // How the link's code is found: none, the vehicle, or the vehicle and the only candidate.
  enum { NoCode, Vehicle, VehicleOrCandidate } code;
  std::string description;
  json input;
  json output;
  // Only maps arguments to a path and query. It does not check them for sense; that is left to the
  // route, whose answer goes back to the client.
  std::function<ToolRequest(const json& args)> request;
};

// Starts with a blank because it is appended directly to a description that ends in a full stop.
constexpr std::string_view kSourceLine = " Source: Swiss Federal Roads Office (ASTRA) type-approval register via opendata.swiss.";

// Both members are optional in the schema: the attribution is written only when the answer's
// provenance has a note, while the handler sets explore_url on every answer it returns.
json sourceSchema() {
  return mcp::object({mcp::optionalField("attribution", mcp::string(), "Credit line this data must be shown with."),
                      mcp::optionalField("explore_url", mcp::string(), "Public page showing this answer in full.")},
                     false);
}

// The output record's members as the route writes them; further members
// pass (the records grow without breaking their clients).
json outputSchema(std::vector<mcp::Field> fields) {
  // The tool's own fields end up between api_version and the common tail. The shared members are
  // optional, so an answer that found nothing and carries only a message still fits the schema.
  fields.insert(fields.begin(), mcp::optionalField("api_version", mcp::integer()));
  fields.push_back(mcp::optionalField("message", mcp::string(), "Reason code when nothing or only part was found."));
  fields.push_back(mcp::optionalField("provenance", mcp::object({}, false)));
  fields.push_back(mcp::optionalField("source", sourceSchema()));
  return mcp::object(fields, false);
}

// Declares the member as an object without listing what is in it, so new members in the route's
// records need no change here.
mcp::Field optObject(const char* key) { return mcp::optionalField(key, mcp::object({}, false)); }
// The list may also be null, so an answer that writes null in place of an empty list still fits
// the schema.
mcp::Field optArray(const char* key) { return mcp::optionalField(key, mcp::nullableArrayOf(mcp::object({}, false))); }

// Builds the table anew on each call. To add a tool, push an entry whose path matches one of the
// patterns in publicToolRouter; without a route there the tool has nothing to call. The first two
// entries must stay first, as the end of this function addresses them by index.
std::vector<PublicTool> publicTools() {
  using mcp::field;
  using mcp::optionalField;
  std::vector<PublicTool> t;
  // The code travels as a path segment, so it is encoded with query set to false: "1AA/101"
  // becomes "/tg/1AA%2F101" and still matches "/tg/{code}".
  t.push_back({"tg_lookup", "Typenschein lookup", 1, "/de/typenschein/", PublicTool::VehicleOrCandidate,
               "Looks up a Swiss type approval (Typengenehmigung) by its code and returns the full factory data of "
               "the type: engine, drivetrain, masses, dimensions, emissions and the energy label.",
               mcp::object({field("code", mcp::string(),
                                  "Swiss Typengenehmigung (type-approval) code, e.g. 1AA101. Case-insensitive.")}),
               outputSchema({optionalField("found", mcp::boolean()), optObject("query"), optObject("vehicle"),
                             optArray("candidates"), optObject("pdf")}),
               [](const json& a) { return ToolRequest{"/tg/" + percentEncode(trimmedArg(a, "code"), false), {}}; }});
  // The answer can list candidates without a vehicle, hence VehicleOrCandidate: a single match
  // gives a link to that type, several give the plain page.
  t.push_back({"vin_decode", "VIN decode", 1, "/de/typenschein/", PublicTool::VehicleOrCandidate,
               "Decodes a VIN against the Swiss type-approval register. Matching is fuzzy by design: it returns "
               "the manufacturer stem (WMI) plus zero or more candidate type approvals, never a single guess.",
               mcp::object({field("vin", mcp::string(),
                                  "17-character vehicle identification number. Matching is fuzzy and returns the "
                                  "manufacturer stem (WMI) plus any candidate Swiss type approvals.")}),
               outputSchema({optionalField("found", mcp::boolean()), optObject("query"), optObject("vehicle"),
                             optArray("candidates"), optionalField("wmi", mcp::string())}),
               [](const json& a) { return ToolRequest{"/vin/" + percentEncode(trimmedArg(a, "vin"), false), {}}; }});
  // Costs ten times a single lookup. Query and make are sent together when both are given; with
  // neither, the request is the bare "/catalog".
  t.push_back({"catalog_search", "Model catalogue", 10, "/de/autos/", PublicTool::NoCode,
               "Searches the catalogue of makes and models present in the Swiss type-approval register, by free "
               "text over make and model together ('golf', 'defender 90') or by an exact make. Use it to find "
               "the type-approval codes (sample_tg) the other tools take.",
               mcp::object({optionalField("query", mcp::string(),
                                          "Free-text, case-insensitive substring search over make and model "
                                          "together, e.g. golf or defender 90."),
                            optionalField("make", mcp::string(),
                                          "Exact manufacturer filter, e.g. Volvo. Combines with query.")}),
               outputSchema({optionalField("count", mcp::integer()), optArray("entries")}), [](const json& a) {
                 ToolRequest r{"/catalog", {}};
                 setText(r.query, "q", a, "query");
                 setText(r.query, "make", a, "make");
                 return r;
               }});
  // No argument is required by the schema, since either a code or raw figures will do; the route
  // decides whether what it got is enough.
  t.push_back({"energy_label", "Energieetikette and its drift", 1, "/de/energieetikette/", PublicTool::Vehicle,
               "Returns a car's Swiss energy-efficiency category twice: on the scale in force in its registration "
               "year and on today's recomputed scale, plus the drift between them (grades_lost). The field "
               "class_current_source says whether the current class is the roads office's own letter (astra) or "
               "a computed one; the office's letter was published for the last time on 2026-07-31.",
               mcp::object({optionalField("tg", mcp::string(),
                                          "Type-approval code. Fastest path; omit only if you are supplying raw "
                                          "figures instead."),
                            optionalField("fuel", mcp::string(),
                                          "Fuel when no code is given, as the label names it: petrol, diesel, "
                                          "electric, hydrogen, cng, lpg or e85."),
                            optionalField("cons", mcp::number(),
                                          "Combined consumption when no code is given, in l/100km (kWh/100km for "
                                          "an electric car)."),
                            optionalField("year", mcp::integer(),
                                          "First-registration year; selects the label scale in force at the "
                                          "time.")}),
               outputSchema({optionalField("found", mcp::boolean()), optObject("query"), optObject("vehicle"),
                             optObject("energy"), optionalField("covered_from", mcp::integer()),
                             optionalField("covered_to", mcp::integer()), optionalField("source_note", mcp::string())}),
               [](const json& a) {
                 ToolRequest r{"/energylabel", {}};
                 setText(r.query, "tg", a, "tg");
                 setText(r.query, "fuel", a, "fuel");
                 // Goes through setNum, so a consumption of 0 counts as not given, while the year
                 // on the next line keeps a 0.
                 setNum(r.query, "cons", numArg(a, "cons"));
                 setInt(r.query, "year", a, "year");
                 return r;
               }});
  // The link takes its code from the vehicle alone, as this answer's schema has no candidates.
  t.push_back(
      {"canton_tax", "Motorfahrzeugsteuer by canton", 1, "/de/motorfahrzeugsteuer/", PublicTool::Vehicle,
       "Computes the annual Swiss motor-vehicle tax for a car in one canton or across all 26. Each canton "
       "taxes on its own basis (weight, displacement, power or emissions), so the spread between them is "
       "large and is the point of the comparison.",
       mcp::object(
           {optionalField("tg", mcp::string(), "Type-approval code, from which weight, power and emissions are read."),
            optionalField("canton", mcp::string(),
                          "Two-letter canton of registration, e.g. ZH. Omit it and set all=true "
                          "to compare all 26."),
            optionalField("all", mcp::boolean(), "Return all 26 cantons instead of one, for a comparison."),
            optionalField("year", mcp::integer(), "Tax year. Defaults to the current one.")}),
       outputSchema({optionalField("found", mcp::boolean()), optObject("query"), optObject("vehicle"),
                     optionalField("year", mcp::integer()), optObject("inputs"), optObject("tax"), optArray("cantons"),
                     optionalField("disclaimer", mcp::string()), optionalField("source_note", mcp::string())}),
       [](const json& a) {
         ToolRequest r{"/cantontax", {}};
         setText(r.query, "tg", a, "tg");
         setText(r.query, "canton", a, "canton");
         // Sent only when true. An explicit false is left out like a missing flag, so the route
         // never sees "all=0" from here.
         if (mcp::Args(a).flag("all").value_or(false)) r.query["all"] = "1";
         setInt(r.query, "year", a, "year");
         return r;
       }});
  // The most expensive tool in the table: the default global budget of 12000 a minute covers 240
  // such calls from a full bucket, whoever makes them.
  t.push_back({"survivors", "Fifteen-year survival curve", 50, "/de/rekorde/ueberlebende/", PublicTool::NoCode,
               "How many cars of a model-year cohort were still registered in Switzerland at each stock census "
               "since 2011, cohort-controlled and with its exclusions attached. The seasonal saw-tooth in the "
               "series is real: it shows which cars are garaged for the winter.",
               mcp::object({optionalField("from", mcp::integer(), "First model year of the cohort, e.g. 1990."),
                            optionalField("to", mcp::integer(), "Last model year of the cohort, e.g. 1999."),
                            optionalField("limit", mcp::integer(), "Maximum number of rows to return.")}),
               outputSchema({optionalField("found", mcp::boolean()), optionalField("source_note", mcp::string())}),
               [](const json& a) {
                 ToolRequest r{"/survivors", {}};
                 setInt(r.query, "from", a, "from");
                 setInt(r.query, "to", a, "to");
                 setInt(r.query, "limit", a, "limit");
                 return r;
               }});
  // Has no link code: the answer ranks many types, so the link leads to the general page.
  t.push_back({"realworld_consumption", "Real-world consumption", 10, "/de/rekorde/realverbrauch/", PublicTool::NoCode,
               "What cars of a type actually consume, from the EU's on-board fuel-consumption counters (OBFCM) "
               "covering 7.7 million vehicles, ranked against their own drivetrain's norm rather than against "
               "WLTP. Medians of per-vehicle ratios, never means. The dataset is CC BY 4.0 and carries its own "
               "attribution, not the roads office's.",
               mcp::object({optionalField("min_n", mcp::integer(),
                                          "Minimum sample size a type needs before it is reported. Higher is "
                                          "stricter."),
                            optionalField("limit", mcp::integer(), "Maximum number of rows to return.")}),
               outputSchema({optionalField("source_note", mcp::string()), optionalField("licence", mcp::string())}),
               [](const json& a) {
                 ToolRequest r{"/realworld", {}};
                 setInt(r.query, "min_n", a, "min_n");
                 setInt(r.query, "limit", a, "limit");
                 return r;
               }});
  // Takes a code or a make with a model; the schema cannot express that choice, so every field is
  // optional and the route judges the combination.
  t.push_back(
      {"cost_estimate", "Total cost of ownership estimate", 1, "/de/typenschein/", PublicTool::Vehicle,
       "Estimates a car's value and running cost in CHF per kilometre, from a type-approval code or a make "
       "and model. Every assumption (annual mileage, holding period, fuel and electricity prices) is an "
       "optional argument, and the response states which ones were used.",
       mcp::object(
           {optionalField("tg", mcp::string(), "Type-approval code. Either this, or make and model together."),
            optionalField("make", mcp::string(), "Manufacturer, when no code is available."),
            optionalField("model", mcp::string(), "Model name, when no code is available."),
            optionalField("year", mcp::integer(), "First-registration year."),
            optionalField("neupreis", mcp::number(), "List price when new, in CHF. Drives the depreciation curve."),
            optionalField("zustand", mcp::string(), "Condition grade of the car."),
            optionalField("km_year", mcp::integer(), "Assumed annual mileage in kilometres."),
            optionalField("holding_years", mcp::integer(), "Assumed years of ownership."),
            optionalField("fuel_price", mcp::number(), "Fuel price in CHF per litre."),
            optionalField("elec_price", mcp::number(), "Electricity price in CHF per kWh."),
            optionalField("elec_cons", mcp::number(), "Electric consumption in kWh per 100km."),
            optionalField("valuation", mcp::string(), "Your own valuation of the car today, in CHF.")}),
       outputSchema({optionalField("found", mcp::boolean()), optObject("query"), optObject("vehicle"),
                     optObject("inputs"), optObject("estimate"), optObject("cost_curve"),
                     optionalField("source_note", mcp::string())}),
       [](const json& a) {
         ToolRequest r{"/estimate", {}};
         // These three loops rely on the argument names being the same as the route's query keys.
         // They are split by type because each setter has its own rule for what counts as missing:
         // blank text, a zero or non-finite number, or an absent integer.
         for (const char* k : {"tg", "make", "model", "zustand", "valuation"}) setText(r.query, k, a, k);
         for (const char* k : {"neupreis", "fuel_price", "elec_price", "elec_cons"}) setNum(r.query, k, numArg(a, k));
         for (const char* k : {"year", "km_year", "holding_years"}) setInt(r.query, k, a, k);
         return r;
       }});
  // Index 0 is tg_lookup and index 1 is vin_decode. Inserting a tool before them would move the
  // source line to the wrong description.
  t[0].description += kSourceLine;
  t[1].description += kSourceLine;
  return t;
}

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, which percentDecode
// uses as its validity test.
int hexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes once and for paths only: "+" stays "+", and "%2541" becomes "%41", not "A". A broken
// escape is kept as written, so "100%" and "%zz" pass through unchanged.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string before they are read. For "%41" the test is 0 + 2 <
    // 3, which holds; for "%4" it is 2 < 2, and the "%" is copied literally.
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      // Skips the two digits; the loop's own increment steps past the "%".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The tools route on the escaped path, so an escaped "/" inside a code stays
// in its segment; the route reads the parameter decoded.
http::Handler decodedParams(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    // Changes the parameters in the request itself before the route's handler runs, so that
    // handler must not decode them again.
    for (auto& [name, value] : req.pathParams) value = percentDecode(value);
    next(req, w);
  };
}

// Whether the Origin names the site the request was sent to.
bool sameOrigin(std::string_view origin, std::string_view host) {
  // An Origin without "://", such as the literal "null" browsers send for opaque origins, names no
  // site and does not match.
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = origin.substr(scheme + 3);
  if (auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
  return !authority.empty() && http::equalsIgnoreCase(authority, host);
}

}  // namespace

// Joins the pairs in the container's order, with "&" only between them. Keys and values are both
// escaped: q set to "defender 90" gives "q=defender+90", and an empty query gives "".
std::string encodePublicQuery(const PublicQuery& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += percentEncode(k, true) + "=" + percentEncode(v, true);
  }
  return out;
}

void setNum(PublicQuery& query, const std::string& key, double value) {
  if (value == 0 || !std::isfinite(value)) return;
  // Large enough for any finite double in fixed notation: the largest have 309 digits before the
  // point, and the smallest need somewhat over 320 characters behind "0.".
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return;
  // to_chars writes no terminating zero, so the string is built from the range up to end.
  query[key] = std::string(buf, end);
}

// Builds the public page's address. The ref parameter is present in every link; tg joins it only
// when a code remains after trimming, so an empty code still gives a usable link to the general
// page.
std::string explore(std::string_view base, std::string_view path, std::string_view code) {
  PublicQuery q{{"ref", "mcp"}};
  if (std::string c = publicUpper(trimSpace(code)); !c.empty()) q["tg"] = c;
  return std::string(base) + std::string(path) + "?" + encodePublicQuery(q);
}

http::Handler publicToolRouter() {
  // Built on the first call and shared from then on; the language makes this initialisation run
  // once even when threads race. Callers get a copy of the handler.
  static http::Handler handler = [] {
    ledger::Registry set({});
    AddPublicAPIHandlers(set);
    auto r = std::make_shared<http::Router>();
    // Only these eight patterns are reachable through the tools, however many routes the registry
    // holds. The text must equal the registered path exactly, parameter name included; a pattern
    // without a matching GET route is skipped silently, so renaming a route means changing it here
    // too.
    for (std::string_view pattern : {"/tg/{code}", "/vin/{vin}", "/catalog", "/energylabel", "/cantontax", "/survivors",
                                     "/realworld", "/estimate"})
      for (const auto& route : set.routes())
        if (route.method == "GET" && route.path == pattern) r->get(pattern, decodedParams(route.handler));
    return r->handler();
  }();
  return handler;
}

// Runs a route as a plain function call on the current thread, with a synthetic request and a
// captured response; no network is involved.
Result<json> callPublic(const http::Handler& routes, std::string_view path, const PublicQuery& query) {
  http::Request req;
  req.method = "GET";
  req.path = std::string(path);
  req.rawQuery = encodePublicQuery(query);
  // Assembled while req.path is still escaped, so the target has the form of a request line. The
  // decoding further down has to come after this and after routePath is set.
  req.target = req.path + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
  // The router matches the path as the tool escaped it, so an escaped "/"
  // in a code does not reach another route; the request's own path is the
  // decoded one, as a request from outside would carry it.
  req.routePath = req.path;
  req.path = percentDecode(req.path);
  CaptureWriter w;
  routes(req, w);
  // Only 5xx counts as a failure. A 4xx with a JSON object goes on as a normal answer, so the
  // client can read the route's own reason code, for instance when nothing was found.
  if (w.code >= 500) return fail("public API {}: upstream status {}", path, w.code);
  // With exceptions turned off, bad JSON yields a discarded value. Arrays and scalars are refused
  // as well, because the tool handler adds a "source" member and needs an object.
  auto answer = json::parse(w.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    return fail("public API {}: decode: {}", path, answer.is_discarded() ? "not JSON" : "not an object");
  return answer;
}

std::shared_ptr<mcp::Server> newPublicMCPServer(const PublicMCPOptions& opts) {
  auto server = std::make_shared<mcp::Server>(
      mcp::Implementation{.name = "movantra-public",
                          .title = "Movantra \xe2\x80\x94 Swiss vehicle reference data",
                          .version = opts.version});
  // Routes given in the options replace the shared router for the whole server.
  http::Handler routes = opts.routes ? opts.routes : publicToolRouter();
  std::shared_ptr<McpBudget> own;
  // A budget passed in is borrowed: it must outlive the server and every handler made from it. It
  // also keeps the refusal counter it was built with; opts.counters.shed is used only for the
  // budget created below.
  McpBudget* budget = opts.budget;
  if (!budget) {
    own = std::make_shared<McpBudget>(
        kMCPCallerPerMin, kMCPGlobalPerMin, [] { return std::chrono::system_clock::now(); }, opts.counters.shed);
    // The raw pointer serves both cases. For a budget made here, the handlers also capture own,
    // which keeps it alive as long as any tool exists; for a borrowed one, own is null.
    budget = own.get();
  }
  std::string base = opts.exploreBase;
  for (auto& t : publicTools()) {
    mcp::Tool tool{.name = t.name,
                   .title = t.title,
                   .description = t.description,
                   .annotations = {.title = t.title, .readOnlyHint = true},
                   .inputSchema = t.input,
                   .outputSchema = t.output};
    // Everything is captured by value, since t and the locals are gone by the time a call arrives.
    // The budget is the exception: each copy points to the same one, so the tools draw on common
    // buckets.
    tool.handler = [t, routes, budget, own, base](const mcp::Call&, const json& args) {
      // Under the caller key of the HTTP request that carries the call.
      const http::Request* req = MCPRequestScope::current();
      // Charged before the route runs, so a call that fails afterwards has still used its tokens.
      // Outside an HTTP request, or without a caller header, the key is empty and only the global
      // bucket is charged.
      std::string refused = chargeMCP(*budget, req ? req->headers.get(kMCPCallerHeader) : std::string(), t.name,
                                      t.cost);
      if (!refused.empty()) return mcp::ToolResult::error(refused);
      auto call = t.request(args);
      auto answer = callPublic(routes, call.path, call.query);
      // A failed route becomes a tool error inside a normal MCP result, so the client's model can
      // read the text.
      if (!answer) return mcp::ToolResult::error(answer.error().message);
      // Built fresh and then assigned over any "source" the route wrote itself. The attribution
      // comes from the answer's own provenance, so data sets with different credit lines keep
      // theirs.
      json source = json::object();
      if (auto p = answer->find("provenance"); p != answer->end() && p->is_object())
        if (auto note = p->value("note", std::string()); !note.empty()) source["attribution"] = note;
      std::string code = t.code == PublicTool::NoCode ? ""
                                                      : vehicleCode(*answer, t.code == PublicTool::VehicleOrCandidate);
      source["explore_url"] = explore(base, t.explorePath, code);
      (*answer)["source"] = std::move(source);
      return mcp::ToolResult::structured(std::move(*answer));
    };
    server->addTool(std::move(tool));
  }
  return server;
}

namespace {

// A JSON-RPC error that answers the request as a whole, with its HTTP status.
void rpcRefusal(http::ResponseWriter& w, int status, int code, std::string message) {
  // The id is null because the refusal comes before any message was parsed, and JSON-RPC asks for
  // null when the request's id is unknown.
  json body = {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", code}, {"message", std::move(message)}}}};
  w.header().set("Content-Type", "application/json");
  w.header().set("Cache-Control", "no-store");
  // The headers have to be set before this call, which sends the status, and the body comes after
  // it.
  w.writeHeader(status);
  (void)w.write(body.dump());
}

// Whether a reply is the error of a message that could not be read or was
// no request (parse error, invalid request).
bool unreadableMessage(const std::string& reply) {
  // A reply that is not a single object, such as a batch array, counts as readable and keeps
  // status 200.
  auto r = json::parse(reply, nullptr, false);
  if (!r.is_object()) return false;
  auto e = r.find("error");
  if (e == r.end() || !e->is_object()) return false;
  auto code = e->value("code", 0);
  // Other errors, such as an unknown method, belong to a well-formed request and travel with
  // status 200.
  return code == mcp::kParseError || code == mcp::kInvalidRequest;
}

}  // namespace

http::Handler mcpHTTPHandler(std::shared_ptr<mcp::Server> server, std::shared_ptr<metrics::CounterVec> requests) {
  return [server = std::move(server), requests = std::move(requests)](http::Request& req, http::ResponseWriter& w) {
    // The endpoint is "/mcp" itself, nothing below it.
    if (!req.routePath.empty() && req.routePath != "/" && req.routePath != req.path)
      return http::plainText(w, 404, "404 page not found\n");
    // Clients other than browsers usually send no Origin, so an absent header passes; a page on
    // another site is stopped here, before the body is read or a token charged.
    if (std::string origin = req.headers.get("Origin"); !origin.empty() && !sameOrigin(origin, req.host))
      return http::plainText(w, 403, "Forbidden: foreign origin\n");
    // This endpoint offers no GET stream, so GET gets a 405 as well, with the Allow header naming
    // POST.
    if (req.method != "POST") {
      w.header().set("Allow", "POST");
      return http::plainText(w, 405, "Method Not Allowed\n");
    }
    // The header is optional: an initialize request comes before a version is agreed and may lack
    // it. Only a version that is present and unsupported is refused.
    if (std::string version = req.headers.get("MCP-Protocol-Version");
        !version.empty() && !mcp::SupportedProtocolVersion(version))
      return rpcRefusal(w, 400, mcp::kInvalidRequest,
                        fmt::format("unsupported MCP-Protocol-Version {}", json(version).dump()));
    // A body over the cap is refused before it is read, when its length is
    // declared, else once the cap is passed.
    auto body = http::readBody(req, kMaxMCPBody);
    if (!body) {
      // Too large and unreadable are told apart so that the client learns the limit it has to keep
      // to.
      if (body.error().is(http::kBodyTooLarge))
        return rpcRefusal(w, 413, mcp::kInvalidRequest,
                          fmt::format("request body over {} bytes; send one message of at most that", kMaxMCPBody));
      return rpcRefusal(w, 400, mcp::kParseError, "the request body could not be read");
    }
    std::optional<std::string> reply;
    {
      // Makes this request reachable through MCPRequestScope::current() while the server handles
      // the message. The inner block ends the scope right after, so the pointer does not outlast
      // the handling.
      MCPRequestScope scope(req);
      reply = server->handle(*body);
    }
    // Reached only by messages the server handled; requests refused above do not appear in the
    // counter. A null counter turns the counting off.
    if (requests) countMCPRequest(*requests, "public", *body, reply, req.headers.get("User-Agent"));
    // No reply means the message needed none, as with a notification: 202 with an empty body.
    if (!reply) {
      w.writeHeader(202);
      return;
    }
    w.header().set("Content-Type", "application/json");
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(unreadableMessage(*reply) ? 400 : 200);
    (void)w.write(*reply);
  };
}

http::Handler withMCPCaller(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    // Removed first and unconditionally: if no address key can be found, a value sent by the
    // client must not remain and choose its own bucket.
    req.headers.remove(kMCPCallerHeader);
    if (auto key = http::KeyByRemoteIP(req); key && !key->empty()) req.headers.set(kMCPCallerHeader, *key);
    next(req, w);
  };
}

// The caller wrapper must be the outer layer, because the tool handlers read the header it sets.
// Both counters are optional, and the options are needed only during this call, apart from a
// borrowed budget.
http::Handler PublicMCPHandler(const PublicMCPOptions& opts) {
  return withMCPCaller(mcpHTTPHandler(newPublicMCPServer(opts), opts.counters.requests));
}

}  // namespace movantra::features::publicapi
