/*
 * Turns stored documents and the cars' analyses into flat display entries and draws the document
 * views from them. BuildDocumentsOf first indexes the cars, then sends each stored document down
 * one of two paths: car kinds give at most one entry, other kinds give one entry per linked car,
 * plus one without a car when none or several are linked. Grouping, de-duplication, counting,
 * filtering and viewer navigation all work on copies of that list, where an empty CarID marks a
 * personal or shared entry. The views render the rows once and leave switching to the client
 * signals $_docsGroup, $_docsView and $_docsKind, which an enclosing element has to declare.
 */
#include "features/documents/page.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/views.hpp"
#include "http/http.hpp"
#include "i18n/format.hpp"
#include "i18n/i18n.hpp"
#include "model/kinds.hpp"
#include "reminders/reminders.hpp"
#include "views/format.hpp"
#include "views/photos.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::documents {

namespace ds = web::ds;
using model::Time;
using web::Html;

namespace {

// Decides which path BuildDocumentsOf takes for a document, and also which documents editValuesFor
// refuses to open for editing.
bool isCarKind(std::string_view k) { return k == "photo" || k == "ausweis" || k == "booklet" || k == "invoice"; }

// Gives the icon name first and the chip's CSS class second. A kind without a line of its own
// falls through to the plain file icon, so a new kind still draws.
std::pair<std::string, std::string> kindPresentation(std::string_view kind) {
  if (kind == "photo") return {"camera", "icon-chip--accent"};
  if (kind == "ausweis") return {"landmark", "icon-chip--accent"};
  if (kind == "booklet") return {"wrench", "icon-chip--service"};
  if (kind == "invoice") return {"receipt", "icon-chip--muted"};
  if (kind == "insurance") return {"shield", "icon-chip--muted"};
  if (kind == "licence") return {"id-card", "icon-chip--muted"};
  if (kind == "vignette") return {"square-parking", "icon-chip--muted"};
  return {"file-text", "icon-chip--muted"};
}

// floor rounds towards the earlier day, so times before 1970 also land on their own day, where a
// plain cast would round them up. No time zone is applied: 2024-03-05 18:30 gives "2024-03-05". No
// date gives an empty string.
std::string isoDate(const std::optional<Time>& t) {
  if (!t) return {};
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(*t)};
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

std::string formatDate(const i18n::Localizer& loc, Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// An empty result means the document has no expiry date, which differs from "ok"; appendUploaded
// and documentRow both rely on this string.
std::string expiryStatus(const http::Request& ctx, const std::optional<Time>& validTo, Time now) {
  if (!validTo) return {};
  return reminders::reminderStatus(ctx, reminders::daysLeft(*validTo, now));
}

// The escaped bytes are the UTF-8 middle dot. An entry without a description takes the translated
// name of the invoice kind, so the amount never stands alone.
std::string invoiceTitle(const i18n::Localizer& loc, const model::Entry& e) {
  std::string desc = e.Description.empty() ? loc.T("documents.kind.invoice") : e.Description;
  return fmt::format("{} \xC2\xB7 CHF {}", desc, i18n::Formatter(loc.locale()).CHF(e.Amount, 2));
}

bool isImage(const model::UserDocument& d) { return d.ContentType.starts_with("image/"); }

// State for one BuildDocumentsOf run. The entry and visit pointers borrow from the caller's cars
// and are valid only while those stay in place. The first four maps are complete before any
// document is read; ausweisListed grows while the documents are walked.
struct Lookups {
  std::map<std::string, std::string, std::less<>> names;
  std::map<std::string, bool, std::less<>> canEdit;
  std::map<std::string, const model::Entry*, std::less<>> entries;
  std::map<std::string, const model::ServiceVisit*, std::less<>> visits;
  std::set<std::string, std::less<>> ausweisListed;
};

// Only the first linked car counts here. The result is empty, and the document left out of the
// list, when it has no car, when the car is not among those given, when anything but a photo
// belongs to a car the profile may not edit, or when the car's ausweis is already listed.
std::optional<Document> buildCarDocument(const i18n::Localizer& loc, Lookups& lk, const model::UserDocument& u) {
  if (u.CarIDs.empty()) return std::nullopt;
  const std::string& car = u.CarIDs.front();
  auto name = lk.names.find(car);
  if (name == lk.names.end()) return std::nullopt;
  // BuildDocumentsOf fills names and canEdit for the same cars, so after the name check above this
  // lookup finds an existing key and inserts nothing.
  bool edit = lk.canEdit[car];
  if (u.Kind != "photo" && !edit) return std::nullopt;
  // The insert is both test and record: it fails for the second ausweis of a car. The open address
  // below names just the car, so a second entry would lead to the same address. The first one in
  // document order wins.
  if (u.Kind == "ausweis" && !lk.ausweisListed.insert(car).second) return std::nullopt;

  Document d;
  d.Kind = u.Kind;
  d.CarID = car;
  d.CarName = name->second;
  d.IsImage = isImage(u);
  d.DocumentID = u.ID;
  d.CreatedAt = u.CreatedAt;
  // The date the list sorts by within a group: the document's own date, or the filing time without
  // one. A matching visit or entry below replaces it with its own date.
  d.DomainDate = u.DocDate ? *u.DocDate : u.CreatedAt;
  d.LinkURL = "/fahrzeug/" + car;
  auto [icon, chip] = kindPresentation(u.Kind);
  d.Icon = icon;
  d.ChipClass = chip;
  if (u.Kind == "photo") {
    d.OpenURL = "/api/cars/" + car + "/photo/" + u.ID + "/full";
    d.DeleteConfirm = loc.T("documents.delete_confirm");
  } else if (u.Kind == "ausweis") {
    d.OpenURL = "/api/cars/" + car + "/ausweis";
    d.DeleteConfirm = loc.T("documents.delete_confirm");
  } else if (u.Kind == "booklet") {
    d.Title = u.Title;
    // A matching visit overrides the stored title: its service type comes first, then its own
    // title, then the translated kind name. Without a match the stored title and date stay.
    if (auto v = lk.visits.find(u.EntryID); !u.EntryID.empty() && v != lk.visits.end()) {
      const auto& sv = *v->second;
      d.Title = !sv.ServiceType.empty() ? sv.ServiceType : !sv.Title.empty() ? sv.Title : loc.T("documents.kind.booklet");
      d.DomainDate = sv.Date;
    }
    d.OpenURL = "/api/service-records/" + u.EntryID + "/scan";
    d.LinkURL = ledger::CarTabURL(car, ledger::kBookletTab);
    d.DeleteConfirm = loc.T("documents.delete_scan_confirm");
  } else {  // invoice
    d.Title = u.Title;
    d.LinkURL = ledger::CarTabURL(car, ledger::kJournalTab);
    if (auto e = lk.entries.find(u.EntryID); !u.EntryID.empty() && e != lk.entries.end()) {
      const auto& en = *e->second;
      // Workshop invoices take the same chip colour as service booklets, in place of the muted
      // invoice chip.
      if (en.Category == model::kind::kWorkshop) d.ChipClass = "icon-chip--service";
      d.Title = invoiceTitle(loc, en);
      d.DomainDate = en.Date;
      // Replaces the plain journal link with one that also names the entry. It needs the entry to
      // have been found, so it sits inside this branch.
      d.LinkURL = ledger::CarTabURL(car, ledger::kJournalTab) + "&entry=" + en.ID;
    }
    d.OpenURL = "/api/entries/" + u.EntryID + "/invoice";
    d.DeleteConfirm = loc.T("documents.delete_scan_confirm");
  }
  // Runs after the kind branches because photo and ausweis set no title there: they always show
  // the translated kind name, as does a scan whose title is still empty.
  if (d.Title.empty()) d.Title = loc.T("documents.kind." + u.Kind);
  // A photo is listed even for a car the profile may not edit; it then keeps an empty DeleteURL,
  // and documentRow draws no delete button.
  if (edit)
    d.DeleteURL = u.Kind == "photo" ? "/api/cars/" + car + "/photo/" + u.ID : "/api/cars/" + car + "/documents/" + u.ID;
  return d;
}

// Adds the entries of one document that is not of a car kind. The fields that do not depend on a
// car are filled once in base and copied for each linked car.
void appendUploaded(const http::Request& ctx, const i18n::Localizer& loc, const Lookups& lk,
                    const model::UserDocument& u, Time now, std::vector<Document>& out) {
  Document base;
  base.Kind = u.Kind;
  auto [icon, chip] = kindPresentation(u.Kind);
  base.Icon = icon;
  base.ExpiryStatus = expiryStatus(ctx, u.ValidTo, now);
  // An approaching or passed expiry date takes over the chip colour; in the other states the
  // kind's own colour stays.
  base.ChipClass = base.ExpiryStatus == "soon"      ? "icon-chip--service"
                   : base.ExpiryStatus == "overdue" ? "icon-chip--repair"
                                                    : chip;
  base.Title = u.Title;
  base.DomainDate = u.DocDate ? *u.DocDate : u.CreatedAt;
  base.CreatedAt = u.CreatedAt;
  base.ValidTo = u.ValidTo;
  base.IsImage = isImage(u);
  base.DocumentID = u.ID;
  base.OpenURL = "/api/documents/" + u.ID + "/file";
  base.DeleteURL = "/api/documents/" + u.ID;
  const auto n = int64_t(u.CarIDs.size());
  // Zero stands for "not shared", so a document with a single car shows no vehicle count.
  base.SpanCount = n >= 2 ? n : 0;
  // From two cars on, the confirmation text is a different one that includes the number of linked
  // cars, since the delete address is that of the whole document and not of one link.
  base.DeleteConfirm =
      n < 2 ? loc.T("documents.delete_confirm") : loc.Tf("documents.delete_spanning_confirm", {{"Count", n}});
  // No car gives one entry without a car, one car gives just that car's entry, and three cars give
  // four: the shared one first, then one for each car. All carry the same DocumentID and OpenURL,
  // which SortDocumentsByRecency and SummarizeDocuments use to merge them again.
  if (n != 1) out.push_back(base);
  for (const auto& car : u.CarIDs) {
    Document d = base;
    d.CarID = car;
    // A linked car outside the lookup still gets its entry, with an empty CarName.
    if (auto it = lk.names.find(car); it != lk.names.end()) d.CarName = it->second;
    d.LinkURL = "/fahrzeug/" + car;
    // Unlinking is offered just for shared documents, and each copy's address names its own car.
    if (n >= 2) d.UnlinkURL = "/api/documents/" + u.ID + "/cars/" + car;
    out.push_back(std::move(d));
  }
}

// Newest first. The stable sort keeps entries with equal dates in their incoming order, so rows
// and the viewer's neighbours do not swap places between requests with the same data.
void sortByDomainDate(std::vector<Document>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Document& a, const Document& b) { return a.DomainDate > b.DomainDate; });
}

