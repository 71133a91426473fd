#pragma once
// The damage impairment panel of the car page's service-booklet tab: the
// vehicle's recorded damages with what each does to the residual value
// today, and for owner and editor the add button, a suggestion per damage
// repair that no impairment names yet, and a delete action per row.
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::cardetail {

struct ImpairmentRow {
  std::string ID;
  std::string DateText;
  std::string KmText;  // "45'000 km", or "–"
  std::string KindLabel;
  std::string SeverityLabel;
  std::string EffectText;
  bool Repaired = false;
  std::string Note;
};

// Newest occurrence first (the later-created first on one date).
std::vector<ImpairmentRow> BuildImpairmentRows(const i18n::Localizer& loc, const model::CarAnalysis& a,
                                               model::Time now);
// "no residual effect", or "currently ~−4 % on residual".
std::string ImpairmentHaircutText(const i18n::Localizer& loc, const model::ValueImpairment& imp, model::Time now);
// The damage entries (a line item or service tag with the reason "damage")
// that no impairment names, newest first.
std::vector<model::Entry> UnlinkedDamageEntries(const model::CarAnalysis& a);

void carImpairmentPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now);

}  // namespace movantra::features::cardetail
