#pragma once
// The stdio transport: one JSON-RPC message per line on the input, each
// reply one line on the output, nothing else on the output.
//
// The input is read on the calling thread, which answers pings, the tool
// list and the other small requests itself. Each tools/call runs on a
// thread of its own, so a call that waits for the client (an elicitation
// within the call, 2025-11-25) holds up nothing else; the client's answer
// reaches it by the id of the request. notifications/cancelled cancels the
// context of the call it names, which then gets no reply. A line longer than
// kMaxStdioLine is discarded up to its line break and answered with
// kInvalidRequest (id null); the reading goes on.
#include <cstddef>

#include "core/context.hpp"
#include "core/error.hpp"
#include "mcp/server.hpp"

namespace movantra::mcp {

inline constexpr std::size_t kMaxStdioLine = std::size_t(1) << 20;
// Tool calls running at once; one more is refused with kInternalError.
inline constexpr std::size_t kMaxStdioCalls = 16;

// Serves until the input ends or ctx is cancelled (both end without error);
// the calls still running are waited for (a call waiting for the client's
// answer then fails). A read or write failure is the error ("read: ...",
// "write: ...").
Result<void> serveStdio(Server& server, const Context& ctx, int inFd = 0, int outFd = 1);

}  // namespace movantra::mcp