// Lays the entries out as the by-car view does: those without a car first, then the car groups in
// turn. BuildDocumentView takes its previous and next entries from this order.
std::vector<Document> documentSequence(const std::vector<model::CarAnalysis>& cars, const std::vector<Document>& docs,
                                       std::string_view filter) {
  std::vector<Document> seq = PersonalOrSharedDocuments(docs);
  // The groups are a temporary that lives until the loop ends and is used nowhere else, so their
  // documents can be moved out instead of copied.
  for (auto& g : GroupDocumentsByCar(cars, docs))
    for (auto& d : g.Docs) seq.push_back(std::move(d));
  if (filter.empty() || filter == "all") return seq;
  std::vector<Document> out;
  // The filter is compared with the bucket and not the raw kind, so "sonstiges" keeps a licence
  // and a vignette alike.
  for (auto& d : seq)
    if (FilterBucket(d.Kind) == filter) out.push_back(std::move(d));
  return out;
}

// The first document with the ID decides. Car kinds and unknown IDs both give no values, so an
// empty result does not tell which of the two it was.
std::optional<DocumentEditValues> editValuesFor(const std::vector<model::UserDocument>& docs, std::string_view id) {
  for (const auto& u : docs) {
    if (u.ID != id) continue;
    if (isCarKind(u.Kind)) return std::nullopt;
    DocumentEditValues v{.Title = u.Title, .Kind = u.Kind, .DocDate = isoDate(u.DocDate),
                         .ValidFrom = isoDate(u.ValidFrom), .ValidTo = isoDate(u.ValidTo)};
    v.CarIDs.insert(u.CarIDs.begin(), u.CarIDs.end());
    return v;
  }
  return std::nullopt;
}

