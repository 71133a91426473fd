// Writes the garage fixture of the mcp tests into a new database file.
#include <cstdio>

#include "../features/assistant/garage_fixture.hpp"
#include "db/open.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mcp_fixture <database>\n");
    return 2;
  }
  auto opened = movantra::db::Open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  movantra::features::assistant::testing::seedGarage(**opened);
  (void)(*opened)->close();
  return 0;
}
