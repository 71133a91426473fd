#pragma once
// The reference-data handlers of the public JSON API and the data sheet,
// with the caches of the whole-file questions (catalogue, curated models,
// record boards). Every handler reads the process-wide reference readers
// at request time; a missing database finds nothing and fails nothing.
//
//   ledger::Registry set({});
//   publicapi::AddPublicAPIHandlers(set, {.taxBoard = myTaxBoard});
#include <functional>
#include <string>
#include <vector>

#include "features/ledger/registry.hpp"
#include "features/ledger/package.hpp"
#include "features/publicapi/frame.hpp"
#include "i18n/i18n.hpp"
#include "tgdata/sheet.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {

// One row of the tax board: the mean annual tax of a model across the
// cantons, lowest first.
struct TaxBoardRow {
  std::string Make, Model, SampleTG;
  int64_t FirstYear = 0;
  double MeanTax = 0;  // francs a year
};
using TaxBoardSource = std::function<std::vector<TaxBoardRow>(const tgdata::DB& db, int year)>;

struct PublicAPIOptions {
  // The tax board of "/top?by=tax"; without one, the cached board of the tax
  // engine (taxBoardRows).
  TaxBoardSource taxBoard;
};

// Registers the reference routes below "/public" ("/tg/{code}", ...).
void AddPublicAPIHandlers(ledger::Registry& set, PublicAPIOptions opts = {});

// The handlers, one per route.
void publicTG(http::Request& req, http::ResponseWriter& w);
void publicTGPDF(http::Request& req, http::ResponseWriter& w);
void publicEU(http::Request& req, http::ResponseWriter& w);
void publicVIN(http::Request& req, http::ResponseWriter& w);
void publicCatalog(http::Request& req, http::ResponseWriter& w);
void publicTop(http::Request& req, http::ResponseWriter& w, const TaxBoardSource& taxBoard);
void publicModels(http::Request& req, http::ResponseWriter& w);
void publicModel(http::Request& req, http::ResponseWriter& w);
void publicDatasheet(http::Request& req, http::ResponseWriter& w);

// The caches: one lock each, never held while the database is read; an
// empty result is handed back without being kept.
std::vector<tgdata::CatalogEntry> loadCatalog(const tgdata::DB& db);
std::vector<tgdata::ModelRank> loadCuratedModels(const tgdata::DB& db, int limit);
// Keyed by database, dimension, group, decade and limit; the table is
// emptied before a store once it holds more than 256 boards.
std::vector<tgdata::TopEntry> cachedTopBy(const tgdata::DB& db, const std::string& dimension,
                                          const std::string& group, int64_t decade, int limit);

struct PubSheetRow {
  std::string Key, Label, Value;
};
struct PubSheetSection {
  std::string Key, Title;
  std::vector<PubSheetRow> Rows;
};
struct PubSheet {
  std::string Epoch;
  bool Rich = false;
  std::vector<PubSheetSection> Sections;
  int64_t Version = 0;
  std::string Definitive;
  int64_t GenYearFrom = 0, GenYearTo = 0, GenBestand = 0, GenNCodes = 0;
};
// The sheet with its titles and labels in the localizer's language.
PubSheet pubSheetFrom(const i18n::Localizer& loc, const tgdata::SpecSheet& sheet);

// Text helpers of the parameters, exposed for the tests.
// ASCII and Latin-1 letters upper-cased; every other byte kept.
std::string publicUpper(std::string_view s);
// A whole decimal integer, nothing around it; none otherwise.
std::optional<int64_t> publicInt(std::string_view s);

}  // namespace movantra::features::publicapi