std::string kindMatchExpr(const std::vector<Document>& docs) { return filterHasResultsExpr(docs); }

}  // namespace

std::vector<Document> BuildDocuments(const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                                     const std::vector<model::UserDocument>& docs, Time now) {
  return BuildDocumentsOf(ctx, std::span<const model::CarAnalysis>(cars), docs, now);
}

// Works in two passes, because a document may refer to any of the cars: names, rights and
// referenced records have to be indexed before the first entry is built. The result follows the
// order of docs; sorting is left to the functions that take the list.
std::vector<Document> BuildDocumentsOf(const http::Request& ctx, std::span<const model::CarAnalysis> cars,
                                     const std::vector<model::UserDocument>& docs, Time now) {
  const auto loc = i18n::FromCtx(ctx);
  Lookups lk;
  // Only the entries the documents name are looked up: a fleet holds
  // thousands of entries and usually few documents.
  std::set<std::string_view> named;
  // The set holds views into the documents' own strings, which outlive it within this call.
  for (const auto& u : docs)
    if (!u.EntryID.empty()) named.insert(u.EntryID);
  for (const auto& a : cars) {
    // Name and edit right are stored before the early continue, since documents need them even
    // when none refers to an entry.
    lk.names[a.Car.ID] = a.Car.DisplayName();
    lk.canEdit[a.Car.ID] = a.CanEdit();
    if (named.empty()) continue;
    // The loop variables are references into the caller's cars, so the stored addresses stay valid
    // after the loop. Iterating by value would leave them dangling.
    for (const auto& e : a.Entries)
      if (named.contains(e.ID)) lk.entries[e.ID] = &e;
    // Visits are keyed by the entry they belong to and not by an ID of their own, because that is
    // what a document names. If two visits share an entry, the later one replaces the earlier.
    for (const auto& v : a.ServiceVisits)
      if (!v.EntryID.empty() && named.contains(v.EntryID)) lk.visits[v.EntryID] = &v;
  }
  std::vector<Document> out;
  for (const auto& u : docs) {
    if (isCarKind(u.Kind)) {
      if (auto d = buildCarDocument(loc, lk, u)) out.push_back(std::move(*d));
    } else {
      appendUploaded(ctx, loc, lk, u, now, out);
    }
  }
  return out;
}

