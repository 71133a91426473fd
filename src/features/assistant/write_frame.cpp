// The write frame: the confirmation protocol, the state of a call, and the
// checks every write tool shares.
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "auth/bytes.hpp"
#include "core/goquote.hpp"
#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/assistant/write_tools.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"

namespace movantra::features::assistant {
namespace {

using mcp::json;

// The whole answer for a client that cannot show a prompt. withWrite sends it after the tool has
// run up to confirm, so a call with bad arguments gets the argument error instead of this text.
constexpr std::string_view kCannotConfirm =
    "Nothing was written. This assistant cannot show confirmation prompts (MCP elicitation), and Movantra only "
    "records a change after the user confirms it. Reading the garage works; to record or correct entries, use an "
    "assistant that supports MCP confirmations, or make the change in the Movantra app.";
constexpr std::string_view kArgsChanged = "the arguments changed after the confirmation was shown, so nothing was written";
// Used in three places: a call that arrives without params, a prompt request that failed, and a
// tool that still asks for input after it was given an answer.
constexpr std::string_view kNoParams = "this write needs confirmation and none could be requested";
// confirm puts this in front of the message and withWrite cuts off the same number of characters
// to get the bare prompt back. An error of kind kNeedInput must therefore begin with this prefix,
// whoever raises it.
constexpr std::string_view kNeedInputPrefix = "confirmation required: ";
constexpr std::string_view kExpired = "this confirmation has expired, ask again";
constexpr std::string_view kCancelled = "the call was cancelled, so nothing was written";

// The schema has no properties, so the form asks for no data. The only thing that counts in the
// reply is its "action", which confirm and acceptedResponse read.
json confirmRequest(const std::string& message) {
  return {{"mode", "form"},
          {"message", message},
          {"requestedSchema", {{"type", "object"}, {"properties", json::object()}}}};
}

// The states that completed a write in this process, with their results
// and the time their nonce was drawn: a repeated accepted call answers the
// earlier result instead of writing. A state older than kWriteStateLifetime
// is refused before it is looked up, so it is forgotten then.
struct CompletedWrites {
  struct Done {
    json result;
    // Taken from the nonce and not from the moment of the write, so an entry is dropped at the
    // same age at which confirm starts to refuse its state.
    std::chrono::system_clock::time_point issued;
  };
  std::mutex mu;
  std::map<std::string, Done, std::less<>> results;

