// Must not compile: the Result of a call that can fail is dropped.
#include "core/error.hpp"

namespace {
movantra::Result<void> save() { return movantra::fail("disk full"); }
}  // namespace

int main() {
  save();
  return 0;
}