std::vector<Document> BuildDocuments(const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                                     const std::vector<model::UserDocument>& docs) {
  return BuildDocuments(ctx, cars, docs, model::now());
}

// Groups appear in the order their cars first occur in docs, not in the order of cars. Entries for
// A, B, A give group A with two documents and group B with one.
std::vector<CarDocumentGroup> GroupDocumentsByCar(const std::vector<model::CarAnalysis>& cars,
                                                  const std::vector<Document>& docs) {
  std::vector<CarDocumentGroup> groups;
  // Holds positions instead of pointers, because a push_back may move the groups in memory.
  std::map<std::string, size_t, std::less<>> index;
  for (const auto& d : docs) {
    // Entries without a car belong to PersonalOrSharedDocuments; between them the two functions
    // cover each entry exactly once.
    if (d.CarID.empty()) continue;
    auto it = index.find(d.CarID);
    if (it == index.end()) {
      CarDocumentGroup g;
      // A car ID that matches none of the given cars still opens a group, whose Car keeps its
      // default values.
      for (const auto& a : cars)
        if (a.Car.ID == d.CarID) {
          g.Car = a.Car;
          break;
        }
      // The size is read before the push_back below, so it is the position the new group is about
      // to take.
      it = index.emplace(d.CarID, groups.size()).first;
      groups.push_back(std::move(g));
    }
    groups[it->second].Docs.push_back(d);
  }
  for (auto& g : groups) sortByDomainDate(g.Docs);
  return groups;
}

std::vector<Document> DocumentsForCar(const std::vector<Document>& docs, std::string_view carID) {
  std::vector<Document> out;
  // Needed because entries without a car have an empty CarID as well: without this check an empty
  // argument would return all of those.
  if (carID.empty()) return out;
  for (const auto& d : docs)
    if (d.CarID == carID) out.push_back(d);
  return out;
}

std::vector<Document> PersonalOrSharedDocuments(const std::vector<Document>& docs) {
  std::vector<Document> out;
  for (const auto& d : docs)
    if (d.CarID.empty()) out.push_back(d);
  sortByDomainDate(out);
  return out;
}

// Entries with the same OpenURL count as one file. A document shared by two cars comes in as three
// entries and leaves as one. If the list was narrowed to one car beforehand, no shared entry is
// present and the car's own copy stays.
std::vector<Document> SortDocumentsByRecency(const std::vector<Document>& docs) {
  std::vector<Document> kept;
  std::map<std::string, size_t, std::less<>> at;
  for (const auto& d : docs) {
    auto it = at.find(d.OpenURL);
    if (it == at.end()) {
      at.emplace(d.OpenURL, kept.size());
      kept.push_back(d);
    } else if (d.CarID.empty() && !kept[it->second].CarID.empty()) {
      kept[it->second] = d;
    }
  }
  // Sorts by filing time and not by document date: an old invoice uploaded today comes first here,
  // while the car groups place it by its own date.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Document& a, const Document& b) { return a.CreatedAt > b.CreatedAt; });
  return kept;
}

// The results have to match the values of the kind filter buttons in DocumentsSection, because the
// browser compares the two as strings.
std::string FilterBucket(std::string_view kind) {
  if (kind == "photo" || kind == "ausweis" || kind == "booklet" || kind == "invoice" || kind == "insurance")
    return std::string(kind);
  return "sonstiges";
}

// Each bucket appears once, in order of first occurrence. There are at most six, so a linear
// search is enough.
std::vector<std::string> groupFilterBuckets(const std::vector<Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) {
    auto b = FilterBucket(d.Kind);
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(std::move(b));
  }
  return out;
}

// The values photo and invoice give ["photo","invoice"]; an empty list gives [], on which includes
// is false for every filter.
std::string jsStringArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ",";
    out += web::jsonString(texts[i]);
  }
  return out + "]";
}

// For one photo and one licence this gives $_docsKind === 'all' ||
// ["photo","sonstiges"].includes($_docsKind). Panels use it to hide as a whole when the filter
// would leave them without a row.
std::string filterHasResultsExpr(const std::vector<Document>& docs) {
  return "$_docsKind === 'all' || " + jsStringArray(groupFilterBuckets(docs)) + ".includes($_docsKind)";
}

