// The whole application on a fresh database in a temporary directory, for
// the browser test of the vehicle list. It binds 127.0.0.1 on a free port,
// prints "listening <port>" and serves until it is killed.

#include "e2e/assembled.hpp"

using namespace movantra;

int vehiclesServer(int, char**) { return e2e::runAssembled({.name = "vehicles", .version = "0.0.0-e2e"}); }
