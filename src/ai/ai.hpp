#pragma once
// Whether AI features are usable for the acting profile and which language-
// model provider would receive the data; carried in every request of the
// application group as an ai::State.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "http/http.hpp"

namespace movantra::db {
class Conn;
class Pool;
}

namespace movantra::ai {

struct Provider {
  std::string ID;          // as stored in the setting ocr_provider
  std::string Name;        // display name; empty for the unknown provider
  std::string CountryKey;  // message key of the country where data is processed
  bool FADPAdequate = false;  // false: pages add the cross-border warning
  std::string NoteKey;     // message key of a note for that warning; empty for none
};

struct State {
  bool Enabled = true;
  bool KeyPresent = true;
  ai::Provider Provider;
};

// The provider of an id ("" means "mistral"); the unknown provider for an id
// outside the table.
Provider Resolve(std::string_view id);

void WithState(http::Request& req, State state);
// The request's state; without one, AI counts as on with a key and the
// default provider (the feature's own checks decide later).
State StateFromCtx(const http::Request& req);

// A key the operator supplies for all users; none in this edition.
std::string ManagedOCRKey();

// The state from the settings of a profile ("" for "default").
State StateFor(db::Conn& db, std::string_view profileID);

// The (enabled, key present) switches of each profile, read once per
// profile and write: a write re-renders every open stream, each asking for
// its profile's switches.
class KeptStates {
 public:
  explicit KeptStates(std::shared_ptr<db::Pool> reader) : reader_(std::move(reader)) {}
  std::pair<bool, bool> get(std::string_view profileID) const;

 private:
  std::shared_ptr<db::Pool> reader_;
  mutable std::mutex mu_;
  // The write generation each was read at.
  mutable std::map<std::string, std::pair<uint64_t, std::pair<bool, bool>>, std::less<>> byProfile_;
};

// Fills the state per request from the settings of the acting profile
// (profileID of the request, "" for "default").
http::Middleware Middleware(db::Conn& db, std::function<std::string(const http::Request&)> profileID);

}  // namespace movantra::ai
