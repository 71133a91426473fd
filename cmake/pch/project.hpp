// The project's own headers that most compiler runs include (the error and
// result types, logging, the event bus, the database and HTTP interfaces,
// the model, texts and markup, the live engine and the ledger's interfaces),
// parsed once into the precompiled header with the templates they
// instantiate, instead of once per compiler run. An edit to one of them
// rebuilds every source, which most of them already did by including it; the
// narrow headers stay out. A source still includes what it uses: the lint
// build compiles each source alone without this header.
#pragma once

#include <any>
#include <deque>
#include <future>
#include <variant>

#include "ai/ai.hpp"
#include "bus/bus.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/car_panel.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/sections.hpp"
#include "http/http.hpp"
#include "http/routematcher.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/analysis.hpp"
#include "model/car.hpp"
#include "ui/ui.hpp"
#include "web/html.hpp"
