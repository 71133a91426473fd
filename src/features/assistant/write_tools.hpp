#pragma once
// The garage write tools an assistant calls over the Model Context Protocol,
// and the frame every one of them runs in.
//
//   WriteDeps deps{private_deps};
//   deps.StateKey = *auth::randomBytes(32);
//   AddWriteTools(server, deps);  // create_car, add_entry, add_fill, ...
//
// No write tool writes before the user has accepted a message that restates
// the write. The first call answers an input request (2026-07-28) or asks
// through elicitation/create within the call (2025-11-25); the acceptance
// counts only for the tool and the exact arguments that were shown, bound by
// an HMAC-SHA256 state. Each first call draws a new nonce that travels in its
// state, so two identical writes the user confirms one by one both write. A
// state that completed a write is remembered for kWriteStateLifetime, so a
// repeated accepted call answers its earlier result and writes nothing; an
// older state is refused as expired. A cancelled call writes nothing, and
// write calls run one at a time: a second waits while the first one's
// confirmation is open.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "features/assistant/private_tools.hpp"
#include "features/ledger/audit.hpp"
#include "features/vehicles/commands.hpp"
#include "mcp/server.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"

namespace movantra::features::assistant {

// The key of the confirmation in the input requests and responses.
inline constexpr std::string_view kConfirmKey = "movantra.confirm";
// Error kind of the pending confirmation that confirm returns.
inline constexpr std::string_view kNeedInput = "need_input";
// How long a confirmation state is good for, and how long a completed one is
// remembered.
inline constexpr std::chrono::hours kWriteStateLifetime{24};

struct WriteDeps : PrivateDeps {
  // An error means this connection may not write; unset: every one may.
  std::function<Result<void>(const Context&)> RequireWrite;
  // Where a write announces itself; unset or nothing returned: no event.
  std::function<std::function<void(const model::Event&)>(const std::string& account)> Bus;
  // The key of the confirmation HMAC.
  std::string StateKey;
  // The vehicle services a disposal calls (the plate group's tax); unset: none.
  vehicles::CarServices Services;
  // Held by a write call from its start to its result, so that writes run
  // one at a time; AddWriteTools sets one for all its tools when none is set.
  std::shared_ptr<std::timed_mutex> WriteGate;
};

// What a tool's function receives for one call.
struct WriteCtx {
  std::shared_ptr<db::Pool> db;
  std::string profileID;
  // Stores one audit record on its own; a failure is logged, never returned.
  std::function<void(const ledger::EventRow&)> audit;
  std::function<void(const model::Event&)> publish;
  // The key of the confirmation state, for confirm.
  std::string stateKey;
  vehicles::CarServices services;

