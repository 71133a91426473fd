#pragma once
// The car page: its section with the frame over every registered tab, its
// overview tab, the impairments below the service booklet, and its own
// routes, dialogs and openers (market valuations and damage impairments).
#include <functional>
#include <memory>
#include <optional>

#include "features/cardetail/overview.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::cardetail {

// The overview's cost narrative, which a later feature provides while the
// program starts; none provided: the overview shows no narrative.
class OverviewInsight {
 public:
  using Fn = std::function<std::optional<cardetail::InsightView>(const i18n::Localizer&, const model::CarAnalysis&)>;
  void provide(Fn fn) { fn_ = std::move(fn); }
  std::optional<cardetail::InsightView> operator()(const i18n::Localizer& loc, const model::CarAnalysis& a) const {
    return fn_ ? fn_(loc, a) : std::nullopt;
  }

 private:
  Fn fn_;
};

struct CarDetailParts {
  std::shared_ptr<OverviewInsight> insight;
};

CarDetailParts RegisterCarDetail(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::cardetail
