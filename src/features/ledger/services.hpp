#pragma once
// What the program hands every feature's registration: one record built
// once at start. Features keep what they need of it; tests build it with
// their own databases and fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "features/ledger/analysis_cache.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/frame_inputs.hpp"
#include "features/ledger/queries.hpp"
#include "http/http.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Pool;
namespace assets {
class BlobStore;
}
}  // namespace movantra::db
namespace movantra::live {
class Handlers;
}
namespace movantra::auth {
class Auth;
class LocalAuth;
}
namespace movantra::email {
class Mailer;
}
namespace movantra::updatecheck {
class Cache;
}
namespace movantra::metrics {
class Registry;
}

namespace movantra::features::ledger {

struct Services {
  // Ends with the program; background work waits on it.
  Context ctx = Context::Background();
  std::string version;
  bool demoMode = false;
  std::string signupURL;
  std::string publicBaseURL;
  std::string exploreBaseURL;  // the links of the public MCP tools' answers
  // The key that lifts a caller of the public API to the shared first-party
  // budget; empty: no first party.
  std::string publicAPIKey;
  // The longest a PDF upload's page count and card preview may take.
  Duration pdfThumbBudget = std::chrono::seconds(3);

  std::shared_ptr<db::Pool> writer;  // the one writer
  std::shared_ptr<db::Pool> reader;  // the read pool
  std::shared_ptr<bus::EventBus> bus;
  std::shared_ptr<db::assets::BlobStore> blobs;
  // The acting profile's id from a request.
  ProfileOfRequest profileOf;
  // The signed-in profile's name (empty without one).
  std::function<std::string(const http::Request&)> profileName;
  std::shared_ptr<auth::LocalAuth> auth;
  // The live engine: dialogs, regions, streams.
  std::shared_ptr<live::Handlers> live;
  // The kept analyses: the profile's fleet with rows, its vehicles without
  // rows, and one vehicle.
  std::shared_ptr<AnalysisCache> fleet;
  std::shared_ptr<AnalysisCache> vehicles;
  std::shared_ptr<CarAnalysisCache> cars;
  // Absent without a mail server.
  std::shared_ptr<email::Mailer> mailer;
  // Absent when the update check is off.
  std::shared_ptr<updatecheck::Cache> updates;
  // Where the features register their counters; the program's is the one
  // "/metrics" shows. Absent: nothing is counted.
  std::shared_ptr<metrics::Registry> metrics;
  // What the frame around a full page shows besides its section.
  FrameInputs frame;
  // The branded not-found page, for routes that show it for their own misses.
  http::Handler notFoundPage;

  // The command base every command set holds.
  Commands commands() const { return Commands{writer, bus, profileOf}; }
};

}  // namespace movantra::features::ledger