  // The car of this garage, or "no car with id ... — call list_cars first".
  Result<model::Car> requireCar(std::string_view carID) const;
  // requireCar, then the acting profile must be the car's owner or editor.
  Result<model::Car> requireWritableCar(std::string_view carID) const;
};

// The result of a completed write.
struct WriteResult {
  std::string CarID;
  std::string EntryID;
  std::string Summary;
  mcp::json encode() const;
};

using WriteFn = std::function<Result<WriteResult>(const mcp::Call&, WriteCtx&, const mcp::json& args)>;

// Registers the recording tools, then the correction tools and the status
// and publication tools, in their order.
void AddWriteTools(mcp::Server& server, const WriteDeps& deps);

// One write tool with the shared annotations and output schema, its handler
// in withWrite.
void addWriteTool(mcp::Server& server, const WriteDeps& deps, std::string name, std::string title,
                  std::string description, mcp::json input, WriteFn fn);
// update_entry, update_recurring_charge, update_car (correction_tools.cpp).
void addCorrectionTools(mcp::Server& server, const WriteDeps& deps);
// set_service_due, record_inspection, publish_car, update_showcase,
// dispose_car (status_tools.cpp).
void addStatusTools(mcp::Server& server, const WriteDeps& deps);

// The handler of one tool: account, permission, garage, acting profile, the
// function, the confirmation, the audit record and the result.
std::function<mcp::ToolResult(const mcp::Call&, const mcp::json&)> withWrite(const WriteDeps& deps,
                                                                             std::string tool, WriteFn fn);

// None when the user accepted these exact arguments; an error of kind
// kNeedInput ("confirmation required: <message>") while the acceptance is to
// be asked for; otherwise the refusal.
Result<void> confirm(const mcp::Call& call, std::string_view key, const std::string& message);

// A nonce of a first call: the time it was drawn (Unix seconds) and 16
// random bytes in base64url, joined by ".".
std::string newWriteNonce(std::chrono::system_clock::time_point now);
// The state of a call: the nonce, ".", and the HMAC-SHA256 over the tool
// name, the nonce and the compact JSON of the arguments in their member order,
// in base64url without padding (43 characters); "unbindable-<time>" when the
// arguments cannot be encoded.
std::string signWriteState(std::string_view key, std::string_view tool, std::string_view nonce,
                           const mcp::json& args);
// Whether state is the state of these arguments under key (its own nonce).
bool stateBinds(std::string_view key, std::string_view tool, const mcp::json& args, std::string_view state);
// When the nonce of a state was drawn; nothing for a state without one.
std::optional<std::chrono::system_clock::time_point> stateIssued(std::string_view state);

// Whether the client can show a confirmation form.
bool canConfirm(const mcp::Call* call);

mcp::ToolResult toolError(std::string text);

// The default profile, else the oldest; "default" when there is none.
std::string mcpActingProfile(db::Conn& db);

// YYYY-MM-DD between 1900 and one year from now, blanks around it ignored.
Result<model::Time> parseMCPDate(std::string_view text, std::chrono::system_clock::time_point now);
Result<model::Time> parseMCPDate(std::string_view text);

std::string newMCPID();

// The categories add_entry takes: the kinds offered to the assistant (none
// of buy, sell, fuel and electricity), in the kind table's order.
extern const std::vector<std::string> updateEntryCategories;

// Service items (catalogue keys with an interval, any case, blanks ignored)
// and the reason as tags; a reason without items gives none.
Result<std::vector<model::ServiceItemTag>> mcpServiceTags(const std::vector<std::string>& items,
                                                          std::string_view reason);
// "L" or "kWh".
Result<std::string> parseFillUnit(std::string_view unit);
// week, month, quarter or year.
Result<std::string> parseChargePeriod(std::string_view period);
// The car's charges of the category that have not ended; 0 when the count fails.
int64_t runningCharges(db::Conn& db, std::string_view carID, std::string_view category);

// A stored or new text in a confirmation: "(empty)" when blank, else the
// text untrimmed in double quotes with the escapes of goQuote.
std::string mcpQuoted(std::string_view text);
// Each entry of an update_car clear list, trimmed and lower-cased ("plate"
// read as license_plate), must be vin, license_plate or nickname.
Result<void> validateClearFields(const std::vector<std::string>& fields);

// The inspection kinds record_inspection takes.
struct InspectionKind {
  std::string label;                  // "MFK" or "Abgaswartung"
  std::string lastColumn;             // set to the inspection's date
  std::vector<std::string> dueColumns;  // emptied
};
Result<InspectionKind> parseInspectionKind(std::string_view kind);
// The day of an inspection: the date given, else now; a day later than one
// day after now is refused.
Result<model::Time> inspectionDay(std::string_view date, std::chrono::system_clock::time_point now);
// sold, scrapped or gifted (German words and short forms too).
Result<std::string> parseDisposalReason(std::string_view reason);
// Creates the car's interval row of the item when there is none (every_km
// and every_months 0), then writes both due figures: the reading when above
// 0 and the date when given, each emptied otherwise or with clear. The row id.
Result<std::string> upsertServiceDue(db::Conn& db, std::string_view carID, std::string_view item,
                                     std::optional<model::Time> dueDate, int64_t dueKm, bool clear);

}  // namespace movantra::features::assistant