DocumentCounts SummarizeDocuments(const http::Request&, const std::vector<Document>& docs) {
  DocumentCounts c;
  std::set<std::string, std::less<>> cars, seen;
  for (const auto& d : docs) {
    // Cars are collected before the duplicate check below. A document shared by A and B comes as
    // three entries and counts as one document but two cars; after the check, neither car would be
    // counted.
    if (!d.CarID.empty()) cars.insert(d.CarID);
    // Entries without a DocumentID fall back to the address of their file, so they do not all
    // collapse into a single empty key.
    const std::string& key = d.DocumentID.empty() ? d.OpenURL : d.DocumentID;
    if (!seen.insert(key).second) continue;
    ++c.Documents;
    if (d.ExpiryStatus == "soon") ++c.Soon;
    if (d.ExpiryStatus == "overdue") ++c.Overdue;
  }
  c.Cars = int64_t(cars.size());
  return c;
}

// Finds the document in the filtered sequence and reads its neighbours there. A filter that
// excludes the document gives false, just as an unknown ID does.
std::pair<DocumentView, bool> BuildDocumentView(const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                                                const std::vector<model::UserDocument>& docs,
                                                std::string_view documentID, std::string_view carID,
                                                std::string_view filter, Time now) {
  auto seq = documentSequence(cars, BuildDocuments(ctx, cars, docs, now), filter);
  // A shared document occurs several times in the sequence, so ID and car together fix the
  // position. With the ID alone, stepping on from a car's copy would jump back to the shared entry
  // at the front.
  auto pos = std::find_if(seq.begin(), seq.end(),
                          [&](const Document& d) { return d.DocumentID == documentID && d.CarID == carID; });
  // If the document has no entry for that car, its first occurrence is used, so a missing or
  // outdated car still opens the document.
  if (pos == seq.end())
    pos = std::find_if(seq.begin(), seq.end(), [&](const Document& d) { return d.DocumentID == documentID; });
  if (pos == seq.end()) return {DocumentView{}, false};
  DocumentView v;
  v.Doc = *pos;
  v.KindLabel = i18n::FromCtx(ctx).T("documents.kind." + pos->Kind);
  v.Edit = editValuesFor(docs, documentID);
  v.Cars = cars;
  // At either end the ID stays empty, so stepping does not wrap around. The neighbour's car
  // travels with its ID, because the next request needs both to find the right copy.
  if (pos != seq.begin()) {
    v.PrevID = std::prev(pos)->DocumentID;
    v.PrevCar = std::prev(pos)->CarID;
  }
  if (std::next(pos) != seq.end()) {
    v.NextID = std::next(pos)->DocumentID;
    v.NextCar = std::next(pos)->CarID;
  }
  return {std::move(v), true};
}

// For the plain IDs d1 and c1 this gives @post('/api/documents/d1/show?car=c1&kind=' +
// $_docsKind). The string literal closes before the signal, so the filter is read at the moment of
// the click and not when the page is drawn.
std::string DocViewerOpenJS(std::string_view documentID, std::string_view carID) {
  return "@post('/api/documents/" + web::jsStringBody(documentID) + "/show?car=" + web::jsStringBody(carID) +
         "&kind=' + $_docsKind)";
}

// --- rows ------------------------------------------------------------------

