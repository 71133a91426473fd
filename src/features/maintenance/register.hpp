#pragma once
// The maintenance routes, dialogs and openers: service intervals and
// completions, tyre swaps, the service booklet, battery health.
#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

// The scanned booklet pages of saved service records are kept in the
// document store.
void RegisterMaintenance(Registry& r, const Services& s);

// POST "/cars/{id}/service/{item}/done/new": the completion dialog of one
// catalogue item; 400 "unknown service item" for any other item.
http::Handler ServiceDoneOpener(Registry::PublishUI publish);

}  // namespace movantra::features::tco
