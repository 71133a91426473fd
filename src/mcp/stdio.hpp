#pragma once
// The stdio transport: one JSON-RPC message per line on the input, each
// reply one line on the output, nothing else on the output.
#include "core/context.hpp"
#include "core/error.hpp"
#include "mcp/server.hpp"

namespace movantra::mcp {

// Serves until the input ends or ctx is cancelled (both end without error).
// A read or write failure is the error ("read: ...", "write: ...").
Result<void> serveStdio(Server& server, const Context& ctx, int inFd = 0, int outFd = 1);

}  // namespace movantra::mcp