void documentRow(Html& h, const http::Request& ctx, const Document& d, bool showCar) {
  const auto loc = i18n::FromCtx(ctx);
  // Each row tests its own bucket, so changing the filter hides rows in the browser without a new
  // request.
  std::string show = "$_docsKind === 'all' || $_docsKind === '" + FilterBucket(d.Kind) + "'";
  h.el("div", {{"class", "activity-row doc-row"}, {ds::kShow, show}}, [&] {
    h.el("button", {{"type", "button"}, {"class", "doc-row__open"}, {ds::kOnClick, DocViewerOpenJS(d.DocumentID, d.CarID)}},
         [&] {
           h.el("span", {{"class", "icon-chip " + d.ChipClass}}, [&] { web::Icon(h, d.Icon); });
           if (d.IsImage) {
             // A photo shows its small variant: a section may hold hundreds.
             std::string src = d.OpenURL;
             // Cutting four characters removes "full" and keeps the slash: .../photo/p1/full
             // becomes .../photo/p1/thumb. Images of other kinds load from their open address
             // unchanged.
             if (d.Kind == "photo" && src.ends_with("/full")) src = src.substr(0, src.size() - 4) + "thumb";
             h.voidEl("img", {{"class", "doc-row__thumb"}, {"src", web::url(src)}, {"loading", "lazy"}, {"alt", ""}});
           }
           // Spans shown as blocks: a button holds phrasing content only.
           h.el("span", {{"class", "activity-row__body"}}, [&] {
             h.el("span", {{"class", "activity-row__title"}}, [&] {
               h.text(d.Title);
               if (showCar && !d.CarName.empty())
                 h.el("span", {{"class", "activity-row__sub"}}, "\xC2\xB7 " + d.CarName);
               if (d.SpanCount > 1)
                 h.el("span", {{"class", "activity-row__sub"}},
                      "\xC2\xB7 " + loc.Tf("documents.spans_n_cars", {{"Count", d.SpanCount}}));
             });
             h.el("span", {{"class", "activity-row__meta"}}, [&] {
               // A default time counts as no date: the row then falls back to the filing time, and
               // shows no date if that is unset too.
               if (d.DomainDate != Time{})
                 h.text(formatDate(loc, d.DomainDate));
               else if (d.CreatedAt != Time{})
                 h.text(formatDate(loc, d.CreatedAt));
               if (d.ValidTo) {
                 h.text(" \xC2\xB7 ").text(loc.Tf("documents.valid_until", {{"Date", formatDate(loc, *d.ValidTo)}}));
                 // A label appears just for states that need attention; a valid document shows its
                 // end date alone.
                 if (!d.ExpiryStatus.empty() && d.ExpiryStatus != "ok") {
                   h.text(" ");
                   h.el("span", {{"class", "doc-row__expiry doc-row__expiry--" + d.ExpiryStatus}},
                        reminders::reminderStatusLabel(ctx, d.ExpiryStatus));
                 }
               }
             });
           });
         });
    if (!d.LinkURL.empty())
      h.el("a", {{"class", "doc-row__link"}, {"href", web::url(d.LinkURL)}, {"aria-label", loc.T("documents.open_connection")}},
           [&] { web::Icon(h, "arrow-right"); });
    // The confirmation ID includes the car, because a shared document has one row per car on the
    // same page and each unlinks a different car.
    if (!d.UnlinkURL.empty()) {
      std::string label = loc.T("documents.unlink");
      h.el("button",
           {{"type", "button"}, {"class", "btn btn--icon doc-row__unlink"}, {"title", label}, {"aria-label", label},
            ds::ConfirmActionAttrs("unlinkdoc_" + d.DocumentID + "_" + d.CarID, loc.T("documents.unlink_confirm"),
                                   ds::del(d.UnlinkURL))},
           [&] { web::Icon(h, "unlink"); });
    }
    if (!d.DeleteURL.empty()) {
      std::string label = loc.T("common.delete");
      h.el("button",
           {{"type", "button"}, {"class", "btn btn--icon btn--danger doc-row__delete"}, {"title", label},
            {"aria-label", label}, ds::ConfirmActionAttrs("deldoc_" + d.DocumentID, d.DeleteConfirm, ds::del(d.DeleteURL))},
           [&] { web::Icon(h, "trash-2"); });
    }
  });
}

void docViewerRow(Html& h, std::string_view label, std::string_view value) {
  h.el("div", {{"class", "doc-viewer__metarow"}}, [&] {
    h.el("dt", {}, label);
    h.el("dd", {}, value);
  });
}

// --- section -----------------------------------------------------------------

namespace {

std::string activeExpr(std::string_view signal, std::string_view value) {
  return "$" + std::string(signal) + " === '" + std::string(value) + "'";
}

// One button of a segmented switch on a client signal.
void switchButton(Html& h, std::string_view signal, std::string_view value, bool tab, std::string_view ariaLabel,
                  std::string_view icon, std::string_view label) {
  // signal and value go into the script text without escaping, so they have to be plain words
  // without quotes. For _docsView and grid the test is $_docsView === 'grid' and the click runs
  // $_docsView = 'grid'.
  std::string active = activeExpr(signal, value);
  std::string cls = "{'segmented__item--active': " + active + "}";
  std::string click = "$" + std::string(signal) + " = '" + std::string(value) + "'";
  web::Attrs extra;
  // The selected state is bound to the same expression as the active class, so what is shown and
  // what a screen reader hears change together.
  if (tab) {
    extra.push_back({"role", "tab"});
    extra.push_back({ds::attr("aria-selected"), active});
  }
  // Buttons with just an icon have no text to be named by, so viewSwitch passes its label here and
  // leaves the visible one empty.
  if (!ariaLabel.empty()) extra.push_back({"aria-label", std::string(ariaLabel)});
  h.el("button", {{"type", "button"}, {"class", "segmented__item"}, extra, {ds::kClass, cls}, {ds::kOnClick, click}},
       [&] {
         if (!icon.empty()) web::Icon(h, icon);
         if (!label.empty()) h.text(label);
       });
}

// A tab list: its buttons are tabs, on the section and the car's tab alike.
void viewSwitch(Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "segmented"}, {"role", "tablist"}}, [&] {
    switchButton(h, "_docsView", "rows", true, loc.T("documents.toggle.rows"), "list", "");
    switchButton(h, "_docsView", "grid", true, loc.T("documents.toggle.grid"), "layout-grid", "");
  });
}

void activityList(Html& h, const http::Request& ctx, const std::vector<Document>& docs, bool showCar) {
  // Rows and grid share the same markup; the signal just toggles a class, so switching neither
  // draws the entries twice nor loads them again.
  h.el("div", {{"class", "activity-list"}, {ds::cls("docs-grid"), "$_docsView === 'grid'"}}, [&] {
    for (const auto& d : docs) documentRow(h, ctx, d, showCar);
  });
}

