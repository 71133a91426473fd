// One executable for every browser test: "e2e_server <mode> [arguments]"
// runs the server of that mode (tests/e2e/modes.hpp), so the application is
// linked once for all of them. The browser tests' harness puts the mode
// named by MOVANTRA_E2E_MODE in front of their arguments.
#include <cstdio>
#include <string_view>

#include "e2e/modes.hpp"

namespace {

struct Mode {
  std::string_view name;
  int (*serve)(int argc, char** argv);
};

#define MOVANTRA_E2E_ENTRY(name, fn) Mode{name, fn},
constexpr Mode kModes[] = {MOVANTRA_E2E_MODES(MOVANTRA_E2E_ENTRY)};
#undef MOVANTRA_E2E_ENTRY

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    std::string_view want = argv[1];
    for (const Mode& m : kModes)
      if (m.name == want) return m.serve(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "usage: %s <mode> [arguments]; modes:", argc > 0 ? argv[0] : "e2e_server");
  for (const Mode& m : kModes) std::fprintf(stderr, " %.*s", static_cast<int>(m.name.size()), m.name.data());
  std::fprintf(stderr, "\n");
  return 2;
}