  // Takes no lock of its own: the caller must hold mu. The comparison is the same one confirm uses
  // for expiry, so a state is either still answerable from the map or refused as expired.
  void prune(std::chrono::system_clock::time_point now) {
    std::erase_if(results, [&](const auto& kv) { return now - kv.second.issued > kWriteStateLifetime; });
  }
};

// Waits for the write gate; false when the call is cancelled first.
bool enterGate(std::timed_mutex& gate, const Context& ctx) {
  // Waits in steps of 50 ms, because a plain lock() could not notice a cancellation while another
  // call holds the gate.
  while (!gate.try_lock_for(std::chrono::milliseconds(50)))
    if (ctx.cancelled()) return false;
  // The call may have been cancelled during the last wait that got the lock. The gate is given
  // back here, since on false the caller does not own it and will not unlock it.
  if (ctx.cancelled()) {
    gate.unlock();
    return false;
  }
  // On true the mutex is still locked. The caller takes it over with std::adopt_lock.
  return true;
}

// A quiet test that only decides whether an earlier result may be replayed. Anything malformed
// reads as "not accepted", and confirm later gives the exact reason to the user.
bool acceptedResponse(const mcp::Call& call) {
  if (!call.inputResponses || !call.inputResponses->is_object()) return false;
  auto r = call.inputResponses->find(kConfirmKey);
  return r != call.inputResponses->end() && r->is_object() && r->value("action", json()) == "accept";
}

}  // namespace

// Empty ids are left out instead of being sent as "", which fits writeOutputSchema, where car_id
// and entry_id are optional while ok and summary are required.
json WriteResult::encode() const {
  json j = {{"ok", true}};
  if (!CarID.empty()) j["car_id"] = CarID;
  if (!EntryID.empty()) j["entry_id"] = EntryID;
  j["summary"] = Summary;
  return j;
}

mcp::ToolResult toolError(std::string text) { return mcp::ToolResult::error(std::move(text)); }

// The result looks like "1700000000.<random text>". The seconds in front let stateIssued read the
// age of a state from the state itself, so nothing has to be stored when a prompt is sent.
std::string newWriteNonce(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto random = auth::randomBytes(16);
  if (random) return fmt::format("{}.{}", seconds, auth::base64URL(*random, false));
  // Without the secure source the nonce is still never drawn twice in this
  // process, which is all a state outlives.
  static std::atomic<uint64_t> drawn{0};
  // Pre-increment on the atomic gives each caller a different number, even when two calls fall in
  // the same second: "1700000000.n1", then "1700000000.n2".
  return fmt::format("{}.n{}", seconds, ++drawn);
}

// The state is the nonce, a ".", and an HMAC over tool, nonce and arguments. The nonce stays
// readable so that stateBinds can take it out and compute the same signature again from the
// arguments of the later call.
std::string signWriteState(std::string_view key, std::string_view tool, std::string_view nonce, const json& args) {
  std::string encoded;
  try {
    // dump() throws on text that is not valid UTF-8. Such arguments cannot be signed, so a marker
    // is returned that stateBinds refuses, and the write can never be confirmed.
    encoded = args.dump();
  } catch (const std::exception&) {
    return "unbindable-" + model::formatRFC3339(std::chrono::time_point_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now()));
  }
  // The tool name goes first, so a state accepted for one tool is no
  // acceptance for another with the same arguments; the nonce makes each
  // first call's state its own.
  std::string data;
  // The 2 counts the two newline separators. They keep the parts apart, so that characters cannot
  // move from the tool name into the nonce and still give the same signed text.
  data.reserve(tool.size() + nonce.size() + 2 + encoded.size());
  data.append(tool).push_back('\n');
  data.append(nonce).push_back('\n');
  data += encoded;
  return std::string(nonce) + "." + auth::base64URL(auth::hmacSha256(key, data), false);
}

namespace {

// The nonce of a state: everything before its last ".".
std::optional<std::string_view> stateNonce(std::string_view state) {
  // The search runs from the end because the nonce holds a "." too, while base64url text has none.
  // "1700000000.n1.SIG" gives "1700000000.n1". A state without a dot, or with nothing before it,
  // has no nonce.
  auto dot = state.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return state.substr(0, dot);
}

}  // namespace

// Signs the given arguments again under the nonce found in the state and compares the whole
// strings. One changed argument, another tool or another key gives a different signature and so
// false.
bool stateBinds(std::string_view key, std::string_view tool, const json& args, std::string_view state) {
  auto nonce = stateNonce(state);
  if (!nonce) return false;
  std::string want = signWriteState(key, tool, *nonce, args);
  // The comparison takes constant time, so its duration does not tell how many leading characters
  // of a guessed signature were right.
  return !want.starts_with("unbindable-") && auth::constantTimeEqual(want, state);
}