std::string countText(const i18n::Localizer& loc, size_t n) {
  return loc.Tf("documents.count", {{"Count", int64_t(n)}}, int64_t(n));
}

}  // namespace

// The tone is added just for values above zero, so a count of no expired documents is not
// highlighted. label is a translation key, not finished text.
void docStat(Html& h, const http::Request& ctx, std::string_view tone, int64_t value, std::string_view label) {
  std::string cls = "stat";
  if (!tone.empty() && value > 0) cls += " " + std::string(tone);
  h.el("div", {{"class", cls}}, [&] {
    h.el("div", {{"class", "stat__value"}}, i18n::FormatterFromCtx(ctx).Int(value));
    h.el("div", {{"class", "stat__label"}}, i18n::T(ctx, label));
  });
}

void documentCarGroup(Html& h, const http::Request& ctx, const CarDocumentGroup& group) {
  const auto loc = i18n::FromCtx(ctx);
  h.el("div", {{"class", "panel documents__car-group"}, {ds::kShow, kindMatchExpr(group.Docs)}}, [&] {
    h.el("div", {{"class", "section-head documents__car-head"}}, [&] {
      h.el("div", {{"class", "doc-group__photo"}}, [&] {
        // The photo's update time goes into the address as a version, so a replaced photo gets a
        // new address and the browser does not show its cached predecessor.
        if (group.Car.PhotoUpdatedAt) {
          std::string src = "/api/cars/" + group.Car.ID +
                            "/photo/thumb?v=" + views::photoVersion(group.Car.PhotoUpdatedAt);
          h.voidEl("img", {{"class", "doc-group__img"}, {"src", web::url(src)}, {"alt", ""}});
        } else {
          h.el("div", {{"class", "doc-group__img doc-group__img--ph"}},
               [&] { web::IconClass(h, views::categoryIcon(group.Car), "icon--lg"); });
        }
      });
      h.el("div", {{"class", "section-head__titles"}},
           [&] { h.el("h2", {{"class", "section-head__title documents__car-name"}}, group.Car.DisplayName()); });
      // Counts the whole group on the server; the number does not follow the kind filter.
      h.el("span", {{"class", "documents__car-count"}}, countText(loc, group.Docs.size()));
    });
    activityList(h, ctx, group.Docs, false);
  });
}

