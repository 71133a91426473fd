// GET "/public/datasheet": the factory data sheet of one type approval, its
// titles and labels in the answer's language, with the vehicle record and
// the document block.
#include "core/text.hpp"
#include "features/publicapi/reference.hpp"
#include "features/refdata/original_tg.hpp"
#include "tgdata/tas.hpp"

namespace movantra::features::publicapi {
namespace {

// Starts out as the "not found" answer: Query and Provenance are written in every case, while
// Vehicle, Sheet and PDF are left out of the JSON until they are set.
struct PubDatasheetResponse {
  bool Found = false;
  PubQuery Query;
  std::optional<PubVehicle> Vehicle;
  std::optional<PubSheet> Sheet;
  PubProvenance Provenance;
  std::optional<refdata::PubPDF> PDF;
};

// Zero stands for "not known" here, so the key is left out and a client never sees a 0 for these
// figures.
void sheetFigure(gojson::Writer& j, std::string_view k, int64_t v) {
  if (v != 0) j.key(k).integer(v);
}

void writeSheetJSON(gojson::Writer& j, const PubSheet& s) {
  j.beginObject().key("epoch").string(s.Epoch).key("rich").boolean(s.Rich);
  j.key("sections");
  // An empty list is written as null, not as []; the rows of a section follow the same rule, so
  // clients must accept both null and an array.
  if (s.Sections.empty()) {
    j.null();
  } else {
    j.beginArray();
    for (const auto& sec : s.Sections) {
      j.beginObject().key("key").string(sec.Key).key("title").string(sec.Title).key("rows");
      if (sec.Rows.empty()) {
        j.null();
      } else {
        j.beginArray();
        for (const auto& row : sec.Rows)
          j.beginObject().key("key").string(row.Key).key("label").string(row.Label).key("value").string(row.Value)
              .endObject();
        j.endArray();
      }
      j.endObject();
    }
    j.endArray();
  }
  sheetFigure(j, "version", s.Version);
  if (!s.Definitive.empty()) j.key("definitive").string(s.Definitive);
  sheetFigure(j, "gen_year_from", s.GenYearFrom);
  sheetFigure(j, "gen_year_to", s.GenYearTo);
  sheetFigure(j, "gen_bestand", s.GenBestand);
  sheetFigure(j, "gen_n_codes", s.GenNCodes);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubDatasheetResponse& r) {
  j.beginObject().key("api_version").integer(1).key("found").boolean(r.Found);
  writeJSON(j.key("query"), r.Query);
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  if (r.Sheet) writeSheetJSON(j.key("sheet"), *r.Sheet);
  j.key("source_note").string(kPublicSourceNote);
  writeJSON(j.key("provenance"), r.Provenance);
  // The writeJSON in this unnamed namespace hides the outer overloads, and argument-dependent
  // lookup adds only the namespaces of the argument types. A refdata type therefore needs the
  // qualified name to reach the overload in publicapi.
  if (r.PDF) publicapi::writeJSON(j.key("pdf"), *r.PDF);
  j.endObject();
}

}  // namespace

PubSheet pubSheetFrom(const i18n::Localizer& loc, const tgdata::SpecSheet& sheet) {
  PubSheet s{.Epoch = sheet.Epoch,
             .Rich = sheet.Rich,
             .Version = sheet.Version,
             .Definitive = sheet.Definitive,
             .GenYearFrom = sheet.GenYearFrom,
             .GenYearTo = sheet.GenYearTo,
             .GenBestand = sheet.GenBestand,
             .GenNCodes = sheet.GenNCodes};
  for (const auto& sec : sheet.Sections) {
    // The key goes out beside its translated title, so clients can match sections and rows by key
    // whatever the language; the row values are passed on untranslated.
    PubSheetSection out{.Key = sec.TitleKey, .Title = loc.T(sec.TitleKey)};
    for (const auto& row : sec.Rows) out.Rows.push_back({row.LabelKey, loc.T(row.LabelKey), row.Value});
    s.Sections.push_back(std::move(out));
  }
  return s;
}

// An empty tg gives 200 with found false, while an unknown approval, or one for which no sheet can
// be built, gives 404 with the same body shape. Found is set only after the sheet exists, so the
// early returns need no reset.
void publicDatasheet(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  PubDatasheetResponse r{.Query = {"tg", std::string(trimSpace(publicParam(req, "tg")))},
                         .Provenance = provenanceOf(db)};
  if (r.Query.Value.empty()) return writePublicJSON(w, 200, r);
  auto approval = db.Lookup(r.Query.Value);
  if (!approval) return writePublicJSON(w, 404, r);
  // Both lookups use the code of the approval that was found, not the text of the request. Either
  // may come back empty; BuildSheet then gets a null pointer for it and works from the rest.
  auto tas = tgdata::TASReader().LookupSheet(approval->TGCode);
  auto gen = db.LookupGeneration(approval->TGCode);
  auto sheet = tgdata::BuildSheet(&*approval, tas ? &*tas : nullptr, nullptr, gen ? &*gen : nullptr);
  if (!sheet) return writePublicJSON(w, 404, r);
  r.Found = true;
  r.Vehicle = pubVehicleFrom(db, *approval);
  r.Sheet = pubSheetFrom(publicLocaleCtx(req), *sheet);
  r.PDF = refdata::pdfBlockFor(&*approval);
  writePublicJSON(w, 200, r);
}

}  // namespace movantra::features::publicapi
