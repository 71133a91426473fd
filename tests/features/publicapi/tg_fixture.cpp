// Writes the tgdata.db of the public MCP client tests into a folder: two
// Golf and Polo codes beside the program's database.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "fixture.hpp"

int main(int argc, char** argv) {
  using namespace movantra::tgdata::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: tg_fixture <folder>\n");
    return 2;
  }
  std::string sql = schema(Layout::Current) +
                    "INSERT INTO meta VALUES ('schema_version', '3'), ('source', 'fixture');\n" +
                    insert({.code = "1AA101", .make = "VW", .model = "GOLF"}, Layout::Current) +
                    insert({.code = "1AB234", .make = "VW", .model = "POLO"}, Layout::Current);
  sqlite3* db = nullptr;
  if (sqlite3_open((std::string(argv[1]) + "/tgdata.db").c_str(), &db) != SQLITE_OK) return 1;
  char* err = nullptr;
  int rc = sqlite3_exec(db, ("BEGIN;\n" + sql + "COMMIT;").c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) std::fprintf(stderr, "%s\n", err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}
