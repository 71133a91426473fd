#include "ai/ai.hpp"

#include "db/db.hpp"
#include "settings/settings.hpp"

namespace movantra::ai {

namespace {
const http::ContextKey<State> kStateKey{"ai.state"};

const Provider kMistral{"mistral", "Mistral AI", "ai.country.fr_eu", true, ""};
}  // namespace

Provider Resolve(std::string_view id) {
  if (id.empty() || id == kMistral.ID) return kMistral;
  return Provider{"", "", "ai.country.unknown", false, "ai.note.unknown"};
}

void WithState(http::Request& req, State state) { req.setValue(kStateKey, std::move(state)); }

State StateFromCtx(const http::Request& req) {
  if (auto* s = req.value(kStateKey)) return *s;
  return State{true, true, Resolve("mistral")};
}

std::string ManagedOCRKey() { return ""; }

State StateFor(db::Conn& db, std::string_view profileID) {
  settings::Store s(db, std::string(profileID));
  State st;
  st.Enabled = s.GetWithDefault("ai_enabled", "true") == "true";
  st.KeyPresent = !s.GetWithDefault("ocr_api_key", "").empty() || !ManagedOCRKey().empty();
  st.Provider = Resolve(s.GetWithDefault("ocr_provider", ""));
  return st;
}

std::pair<bool, bool> KeptStates::get(std::string_view profileID) const {
  // Read before the settings are: a commit after this point moves it on.
  const uint64_t generation = db::writeGeneration();
  {
    std::lock_guard lock(mu_);
    if (auto it = byProfile_.find(profileID); it != byProfile_.end() && it->second.first == generation)
      return it->second.second;
  }
  auto st = StateFor(*reader_, profileID);
  const std::pair state{st.Enabled, st.KeyPresent};
  std::lock_guard lock(mu_);
  // The profiles are few; what an earlier write left is replaced in place.
  if (byProfile_.size() > 256) byProfile_.clear();
  auto& slot = byProfile_[std::string(profileID)];
  if (slot.first <= generation) slot = {generation, state};
  return state;
}

http::Middleware Middleware(db::Conn& db, std::function<std::string(const http::Request&)> profileID) {
  db::Conn* handle = &db;
  return [handle, profileID = std::move(profileID)](http::Handler next) -> http::Handler {
    return [handle, profileID, next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
      WithState(req, StateFor(*handle, profileID ? profileID(req) : std::string()));
      next(req, w);
    };
  };
}

}  // namespace movantra::ai
