#pragma once
// The panels of the overview dashboard around the trend chart: the primary
// vehicle and the open due items in the rail, the summary cards and the
// newest entries in the main column. Each reads the cockpit view (or the
// vehicle lists) and writes markup; none of them reads storage.
#include <string_view>
#include <vector>

#include "features/carcharts/fleet.hpp"
#include "features/cockpit/view.hpp"
#include "features/cockpit/section.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::features::cockpit {

// One line of the primary vehicle's list of facts: <div class="haupt__fact"><dt>label</dt><dd>value</dd></div>;
// an identifier's value (a plate, a VIN) carries the class "ident".
void factRow(web::Html& h, std::string_view label, std::string_view value, bool ident = false);

// Photo, name, most urgent due item, specs, onboarding nudge and the year's
// cost against the year before of the view's primary vehicle.
void cockpitPrimary(web::Html& h, const i18n::Localizer& loc, const CockpitView& v);

// Every open due item of the view as a row, in the given order.
void cockpitActivity(web::Html& h, const http::Request& ctx, const CockpitView& v);

// The documents card's list: the unified document list of the document views.
std::vector<carcharts::DocumentInfo> cockpitDocumentInfos(const i18n::Localizer& loc,
                                                          const std::vector<model::CarAnalysis>& cars,
                                                          const std::vector<model::UserDocument>& docs);

// The garage, cheapest-vehicle and documents cards; the comparison card only
// when at least two vehicles are ranked and one has rank 1. documents builds
// the list the documents card counts.
void cockpitSummaryCards(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
                         const views::CarOrder& ranked, const std::vector<model::UserDocument>& docs, model::Time now,
                         const carcharts::BuildDocumentsFn& documents = cockpitDocumentInfos);

// The view's newest entries as a table and, for phones, as a card list.
void cockpitRecent(web::Html& h, const i18n::Localizer& loc, const CockpitView& v);

// The four panels wired for one request; ctx must outlive the result.
CockpitPanels cockpitPanels(const http::Request& ctx, model::Time now = model::now());

}  // namespace movantra::features::cockpit
