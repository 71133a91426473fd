// The JSON members that the precompiled header declares extern
// (json_instances.hpp), compiled once for every executable of the build.
#include "json_instances.hpp"

MOVANTRA_JSON_INSTANCES()
