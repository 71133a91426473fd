#pragma once
// The garage read tools an assistant calls over the Model Context Protocol,
// and what their registrar is handed.
//
//   PrivateDeps deps{.TenantDB = ..., .Account = ..., .Audit = ...};
//   AddPrivateTools(server, deps);  // list_cars, get_car, list_entries, upcoming, service_history, spend_summary
//
// Every tool runs in the read frame: the call's account and garage database
// are resolved, one "mcp.read" audit record is written, and a failure comes
// back to the assistant as an error result carrying its message.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "mcp/server.hpp"
#include "model/analysis.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::features::ledger {
class Queries;
}  // namespace movantra::features::ledger

namespace movantra::features::assistant {

// The garage database of an account, and what to run when the call is done.
struct Garage {
  std::shared_ptr<db::Pool> DB;
  std::function<void()> Release;
};

// An upload address for people, handed out by the upload tools.
struct UploadLink {
  std::string URL;
  std::string Token;
};

struct PrivateDeps {
  std::function<Result<Garage>(const Context&, const std::string& account)> TenantDB;
  // The account of the call; empty when the request carries none.
  std::function<std::string(const Context&)> Account;
  // Writes one audit record of a tool call: account, verb, tool, named values.
  std::function<void(const Context&, const std::string& account, const std::string& verb,
                     const std::string& tool, const mcp::json& values)>
      Audit;
  std::string AppURL;
  std::function<Result<UploadLink>(const Context&, const std::string& carID)> UploadEndpoint;
};

// Registers the six read tools in their order.
void AddPrivateTools(mcp::Server& server, const PrivateDeps& deps);

// The read frame of a tool whose input is one car id: the account, the
// garage, the "mcp.read" audit record {"args": {"car_id": ...}}, and the
// body's error as an error result.
using CarToolBody = std::function<Result<mcp::json>(const Context&, const ledger::Queries&, const std::string& carID)>;
std::function<mcp::ToolResult(const mcp::Call&, const mcp::json&)> withGarageCar(PrivateDeps deps, std::string tool,
                                                                              CarToolBody body);

// Registers request_invoice_upload and check_invoice_scan when the host
// supplies an application URL or an upload endpoint; else nothing.
void AddUploadTools(mcp::Server& server, const PrivateDeps& deps);

// Writes one "action" row to event_log with the detail
// {"account":...,"tool":...,<values>} (keys sorted, values over the first
// two). Never fails its caller: a failure is logged.
void LogMCPEvent(db::Conn& db, const std::string& account, const std::string& verb, const std::string& tool,
                 const mcp::json& values);

// The most an audit detail keeps of one value, in bytes.
inline constexpr std::size_t kMCPAuditValueBytes = 1024;

// The compact detail JSON of LogMCPEvent: top-level keys sorted, nested
// records in their own key order. Each argument of "args", and each other
// value, whose text (or JSON) is longer than kMCPAuditValueBytes is kept as
// {"cut": its first kMCPAuditValueBytes bytes, "length": its length in bytes}.
std::string mcpEventDetail(const std::string& account, const std::string& tool, const mcp::json& values);

// Free text that people or OCR wrote, between the markers that tell the
// assistant to treat it as data; empty for empty or blank text.
std::string fenceUntrusted(const std::string& text);

// Every car of every profile, each once, in the garage order: profiles by
// default first then oldest, their cars as the store lists them.
Result<std::vector<model::CarAnalysis>> garageCars(const ledger::Queries& q);

}  // namespace movantra::features::assistant
