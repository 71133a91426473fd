// Reading a registration document's answer: the parse of fenced, bare and
// wrapped answers, the validation notices, the dates, the filled names and
// the car request.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_llm.hpp"
#include "features/vehicles/commands.hpp"
#include "features/regscan/registration.hpp"

namespace movantra::features::regscan {
namespace {

using namespace std::chrono;

TEST(RegistrationParse, AnswerTable) {
  // Members that a case leaves out stay empty or 0 and are compared too, so each case also checks
  // that nothing else was filled.
  struct Case {
    const char* name;
    std::string answer;
    std::string error;  // the start of the error; empty: parses
    std::string make, vin;
    int64_t gross = 0;
    double power = 0;
  };
  // Used both inside a "registration" wrapper and on its own, so the two forms are held to the
  // same result.
  const std::string record = R"({"make":"VW","model":"Golf","vin":"WVWZZZ1KZAW000001","gross_weight_kg":1900})";
  // A make or a plate makes a record usable; a model with a seat count does not. Weights may be
  // quoted with an apostrophe, so "2'800" gives 2800, but power_kw must be a plain number. A wrong
  // type shows up differently in the two forms: in a wrapper it ends in "no usable fields", in a
  // bare record the error names the field.
  const Case cases[] = {
      {"fence with language tag", "```json\n{\"registration\":" + record + "}\n```", "", "VW", "WVWZZZ1KZAW000001", 1900},
      {"bare record", "  " + record + "\n", "", "VW", "WVWZZZ1KZAW000001", 1900},
      {"wrapper without fields", R"({"registration":{"model":"Golf","seats":5}})",
       "registration extraction returned no usable fields (raw: "},
      {"apostrophe thousands", R"({"registration":{"license_plate":"ZH 1","gross_weight_kg":"2'800"}})", "", "", "", 2800},
      {"null and fraction", R"({"registration":{"make":"Fiat","gross_weight_kg":null,"kerb_weight_kg":1850.7}})", "",
       "Fiat"},
      {"quoted power", R"({"registration":{"make":"VW","power_kw":"110"}})",
       "registration extraction returned no usable fields"},
      {"plain power", R"({"registration":{"make":"VW","power_kw":110.5}})", "", "VW", "", 0, 110.5},
      {"names in any case, unknown keys", R"({"Registration":{"MAKE":"Opel","Vin":"X1","holder":"Muster"}})", "",
       "Opel", "X1"},
      {"text as number in a bare record", R"({"make":123,"vin":"X1"})",
       "parse registration JSON: json: cannot unmarshal number into field make of type string"},
      {"not JSON", "Sorry, I cannot read this.", "parse registration JSON: invalid JSON at offset"},
      {"empty", "", "parse registration JSON: unexpected end of JSON input"},
      {"array", "[1]", "parse registration JSON: json: cannot unmarshal array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseRegistrationResult(c.answer);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      // Only the start is compared, since the answer itself or a parser detail may follow.
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->Make, c.make);
    EXPECT_EQ(r->VIN, c.vin);
    EXPECT_EQ(r->GrossWeightKg, c.gross);
    EXPECT_EQ(r->PowerKw, c.power);
  }
  // Stands outside the table, which has no column for the kerb weight. The fraction is cut off,
  // not rounded: 1850.7 gives 1850, where rounding would give 1851.
  auto fraction = parseRegistrationResult(R"({"registration":{"make":"Fiat","kerb_weight_kg":1850.7}})");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->KerbWeightKg, 1850);
}

TEST(RegistrationParse, ErrorsQuoteTheAnswerAndRedactionDropsIt) {
  // A plate of one blank does not count as filled, so the record has no usable field. The error
  // then quotes the raw answer, including the number, and that makes it unfit for a log as it
  // stands.
  auto r = parseRegistrationResult(R"({"registration":{"model":"Golf","license_plate":" ","stammnummer":"123.456.789"}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("123.456.789"), std::string::npos);
  // The text is cut where the quoted answer begins, here before " (raw: ". What stands in front,
  // including a prefix added by the caller, is kept.
  EXPECT_EQ(redactedReason("OCR step: " + r.error().message), "OCR step: registration extraction returned no usable fields");
  // Two quoting parts follow each other here. The cut is made at the first, so both the last read
  // and the body go.
  EXPECT_EQ(redactedReason("decode registration extract response (HTTP 200): x; last read: 'ZH 1' (body: {\"vin\"})"),
            "decode registration extract response (HTTP 200): x");
  // Without a quoted part the reason is returned unchanged.
  EXPECT_EQ(redactedReason("call registration extract: timeout"), "call registration extract: timeout");
}

TEST(RegistrationCall, ProviderAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // empty: the record reads
  };
  // Wraps an answer in the provider's envelope. The extra pair of braces makes choices an array
  // with one object in it. dump escapes the quotes and line breaks of the content, so JSON can
  // travel as a text inside JSON.
  auto choice = [](const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
  };
  // The cases fix the order of the checks. A body that is not JSON fails as a decode error
  // whatever the status, here 502. An error object counts even with status 200 and comes before
  // the empty choices. A 500 without a message falls back to its number.
  const Case cases[] = {
      {"fenced JSON", 200, choice("```json\n{\"registration\":{\"make\":\"VW\"}}\n```"), ""},
      {"bare JSON", 200, choice(R"({"make":"VW"})"), ""},
      {"error object", 200, R"({"error":{"message":"quota"},"choices":[]})", "mistral registration extract error: quota"},
      {"500 with a message", 500, R"({"error":{"message":"overloaded"}})",
       "mistral registration extract API error: overloaded"},
      {"500 without one", 500, R"({"detail":"x"})", "mistral registration extract API error: HTTP 500"},
      {"no choices", 200, R"({"choices":[]})", "mistral registration extract returned no choices"},
      {"not JSON", 502, "<html>bad gateway</html>", "decode registration extract response (HTTP 502): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new server, so the first request seen is the one of this case.
    movantra::testing::FakeLLM llm;
    llm.answer("/v1/chat/completions", c.status, c.body);
    auto r = callRegistrationExtract("sk-1", "Fahrzeugausweis");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Make, "VW");
      // at(0) throws when no request has arrived, and the test then fails instead of reading past
      // the end.
      auto sent = nlohmann::json::parse(llm.seen().at(0).body);
      EXPECT_EQ(sent["model"], "mistral-small-latest");
      EXPECT_EQ(sent["max_tokens"], 1500);
      EXPECT_EQ(llm.seen()[0].authorization, "Bearer sk-1");
      // The document's text comes first, then a separator, then the prompt. Comparing the whole
      // content fixes this order.
      EXPECT_EQ(sent["messages"][0]["content"], "Fahrzeugausweis\n\n---\n\n" + registrationPrompt());
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
  }
}

TEST(RegistrationDates, Layouts) {
  struct Case {
    const char* text;
    std::string normal;
  };
  // With hyphens, month and day need two digits; with dots one is enough, so "5.3.2019" reads and
  // "2019-3-5" does not. The calendar is checked: 31 February fails and 29 February 2020 passes. A
  // year needs four digits and no leading zero, and text after the date makes it unreadable.
  const Case cases[] = {
      {"2019-03-05", "2019-03-05"}, {" 05.03.2019 ", "2019-03-05"}, {"5.3.2019", "2019-03-05"},
      {"31.02.2019", ""},           {"2019-3-5", ""},               {"29.02.2020", "2020-02-29"},
      {"0999-01-01", ""},           {"05.03.19", ""},               {"", ""},
      {"05.03.2019 x", ""},         {"13.13.2019", ""},             {"1.12.2019", "2019-12-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalizeRegDate(c.text), c.normal);
    // The year has to agree with the normalized date: 2019 for "5.3.2019", and 0 wherever the date
    // cannot be read.
    EXPECT_EQ(regYear(c.text), c.normal.empty() ? 0 : std::stoi(c.normal.substr(0, 4)));
  }
}

TEST(RegistrationValidation, NoticeTable) {
  // A fixed clock keeps the cases about future dates valid on any day the test runs.
  const auto now = sys_days(year(2026) / June / 15) + hours(10);
  using N = RegistrationNotice;
  struct Case {
    const char* name;
    VehicleRegistration in;
    std::vector<N> notices;
    std::string vin, canton;
  };
  // A VIN is trimmed and raised to capitals but kept even if invalid, so the user can correct it.
  // The one with an inner blank has 17 characters only if the blank counts, and the one with the
  // letter O has the right length but a character that VINs exclude. An unknown canton gives way
  // to the plate's, while a known one stays and only gets a notice. A gross weight of 0 means
  // unknown; otherwise a kerb weight of 1600 would always exceed it.
  const Case cases[] = {
      {"clean", {.VIN = "WVWZZZ1KZAW000001", .LicensePlate = "ZH 12345", .Canton = "zh"}, {}, "WVWZZZ1KZAW000001", "ZH"},
      {"lower-case VIN with blanks",
       {.VIN = " wvw zzz1kzaw00001 "},
       {{"vin", "car_form.scan.notice.vin_invalid", {{"VIN", "WVW ZZZ1KZAW00001"}}}},
       "WVW ZZZ1KZAW00001"},
      {"VIN with the letter O",
       {.VIN = "WVWZZZ1KZAO000001"},
       {{"vin", "car_form.scan.notice.vin_invalid", {{"VIN", "WVWZZZ1KZAO000001"}}}},
       "WVWZZZ1KZAO000001"},
      {"canton from the plate", {.LicensePlate = "be 408829"}, {}, "", "BE"},
      {"unknown canton replaced by the plate's",
       {.LicensePlate = "BE 1", .Canton = "XX"},
       {{"mfk_canton", "car_form.scan.notice.canton_unknown", {{"Canton", "XX"}}}},
       "",
       "BE"},
      {"canton differs from the plate",
       {.LicensePlate = "BE 1", .Canton = "ZH"},
       {{"mfk_canton", "car_form.scan.notice.canton_mismatch", {{"Plate", "BE"}, {"Inspection", "ZH"}}}},
       "",
       "ZH"},
      {"plate without canton letters", {.LicensePlate = "12345", .Canton = " sg "}, {}, "", "SG"},
      {"first registration unparseable",
       {.FirstRegistration = "31.02.2019"},
       {{"first_registration", "car_form.scan.notice.first_reg_unparseable", {}}}},
      {"blank first registration", {.FirstRegistration = "  "},
       {{"first_registration", "car_form.scan.notice.first_reg_unparseable", {}}}},
      {"inspection unparseable", {.MFKLastDate = "2019-3-5"}, {{"mfk_last_date", "car_form.scan.notice.mfk_unparseable", {}}}},
      {"inspection future and before the first registration",
       {.FirstRegistration = "01.01.2031", .MFKLastDate = "2030-01-01"},
       {{"first_registration", "car_form.scan.notice.first_reg_future", {}},
        {"mfk_last_date", "car_form.scan.notice.mfk_future", {}},
        {"mfk_last_date", "car_form.scan.notice.mfk_before_first_reg", {}}}},
      {"gross weight unknown", {.GrossWeightKg = 0, .KerbWeightKg = 1600}, {}},
      {"kerb above gross",
       {.GrossWeightKg = 1500, .KerbWeightKg = 1600},
       {{"kerb_weight_kg", "car_form.scan.notice.weight_inconsistent", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, because the validation changes the record and the cases are const.
    VehicleRegistration r = c.in;
    // A notice left from an earlier run must not survive: the validation replaces the list instead
    // of adding to it.
    r.Warnings = {{"stale", "x", {}}};
    validateRegistration(r, now);
    // Compares the lists in order, so the sequence of notices belongs to the contract: first
    // registration, then the inspection's future date, then its conflict with the registration.
    EXPECT_EQ(r.Warnings, c.notices);
    EXPECT_EQ(r.VIN, c.vin);
    EXPECT_EQ(r.Canton, c.canton);
  }
}

// Every one of the 26 cantons is known, each only in capitals.
TEST(RegistrationValidation, CantonCodes) {
  for (std::string_view code : {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE",
                                "NW", "OW", "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"})
    EXPECT_TRUE(isCantonCode(code)) << code;
  // Neither lower case nor a longer or shorter text is accepted, so callers have to trim and
  // capitalize first.
  for (std::string_view code : {"", "zh", "Zh", "ZHH", "XX", "FL", "A"}) EXPECT_FALSE(isCantonCode(code)) << code;
}

TEST(RegistrationValidation, VeteranNotices) {
  struct Case {
    const char* name;
    std::string first, special;
    std::string key;  // "" for none
  };
  // An entry in the document decides before the age does: the car of 2015 is only 11 years old and
  // still gets the "marked" notice. Otherwise the difference of the years counts, not the day:
  // 2026 less 1996 is 30 and qualifies, 2026 less 1997 is 29 and does not. Capitals with accents
  // are recognised too.
  const Case cases[] = {
      {"marked, young car", "2015-04-01", "Veteranenfahrzeug", "car_form.scan.notice.veteran_marked"},
      {"marked in French capitals", "", " V\xc3\x89T\xc3\x89RAN ", "car_form.scan.notice.veteran_marked"},
      {"code 180", "", "180", "car_form.scan.notice.veteran_marked"},
      {"exactly 30 years", "01.07.1996", "", "car_form.scan.notice.veteran"},
      {"29 years", "1997-01-01", "", ""},
      {"no date", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VehicleRegistration r{.FirstRegistration = c.first, .SpecialUse = c.special};
    // Puts a notice from the validation in place first, to show that it is kept and stays in front
    // of the added one.
    r.Warnings = {{"vin", "car_form.scan.notice.vin_invalid", {{"VIN", "X"}}}};
    // The year is passed in, so the age does not depend on the running clock.
    auto notices = registrationNotices(r, 2026);
    // At most one veteran notice is added. The assertion also protects the index used below.
    ASSERT_EQ(notices.size(), c.key.empty() ? 1u : 2u);
    EXPECT_EQ(notices[0].Key, "car_form.scan.notice.vin_invalid");
    if (!c.key.empty()) {
      // The field name is empty because the notice concerns the whole car and not one input of the
      // form.
      EXPECT_EQ(notices[1], (RegistrationNotice{"", c.key, {}}));
    }
  }
}

TEST(RegistrationMapping, FilledNamesAndCarRequest) {
  VehicleRegistration r{.Make = " Volkswagen ",
                        .Model = "Golf 2.0 TDI",
                        .VIN = "WVWZZZ1KZAW000001",
                        .LicensePlate = "ZH 12345",
                        .Canton = "ZH",
                        .FirstRegistration = "05.03.2019",
                        .MFKLastDate = "2023-04-01",
                        .GrossWeightKg = 1900,
                        .KerbWeightKg = 1400,
                        .PayloadKg = 500,
                        .TrailerLoadKg = 1500,
                        .DisplacementCcm = 1968,
                        .PowerKw = 110.5,
                        .Seats = 5,
                        .Color = "grau",
                        .Stammnummer = "123.456.789",
                        .TypeApproval = "1VC 123",
                        .Fuel = "Diesel",
                        .EmissionCode = "EURO6",
                        .VehicleGenre = "Personenwagen",
                        .BodyType = "Limousine",
                        .SpecialUse = "",
                        .Confidence = 0.9};
  // The names are those of the car form, in a fixed order, and some are derived: model_year comes
  // from the registration date, drivetrain from the fuel and vehicle_group from the genre. The
  // emission code is set but adds no name, which fits the emission class of 0 in the request.
  EXPECT_EQ(scanFilledFields(r),
            (std::vector<std::string>{"make", "model", "vin", "license_plate", "model_year", "first_registration",
                                      "mfk_canton", "mfk_last_date", "gross_weight_kg", "kerb_weight_kg", "payload_kg",
                                      "trailer_load_kg", "displacement_ccm", "power_kw", "seats", "color",
                                      "stammnummer", "type_approval", "drivetrain", "vehicle_group"}));
  // The mapping tidies as it copies: the make loses its blanks, the dotted date becomes
  // 2019-03-05, and the model year is taken from that same date.
  auto c = registrationToCarRequest(r);
  EXPECT_EQ(c.Make, "Volkswagen");
  EXPECT_EQ(c.VIN, std::optional<std::string>("WVWZZZ1KZAW000001"));
  EXPECT_EQ(c.FirstRegistration, "2019-03-05");
  EXPECT_EQ(c.ModelYear, 2019);
  EXPECT_EQ(c.MFKCanton, "ZH");
  EXPECT_EQ(c.MFKLastDate, "2023-04-01");
  EXPECT_EQ(c.TypeApproval, "1VC 123");
  EXPECT_EQ(c.Drivetrain, "diesel");
  EXPECT_EQ(c.PowerKw, 110.5);
  EXPECT_EQ(c.PayloadKg, 500);
  EXPECT_EQ(c.VehicleGroup, "car");
  EXPECT_EQ(c.EmissionClass, 0);

  // A code "X", an empty VIN, an unreadable date and no kind: mapped, not listed.
  VehicleRegistration thin{.Make = "Fiat", .FirstRegistration = "31.02.2019", .TypeApproval = "X"};
  // Only the make is listed. The list is stricter than the request, so the form does not present a
  // doubtful value as one that was read.
  EXPECT_EQ(scanFilledFields(thin), (std::vector<std::string>{"make"}));
  auto t = registrationToCarRequest(thin);
  EXPECT_EQ(t.TypeApproval, "X");
  // An empty VIN becomes no value rather than an empty text.
  EXPECT_FALSE(t.VIN.has_value());
  EXPECT_EQ(t.FirstRegistration, "");
  EXPECT_EQ(t.ModelYear, 0);
  // Falls back to "car" when the document names no kind. vehicleGroupOf gives no value in that
  // case, so the default comes from the mapping, and the group is missing from the list above.
  EXPECT_EQ(t.VehicleGroup, "car");
}

// The genre alone is enough to decide, and an empty body type does not prevent it. With both texts
// empty there is no value, which leaves the choice of a default to the caller.
TEST(RegistrationMapping, VehicleGroups) {
  EXPECT_EQ(vehicleGroupOf("Motorrad", ""), std::optional<std::string>("moto"));
  EXPECT_EQ(vehicleGroupOf("Personenwagen", "Limousine"), std::optional<std::string>("car"));
  EXPECT_EQ(vehicleGroupOf("", ""), std::nullopt);
}

}  // namespace
}  // namespace movantra::features::regscan