// Reads the seconds in front of the nonce's first ".". It does not check the signature, so callers
// run stateBinds first and trust the time only after that.
std::optional<std::chrono::system_clock::time_point> stateIssued(std::string_view state) {
  auto nonce = stateNonce(state);
  if (!nonce) return std::nullopt;
  auto dot = nonce->find('.');
  std::string_view digits = nonce->substr(0, dot);
  // At most 18 digits keeps the sum below 10^18, which fits in int64_t, so the loop below cannot
  // overflow.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// An empty elicitation object counts as form support, and so does one that names "form". A client
// that declares only "url" is refused, because confirmRequest always asks in form mode.
bool canConfirm(const mcp::Call* call) {
  if (!call || !call->clientCapabilities.is_object()) return false;
  auto e = call->clientCapabilities.find("elicitation");
  if (e == call->clientCapabilities.end() || !e->is_object()) return false;
  return e->contains("form") || !e->contains("url");
}

// Every write tool calls this after its checks and before its first write. Without an answer it
// fails with kNeedInput, which withWrite turns into a prompt; the tool then runs again from the
// top and passes here only with an accepted answer.
Result<void> confirm(const mcp::Call& call, std::string_view key, const std::string& message) {
  if (!call.hasParams) return fail("{}", kNoParams);
  const json* response = nullptr;
  if (call.inputResponses && call.inputResponses->is_object()) {
    if (auto r = call.inputResponses->find(kConfirmKey); r != call.inputResponses->end()) response = &*r;
  }
  if (!response) return failKind(std::string(kNeedInput), "{}{}", kNeedInputPrefix, message);
  // The binding is checked before the answer is looked at, so an "accept" that belongs to other
  // arguments counts for nothing. It also makes the issue time read below one that this server
  // signed.
  if (!call.requestState || !stateBinds(key, call.tool, call.arguments, *call.requestState))
    return fail("{}", kArgsChanged);
  auto issued = stateIssued(*call.requestState);
  if (!issued || std::chrono::system_clock::now() - *issued > kWriteStateLifetime) return fail("{}", kExpired);
  if (!response->is_object() || !response->contains("action") || !(*response)["action"].is_string())
    return fail("the confirmation came back in a form this server cannot read, so nothing was written");
  // Only the exact word "accept" goes through; a decline, a dismissal or an unknown action all end
  // here.
  if ((*response)["action"] != "accept") return fail("not confirmed, so nothing was written");
  return ok();
}

// The default profile sorts first and, among equals, the oldest one. If the query fails or the id
// is empty, the literal "default" is used, so the actor of an audit record is never blank.
std::string mcpActingProfile(db::Conn& db) {
  auto id = db.queryValue<std::string>("SELECT id FROM profiles ORDER BY is_default DESC, created_at LIMIT 1");
  if (!id || id->empty()) return "default";
  return *id;
}

// Checks the shape by hand before model::parseDate sees the text, so "2024-1-05" (nine characters)
// or "2024/01/05" is refused with the same message as any other bad date. Spaces around the date
// are allowed.
Result<model::Time> parseMCPDate(std::string_view text, std::chrono::system_clock::time_point now) {
  std::string_view s = trimSpace(text);
  auto bad = [&] { return fail("date must be YYYY-MM-DD, got {}", goQuote(text)); };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return bad();
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return bad();
  auto t = model::parseDate(s);
  if (!t) return bad();
  MOVANTRA_TRY(ledger::validateDateYear(*t));
  // Up to 365 days ahead is accepted, which leaves room for planned costs and the end of a charge.
  // The clock comes in as a parameter, so the limit can be checked against a fixed time.
  auto latest = std::chrono::time_point_cast<std::chrono::microseconds>(now + std::chrono::days(365));
  if (model::yearOf(*t) < 1900 || *t > latest)
    return fail("date {} is outside the plausible range ({} to one year ahead)", text, 1900);
  return *t;
}

Result<model::Time> parseMCPDate(std::string_view text) {
  return parseMCPDate(text, std::chrono::system_clock::now());
}

std::string newMCPID() { return newULID(); }

Result<model::Car> WriteCtx::requireCar(std::string_view carID) const {
  ledger::Queries q(*db);
  auto car = q.GetCar(carID);
  if (car) return car;
  // A missing row and a failed read get different messages: the first tells the assistant to call
  // list_cars, the second passes the database error on.
  if (car.error().is(db::kNoRows))
    return fail("no car with id {} in this garage \xE2\x80\x94 call list_cars first", goQuote(carID));
  return fail("could not read car {}: {}", goQuote(carID), car.error().message);
}

// Looks the car up first, so an unknown id is reported as unknown and not as a missing permission.
// Only then is the role of the acting profile on this car checked.
Result<model::Car> WriteCtx::requireWritableCar(std::string_view carID) const {
  auto car = requireCar(carID);
  if (!car) return car;
  if (!model::roleAllows(ledger::carRole(*db, profileID, carID), model::Access::Edit))
    return fail("profile {} may not change car {}; only its owner or an editor can", goQuote(profileID),
                goQuote(carID));
  return car;
}

std::function<mcp::ToolResult(const mcp::Call&, const json&)> withWrite(const WriteDeps& deps, std::string tool,
                                                                        WriteFn fn) {
  // Created once per registered tool and shared by all calls to that handler, because the lambda
  // holds the pointer. The results are lost when the process ends.
  auto completed = std::make_shared<CompletedWrites>();
  return [deps, tool, fn = std::move(fn), completed](const mcp::Call& call, const json& args) -> mcp::ToolResult {
    std::string account = deps.Account ? deps.Account(call.ctx) : std::string();
    // There is no audit record for this refusal, since the record itself needs an account.
    if (account.empty()) return toolError("no account on the request");
    auto audit = [&](const std::string& verb, const char* key, const std::string& text) {
      if (deps.Audit) deps.Audit(call.ctx, account, verb, tool, json{{key, text}});
    };
    auto deny = [&](const std::string& reason, std::string answer) {
      audit("mcp.denied", "reason", reason);
      return toolError(std::move(answer));
    };
    if (deps.RequireWrite) {
      // The audit log gets the short reason and the user the longer answer; deny takes both for
      // that purpose.
      if (auto r = deps.RequireWrite(call.ctx); !r)
        return deny("insufficient scope", "this needs write permission, which this connection was not granted");
    }
    if (!deps.TenantDB) {
      audit("mcp.denied", "reason", "tenant unavailable");
      return toolError("garage unavailable: no garage database");
    }
    auto garage = deps.TenantDB(call.ctx, account);
    if (!garage) {
      audit("mcp.denied", "reason", "tenant unavailable");
      return toolError(fmt::format("garage unavailable: {}", garage.error().message));
    }
    // Hands the garage back on every return path below. It is declared before the gate, so on
    // return the gate is unlocked first and the garage released after it.
    struct Release {
      std::function<void()> fn;
      ~Release() {
        if (fn) fn();
      }
    } release{garage->Release};

    WriteCtx wc;
    wc.db = garage->DB;
    wc.profileID = mcpActingProfile(*wc.db);
    wc.stateKey = deps.StateKey;
    wc.services = deps.Services;
    // Only logs when the record cannot be written; the caller is not told. Tools that need the
    // record to succeed or fail with their rows write it inside their own transaction.
    wc.audit = [db = wc.db](const ledger::EventRow& row) {
      if (auto r = ledger::writeEvent(*db, row); !r)
        log::Error("§117 write: §38 event_log", {{"error", r.error().message}, {"verb", row.Verb}});
    };
    std::function<void(const model::Event&)> sink;
    if (deps.Bus) sink = deps.Bus(account);
    // Always callable: without a bus the event is dropped, so tools need no check before they
    // publish.
    wc.publish = [sink](const model::Event& ev) {
      if (sink) sink(ev);
    };

    // One write at a time: a second call waits while the first one's
    // confirmation is open, and a call cancelled meanwhile writes nothing.
    std::unique_lock<std::timed_mutex> gate;
    if (deps.WriteGate) {
      if (!enterGate(*deps.WriteGate, call.ctx)) return deny(std::string(kCancelled), std::string(kCancelled));
      // enterGate already locked the mutex, so the guard adopts it and only takes care of the
      // unlock. In the stateless protocol the call that asks returns at once and frees the gate;
      // the older protocol keeps it while the prompt is open.
      gate = std::unique_lock<std::timed_mutex>(*deps.WriteGate, std::adopt_lock);
    }

    // A repeat of a call whose accepted state already wrote: the earlier result.
    bool stateless = call.protocolVersion == mcp::kStatelessVersion;
    // All conditions must hold before the result map is used: a repeat with a declined answer, or
    // with changed arguments under an old state, goes on to the tool and is refused by confirm.
    bool replayable = stateless && call.requestState && acceptedResponse(call) &&
                      stateBinds(deps.StateKey, tool, call.arguments, *call.requestState);
    if (replayable) {
      // With a gate in place, a second copy of an accepted call waits until the first has stored
      // its result and then finds it here. It writes no rows, no audit record and no event.
      std::lock_guard lock(completed->mu);
      completed->prune(std::chrono::system_clock::now());
      if (auto done = completed->results.find(*call.requestState); done != completed->results.end())
        return mcp::ToolResult::structured(done->second.result);
    }

    // The first run normally ends in confirm with kNeedInput, having only read and checked. In the
    // stateless protocol the answer comes in a new call, and this same line then does the write.
    auto result = fn(call, wc, args);
    if (!result && result.error().is(kNeedInput)) {
      std::string message = result.error().message.substr(kNeedInputPrefix.size());
      bool legacyCanAsk = !stateless && call.request;
      // The older protocol also needs a channel to ask through, which is call.request. The
      // stateless one returns the prompt as its result and needs only the client's capability.
      if (!canConfirm(&call) || (!stateless && !legacyCanAsk))
        return deny("client cannot confirm", std::string(kCannotConfirm));
      // A first call: a new nonce, so this write is not taken for an earlier one.
      std::string state = signWriteState(deps.StateKey, tool, newWriteNonce(std::chrono::system_clock::now()),
                                         call.arguments);
      // The client sends the state back together with the answer, so the server keeps nothing
      // about a prompt that is still open.
      if (stateless)
        return mcp::ToolResult::needInput(
            {{std::string(kConfirmKey), {{"method", "elicitation/create"}, {"params", confirmRequest(message)}}}},
            state);
      // 2025-11-25: ask within the call, then run the tool again with the answer.
      auto answer = call.request("elicitation/create", confirmRequest(message));
      // The prompt can stay open for a long time, so cancellation is checked again before the
      // second run, which may write.
      if (call.ctx.cancelled()) return deny(std::string(kCancelled), std::string(kCancelled));
      if (!answer) return deny(std::string(kNoParams), std::string(kNoParams));
      // A copy of the call with the answer and the state filled in, so confirm treats both
      // protocols alike. The tool starts from the top again and so reads the car and the role a
      // second time.
      mcp::Call again = call;
      again.inputResponses = json{{std::string(kConfirmKey), *answer}};
      again.requestState = state;
      result = fn(again, wc, args);
    }
    if (!result) {
      // A first request for input was dealt with above, so this one comes from the second run. A
      // call gets one prompt, not a loop of them.
      if (result.error().is(kNeedInput)) return deny(std::string(kNoParams), std::string(kNoParams));
      return deny(result.error().message, result.error().message);
    }
    // Reached only when the tool reported success, so the audit log has either this entry or a
    // denial for a call, not both.
    audit("mcp.write", "summary", result->Summary);
    json out = result->encode();
    if (replayable) {
      // Only successful writes are kept. A failed one may be sent again with the same state and
      // runs the tool anew, as long as the state has not expired.
      std::lock_guard lock(completed->mu);
      auto issued = stateIssued(*call.requestState).value_or(std::chrono::system_clock::now());
      completed->results.insert_or_assign(*call.requestState, CompletedWrites::Done{out, issued});
    }
    return mcp::ToolResult::structured(std::move(out));
  };
}

}  // namespace movantra::features::assistant