void DocumentsSection(Html& h, const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                      const std::vector<model::UserDocument>& docs, Time now) {
  const auto loc = i18n::FromCtx(ctx);
  // Groups, shared entries, recent list and counts all derive from this one list and the same now,
  // so the figures and the rows agree.
  const auto list = BuildDocuments(ctx, cars, docs, now);
  const auto groups = GroupDocumentsByCar(cars, list);
  const auto band = PersonalOrSharedDocuments(list);
  const auto recent = SortDocumentsByRecency(list);
  const auto counts = SummarizeDocuments(ctx, list);
  const bool any = !list.empty();
  // Values the page already holds are kept, so drawing the section again does not reset the chosen
  // grouping, view or filter. All expressions below read these signals.
  h.el("div", {{"class", "documents"}, {ds::kSignalsIfMissing, "{_docsGroup: 'car', _docsView: 'rows', _docsKind: 'all'}"}},
       [&] {
         h.el("div", {{"class", "section-head documents__head"}}, [&] {
           h.el("div", {{"class", "documents__controls"}}, [&] {
             if (any) {
               h.el("div", {{"class", "segmented"}, {"role", "tablist"}}, [&] {
                 switchButton(h, "_docsGroup", "car", true, "", "", loc.T("documents.toggle.by_car"));
                 switchButton(h, "_docsGroup", "recent", true, "", "", loc.T("documents.toggle.recent"));
               });
               viewSwitch(h, loc);
             }
             h.el("button",
                  {{"type", "button"}, {"class", "btn btn--secondary documents__upload"},
                   {ds::kOnClick, ds::post("/api/documents/show")}},
                  [&] {
                    web::Icon(h, "plus");
                    h.el("span", {}, loc.T("documents.upload.title"));
                  });
             if (any)
               h.el("a", {{"href", web::url("/papiere")}, {"class", "btn btn--secondary documents__papiere"}}, [&] {
                 web::Icon(h, "id-card");
                 h.el("span", {}, loc.T("nav.papiere"));
               });
           });
         });
         // The return leaves just this lambda: the outer div is still closed, and statistics,
         // filter and lists are skipped. The upload button above is drawn in both cases.
         if (!any) {
           h.el("div", {{"class", "empty-state"}}, [&] {
             h.el("div", {{"class", "empty-state-icon"}}, [&] { web::IconClass(h, "receipt", "icon--xl"); });
             h.el("p", {{"class", "empty-state-title"}}, loc.T("documents.empty.title"));
             h.el("p", {{"class", "empty-state-description"}}, loc.T("documents.empty.desc"));
             h.el("button",
                  {{"type", "button"}, {"class", "btn btn--primary documents__empty-upload"},
                   {ds::kOnClick, ds::post("/api/documents/show")}},
                  [&] {
                    web::Icon(h, "upload");
                    h.el("span", {}, loc.T("documents.upload.title"));
                  });
           });
           return;
         }
         h.el("div", {{"class", "stat-grid documents__stats"}}, [&] {
           docStat(h, ctx, "", counts.Documents, "documents.stats.total");
           docStat(h, ctx, "stat--soon", counts.Soon, "documents.stats.expiring");
           docStat(h, ctx, "stat--overdue", counts.Overdue, "documents.stats.expired");
           docStat(h, ctx, "", counts.Cars, "documents.stats.cars");
         });
         h.el("div", {{"class", "segmented documents__kind-filter"}, {"role", "tablist"}}, [&] {
           // Apart from "all", the values are exactly what FilterBucket can return. A new bucket
           // needs a button here as well, or its entries can be found under "all" alone.
           static const std::pair<std::string_view, std::string_view> kinds[] = {
               {"all", "documents.filter.all"},         {"invoice", "documents.kind.invoice"},
               {"booklet", "documents.kind.booklet"},   {"ausweis", "documents.kind.ausweis"},
               {"photo", "documents.kind.photo"},       {"insurance", "documents.kind.insurance"},
               {"sonstiges", "documents.kind.other"}};
           for (const auto& [value, key] : kinds) switchButton(h, "_docsKind", value, true, "", "", loc.T(key));
         });
         const std::string m = filterHasResultsExpr(list);
         // Starts hidden because the default filter matches everything; without the style the hint
         // would flash up until the script has run.
         h.el("div", {{"class", "section-hint documents__no-match"}, {ds::kShow, "!(" + m + ")"}, {"style", "display:none"}},
              loc.T("documents.filter.empty"));
         // Both groupings are in the page at once and $_docsGroup picks one. The kind test is
         // added so that neither stands next to the no-match hint.
         h.el("div", {{ds::kShow, "$_docsGroup === 'car' && (" + m + ")"}}, [&] {
           if (!band.empty()) {
             h.el("div", {{"class", "panel documents__car-group"}, {ds::kShow, kindMatchExpr(band)}}, [&] {
               h.el("div", {{"class", "section-head documents__car-head"}}, [&] {
                 h.el("div", {{"class", "section-head__titles"}},
                      [&] { h.el("h2", {{"class", "section-head__title"}}, loc.T("documents.band.title")); });
                 h.el("span", {{"class", "documents__car-count"}}, countText(loc, band.size()));
               });
               activityList(h, ctx, band, false);
             });
           }
           for (const auto& g : groups) documentCarGroup(h, ctx, g);
         });
         h.el("div", {{ds::kShow, "$_docsGroup === 'recent' && (" + m + ")"}, {"style", "display:none"}}, [&] {
           // This list mixes the cars in one panel without group headings, so the rows have to
           // name their car.
           h.el("div", {{"class", "panel"}}, [&] { activityList(h, ctx, recent, true); });
         });
       });
}

void carDocumentsPanel(Html& h, const http::Request& ctx, const model::CarAnalysis& analysis,
                       const std::vector<model::UserDocument>& docs, Time now) {
  const auto loc = i18n::FromCtx(ctx);
  // A document shared with other cars also produces their entries and a shared one;
  // DocumentsForCar drops these before the sort. The entries own their strings, so they outlive
  // the temporary vector that holds the analysis.
  const auto list =
      SortDocumentsByRecency(DocumentsForCar(BuildDocuments(ctx, {analysis}, docs, now), analysis.Car.ID));
  // The tab has no kind filter, but _docsKind has to exist: the rows' visibility and the viewer's
  // click both read it. _docsGroup is left out because nothing here uses it.
  h.el("section", {{"class", "panel documents"}, {ds::kSignalsIfMissing, "{_docsView: 'rows', _docsKind: 'all'}"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("documents.eyebrow"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("documents.title"));
      });
      h.el("div", {{"class", "documents__controls"}}, [&] {
        if (!list.empty()) viewSwitch(h, loc);
        // The car is passed along with the request for the upload dialog. Without the right to
        // edit, the button is missing while the list stays visible.
        if (analysis.CanEdit())
          h.el("button",
               {{"type", "button"}, {"class", "btn btn--soft"},
                {ds::kOnClick, ds::post("/api/documents/show?car=" + analysis.Car.ID)}},
               [&] {
                 web::Icon(h, "plus");
                 h.el("span", {}, loc.T("documents.upload.title"));
               });
      });
    });
    if (!list.empty())
      activityList(h, ctx, list, false);
    else
      h.el("p", {{"class", "section-hint"}}, loc.T("documents.empty.title"));
  });
}

}  // namespace movantra::features::documents
