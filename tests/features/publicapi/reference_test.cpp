// The reference-data routes and the data sheet on small tgdata.db files:
// what each answers for the cases a caller meets, and the JSON form of
// the answers (field order, null lists, headers also on 404).
#include "features/publicapi/reference.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "fixture.hpp"
#include "refs_fixture.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::features::publicapi {
namespace {

using tgdata::testing::Row;
using tgdata::testing::TGFile;

// Checks the reference-data routes and the data sheet by asking them through get() and comparing
// status, headers and JSON. A test adds rows of its own to tg_ first, then calls publish(), which
// adds the common rows, opens the file and publishes the database that the routes read. mirror()
// does the same for the original documents and may be called again to change what is there. Tests
// that skip publish() check the answers without data.
class PublicReference : public testing::PublicAPI {
 protected:
  // 1AB234 (with a trailing-letter variant asked for), an old type with a
  // document, a BMW, and 30 Golf codes.
  void publish() {
    // The UPDATE must follow the rows it changes. It puts 1OLD01 into an epoch that has original
    // documents, while 1AB234 keeps the default "ab1995", which has none. The vin value is nine
    // characters long, the part that the VIN route is tested on.
    tg_.add({.code = "1AB234", .make = "VW", .model = "POLO", .vin = "WVWZZZ6RZ"})
        .add({.code = "1OLD01", .make = "FIAT", .model = "500", .year = 1972})
        .add({.code = "2BM001", .make = "BMW", .model = "320I", .kw = 135})
        .sql("UPDATE tg_specs SET source_epoch = 'bis1985' WHERE tg_code = '1OLD01';\n"
             "INSERT INTO tg_eu VALUES ('e1*2007/46*0001', '1AB234');\n");
    // Code, power, first year and stock all rise with i, so 3GO029 is at once the newest (2019)
    // and the most registered (129). Its 79 kW stay below the 135 of the BMW, which leads the
    // power board.
    for (int i = 0; i < 30; ++i)
      tg_.add({.code = fmt::format("3GO{:03}", i), .model = "GOLF", .kw = 50.0 + i, .year = 1990 + i,
               .bestand = 100 + i});
    db_ = tg_.open();
    tgdata::Publish(db_);
  }
  void mirror(const std::map<std::string, std::string>& files) {
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete when the directory is opened below. Files of an earlier call stay in the directory.
    for (const auto& [name, body] : files) std::ofstream(dir_.file(name)) << body;
    refdata::SetTGPDFMirror(*tgpdf::OpenDir(dir_.path()));
  }
  TGFile tg_;
  tgdata::DB db_;
  movantra::testing::TempDir dir_;
};

TEST_F(PublicReference, TypeApprovalLookUpFoundAndNotFound) {
  publish();
  // Three spellings of one code: lower case, a trailing variant letter, and separators in between.
  for (std::string path : {"/tg/1ab234", "/tg/1AB234B", "/tg/1-ab.234"}) {
    auto w = get(path);
    ASSERT_EQ(w.code, 200) << path;
    auto j = json(w);
    EXPECT_EQ(j["found"], true);
    EXPECT_EQ(j["vehicle"]["tg_code"], "1AB234") << path;
    EXPECT_EQ(j["pdf"], nlohmann::json({{"available", false}})) << "epoch ab1995";
    EXPECT_EQ(j["provenance"]["schema_version"], 3);
    EXPECT_EQ(j["provenance"]["generated_at"], "2026-03-01T11:00:00Z");
    EXPECT_EQ(j["provenance"]["note"], "Quelle: ASTRA / opendata.swiss");
    EXPECT_EQ(w.headers.get("Cache-Control"), "public, max-age=3600");
  }
  // The order of the fields is read from ordered JSON, since plain nlohmann::json sorts its keys
  // and would hide a change.
  auto first = ordered(get("/tg/1ab234"));
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_version", "found", "query", "vehicle", "pdf", "provenance"}));
  // The query is echoed as it was typed, not in the cleaned form used for the search.
  EXPECT_EQ(first["query"], nlohmann::ordered_json({{"kind", "tg"}, {"value", "1ab234"}}));

  auto missing = get("/tg/9ZZ999");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(missing.headers.get("Cache-Control"), "public, max-age=3600");
  // Comparing the whole body also shows that "vehicle" and "pdf" are left out, not sent as null.
  EXPECT_EQ(json(missing), nlohmann::json::parse(R"({"api_version":1,"found":false,
    "query":{"kind":"tg","value":"9ZZ999"},"provenance":{"schema_version":3,
    "generated_at":"2026-03-01T11:00:00Z","source":"fixture","note":"Quelle: ASTRA / opendata.swiss"}})"));
}

TEST_F(PublicReference, WithoutAnyDatabaseNothingIsFoundAndNothingFails) {
  auto tg = get("/tg/1AB234");
  EXPECT_EQ(tg.code, 404);
  // With no database the schema version is 0, and the date and source are left out.
  EXPECT_EQ(json(tg)["provenance"], nlohmann::json({{"schema_version", 0}, {"note", "Quelle: ASTRA / opendata.swiss"}}));
  EXPECT_EQ(get("/model?make=VW&model=GOLF").code, 404);
  // The empty forms differ by route: the catalogue sends an empty list, the boards and the models
  // send null. A client sees that difference, so it has to stay.
  EXPECT_EQ(json(get("/catalog"))["entries"], nlohmann::json::array());
  EXPECT_TRUE(json(get("/top?by=power"))["entries"].is_null());
  EXPECT_TRUE(json(get("/models"))["models"].is_null());
  EXPECT_EQ(get("/tg/1AB234/pdf").body, "no original TG document");
}

TEST_F(PublicReference, TheDocumentRoute) {
  publish();
  // The route has three ways to say no, met here in turn: the type is unknown or from an epoch
  // without documents, no mirror is set, or the mirror lacks the file. The first one wins even
  // when no mirror is set.
  EXPECT_EQ(get("/tg/1AB234/pdf").body, "no original TG document") << "epoch ab1995";
  EXPECT_EQ(get("/tg/NOPE1/pdf").body, "no original TG document");
  EXPECT_EQ(get("/tg/1OLD01/pdf").body, "TG-PDF mirror not configured");
  // While the document cannot be served, the look-up must not offer a link to it.
  EXPECT_EQ(json(get("/tg/1OLD01"))["pdf"], nlohmann::json({{"available", false}}));

  mirror({{"2BM001.pdf", "x"}});
  EXPECT_EQ(get("/tg/1OLD01/pdf").body, "original TG document not found");

  // The German file has the bare code as its name, the French one the suffix "_fr".
  mirror({{"1OLD01.pdf", "%PDF-de"}, {"1OLD01_fr.pdf", "%PDF-fr"}});
  EXPECT_EQ(json(get("/tg/1OLD01"))["pdf"], nlohmann::json({{"available", true}, {"url", "/public/tg/1OLD01/pdf"}}));
  // Asked in lower case; the file name in the header below is in upper case.
  auto de = get("/tg/1old01/pdf");
  EXPECT_EQ(de.code, 200);
  EXPECT_EQ(de.body, "%PDF-de");
  EXPECT_EQ(de.headers.get("Content-Type"), "application/pdf");
  EXPECT_EQ(de.headers.get("Content-Disposition"), "inline; filename=\"1OLD01.pdf\"");
  EXPECT_EQ(de.headers.get("Cache-Control"), "public, max-age=86400");
  // The language may come from Accept-Language, so a shared cache has to keep the answers for
  // different languages apart.
  EXPECT_EQ(de.headers.get("Vary"), "Accept-Language");
  EXPECT_EQ(de.headers.get("X-Source-Note"), "Quelle: ASTRA / opendata.swiss");
  EXPECT_EQ(de.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(de.headers.get("Content-Length"), "7");
  // French by lang, else by Accept-Language; a lang in another form is ignored.
  EXPECT_EQ(get("/tg/1OLD01/pdf?lang=fr").body, "%PDF-fr");
  EXPECT_EQ(get("/tg/1OLD01/pdf", {{"Accept-Language", "fr-CH,fr;q=0.9"}}).body, "%PDF-fr");
  // An explicit lang wins over the header.
  EXPECT_EQ(get("/tg/1OLD01/pdf?lang=de", {{"Accept-Language", "fr"}}).body, "%PDF-de");
  // With no Accept-Language to fall back on, the ignored "FR" leads to the German document.
  EXPECT_EQ(get("/tg/1OLD01/pdf?lang=FR").body, "%PDF-de");
}

TEST_F(PublicReference, EUNumberAndVIN) {
  publish();
  auto none = json(get("/eu"));
  // Without a number the answer has no "candidates" field at all, not an empty list.
  EXPECT_EQ(none["found"], false);
  EXPECT_FALSE(none.contains("candidates"));
  // The blanks around the number are dropped, while its asterisks and slash belong to it and are
  // kept.
  auto eu = json(get("/eu?no=%20e1*2007/46*0001%20"));
  EXPECT_EQ(eu["query"]["value"], "e1*2007/46*0001");
  ASSERT_EQ(eu["candidates"].size(), 1u);
  EXPECT_EQ(eu["candidates"][0]["tg_code"], "1AB234");

  // Two characters are fewer than the three of a manufacturer code, so neither "wmi" nor
  // "candidates" appears.
  auto shortVIN = json(get("/vin/wv"));
  EXPECT_EQ(shortVIN["found"], false);
  EXPECT_FALSE(shortVIN.contains("wmi"));
  EXPECT_FALSE(shortVIN.contains("candidates"));
  // The VIN is put into upper case before the search and in the echoed query. Its first three
  // characters give "WVW".
  auto full = json(get("/vin/wvwzzz6rzaw123456"));
  EXPECT_EQ(full["query"]["value"], "WVWZZZ6RZAW123456");
  EXPECT_EQ(full["wmi"], "WVW");
  ASSERT_EQ(full["candidates"].size(), 1u) << "matched on the first nine characters";
  EXPECT_EQ(full["candidates"][0]["tg_code"], "1AB234");
}

TEST_F(PublicReference, CatalogueFilters) {
  publish();
  // Turns the entries into "make model" texts and checks on the way that "count" agrees with the
  // list.
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    auto j = json(get("/catalog" + query));
    EXPECT_EQ(j["count"], j["entries"].size());
    for (auto& e : j["entries"]) out.push_back(e["make"].get<std::string>() + " " + e["model"].get<std::string>());
    return out;
  };
  // The 30 Golf codes fold into one entry, and the list is ordered by make and then model.
  EXPECT_EQ(names(""), (std::vector<std::string>{"BMW 320I", "FIAT 500", "VW GOLF", "VW POLO"}));
  EXPECT_EQ(names("?make=bmw"), (std::vector<std::string>{"BMW 320I"}));
  EXPECT_EQ(names("?make=b"), (std::vector<std::string>{})) << "the make matches whole";
  EXPECT_EQ(names("?q=golf"), (std::vector<std::string>{"VW GOLF"}));
  // The text runs across make and model: "vw p" fits "VW POLO" but not "VW GOLF".
  EXPECT_EQ(names("?q=vw%20p"), (std::vector<std::string>{"VW POLO"}));
  // Both filters must hold, so a make and a text from different cars give nothing.
  EXPECT_EQ(names("?make=vw&q=fiat"), (std::vector<std::string>{}));
  auto golf = json(get("/catalog?q=golf"))["entries"][0];
  EXPECT_EQ(golf["n_codes"], 30);
  EXPECT_EQ(golf["sample_tg"], "3GO029") << "the newest first year";
}

TEST_F(PublicReference, BoardsAndTheTaxBoard) {
  std::vector<TaxBoardRow> tax;
  // The values run from 300.5 to 899.5. The halves are there to show the rounding.
  for (int i = 0; i < 600; ++i) tax.push_back({"VW", fmt::format("M{}", i), "1AB234", 2020, 300.5 + i});
  // Replaces the source of the tax board. The lambda refers to the local vector, which must live
  // until the last request, and ignores its arguments, so the decade asked for below changes the
  // echoed field and not the rows.
  opts_.taxBoard = [&](const tgdata::DB&, int) { return tax; };
  // Enough models that the cap shows.
  for (int i = 0; i < 30; ++i) tg_.add({.code = fmt::format("4PW{:03}", i), .make = "OPEL", .model = fmt::format("M{}", i)});
  publish();

  // The dimension is trimmed and put into lower case. There are 34 models on file, so 25 entries
  // come from the cap and not from a lack of data.
  auto power = json(get("/top?by=%20Power&limit=500"));
  EXPECT_EQ(power["dimension"], "power");
  EXPECT_EQ(power["count"], 25) << "the reader's limit";
  EXPECT_EQ(power["entries"][0]["value"], 135);

  auto board = json(get("/top?by=tax&limit=500&decade=2010"));
  EXPECT_EQ(board["count"], 500) << "no cap of its own";
  EXPECT_EQ(board["decade"], 2010);
  // 300.5 becomes 301. Rounding half to even would give 300, which is why the first row can tell
  // the two apart; 301.5 becomes 302 either way.
  EXPECT_EQ(board["entries"][0]["value"], 301) << "half away from zero";
  EXPECT_EQ(board["entries"][1]["value"], 302);
  EXPECT_EQ(json(get("/top?by=tax"))["count"], 25);

  // The tax board has no entries per group, so even a known group gives null here, though its name
  // is echoed.
  auto taxCar = json(get("/top?by=tax&group=car"));
  EXPECT_EQ(taxCar["count"], 0);
  EXPECT_TRUE(taxCar["entries"].is_null());
  EXPECT_EQ(taxCar["group"], "car");
  // An unknown dimension is echoed in lower case with null entries, and an unknown group is
  // dropped from the answer.
  auto unknown = json(get("/top?by=Speed&group=boat&limit=x"));
  EXPECT_EQ(unknown["dimension"], "speed");
  EXPECT_FALSE(unknown.contains("group"));
  EXPECT_TRUE(unknown["entries"].is_null());
  // Asked twice, the cached board answers the same.
  EXPECT_EQ(get("/top?by=power&limit=3").body, get("/top?by=power&limit=3").body);
  EXPECT_EQ(json(get("/top?by=power&limit=3"))["count"], 3);
}

TEST_F(PublicReference, CuratedModelsLimit) {
  // 2100 models, more than the highest limit of 2000, so the cap can be seen.
  for (int i = 0; i < 2100; ++i)
    tg_.add({.code = fmt::format("5MD{:04}", i), .make = "MAKE", .model = fmt::format("M{:04}", i), .bestand = 1 + i});
  publish();
  // Counts just the entries that come from the registrations, since the list may also hold models
  // from another source that the limit does not govern. The comparison adds 1 or 0.
  auto registered = [&](const std::string& query) {
    auto j = json(get("/models" + query));
    EXPECT_EQ(j["count"], j["models"].size());
    int n = 0;
    for (auto& m : j["models"]) n += m["source"] == "registrations";
    return n;
  };
  EXPECT_EQ(registered(""), 1000);
  EXPECT_EQ(registered("?limit=0"), 1000);
  // Too large a limit is cut to 2000, while 0 falls back to the default of 1000.
  EXPECT_EQ(registered("?limit=9999"), 2000);
  EXPECT_EQ(registered("?limit=3"), 3);
  EXPECT_EQ(registered("?limit=%203"), 1000) << "not trimmed";
}

TEST_F(PublicReference, OneModelWithItsVariants) {
  publish();
  // Blanks around make and model are dropped, but the letter case must match: the same names in
  // lower case give 404 below.
  auto w = get("/model?make=%20VW&model=GOLF%20");
  ASSERT_EQ(w.code, 200);
  auto j = json(w);
  EXPECT_EQ(j["make"], "VW");
  EXPECT_EQ(j["n_codes"], 30);
  // The list stops at 12 variants, while the number of codes and the span of years below cover all
  // 30.
  EXPECT_EQ(j["variants"].size(), 12u);
  EXPECT_EQ(j["variants"][0]["tg_code"], "3GO029") << "most registered first";
  EXPECT_EQ(j["vehicle"]["tg_code"], "3GO029");
  EXPECT_EQ(j["pdf"]["available"], false);
  EXPECT_EQ(j["year_from"], 1990);
  EXPECT_EQ(j["year_to"], 2019);

  auto wrongCase = get("/model?make=vw&model=golf");
  EXPECT_EQ(wrongCase.code, 404);
  EXPECT_EQ(json(wrongCase)["found"], false);
  EXPECT_EQ(wrongCase.headers.get("Cache-Control"), "public, max-age=3600");
}

TEST_F(PublicReference, DataSheetInTheAnswersLanguage) {
  publish();
  // A blank code counts as nothing asked and gives 200 with "found" false; a code that is not on
  // file gives 404.
  auto empty = get("/datasheet?tg=%20%20");
  EXPECT_EQ(empty.code, 200);
  auto e = json(empty);
  EXPECT_EQ(e["found"], false);
  EXPECT_EQ(e["query"]["value"], "");
  EXPECT_FALSE(e.contains("sheet"));
  EXPECT_EQ(e["source_note"], "Quelle: ASTRA / opendata.swiss");
  EXPECT_EQ(get("/datasheet?tg=9ZZ9").code, 404);

  auto de = json(get("/datasheet?tg=1AB234Z&lang=de"));
  auto fr = json(get("/datasheet?tg=1AB234Z&lang=fr"));
  EXPECT_EQ(de["found"], true);
  EXPECT_EQ(de["vehicle"]["tg_code"], "1AB234") << "found without the trailing letter";
  EXPECT_EQ(de["pdf"], nlohmann::json({{"available", false}}));
  EXPECT_EQ(de["sheet"]["epoch"], "ab1995");
  EXPECT_EQ(de["sheet"]["rich"], false);
  ASSERT_FALSE(de["sheet"]["sections"].empty());
  // The sizes must agree before the loops, which use one index for both languages.
  ASSERT_EQ(de["sheet"]["sections"].size(), fr["sheet"]["sections"].size());
  bool differs = false;
  for (size_t i = 0; i < de["sheet"]["sections"].size(); ++i) {
    auto& a = de["sheet"]["sections"][i];
    auto& b = fr["sheet"]["sections"][i];
    EXPECT_EQ(a["key"], b["key"]);
    // Some titles may be the same word in both languages, so one difference among all sections is
    // enough. Keys and values must not depend on the language.
    differs |= a["title"] != b["title"];
    EXPECT_NE(a["title"], a["key"]) << "a catalogue text";
    ASSERT_EQ(a["rows"].size(), b["rows"].size());
    for (size_t k = 0; k < a["rows"].size(); ++k) {
      EXPECT_EQ(a["rows"][k]["key"], b["rows"][k]["key"]);
      EXPECT_EQ(a["rows"][k]["value"], b["rows"][k]["value"]);
    }
  }
  EXPECT_TRUE(differs) << "titles in German and in French";
}

TEST(PublicParams, UpperCaseAndWholeIntegers) {
  EXPECT_EQ(publicUpper("golf gti"), "GOLF GTI");
  // In Latin-1 most small letters lie 32 above their capitals, but ÷ lies in that range without
  // being a letter: shifting it would give ×. The š is outside Latin-1 and stays as it is.
  EXPECT_EQ(publicUpper("citroën, škoda ÷"), "CITROËN, šKODA ÷") << "Latin-1 letters only";
  EXPECT_EQ(publicInt("25"), 25);
  EXPECT_EQ(publicInt("-3"), -3);
  // The whole text must be a number, with no blanks around it. This is why "?limit=%203" fell back
  // to the default in the models test.
  for (std::string bad : {"", " 25", "25 ", "2x", "1e3"}) EXPECT_FALSE(publicInt(bad)) << bad;
}

}  // namespace
}  // namespace movantra::features::publicapi
