#pragma once
// Opening the read-only reference files that lie beside the main database
// (tgdata.db and the others): shared by their readers.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::db {
class Pool;
class Conn;
}  // namespace movantra::db

namespace movantra::tgdata {

// Opens path read-only and query-only, never creating it, with a pool as
// wide as the main database's read pool, and reads its schema once so that
// a file that is not a database fails here. An empty path or a missing file
// gives no pool (nullptr) and no error; a file that cannot be examined,
// opened or read gives the error.
Result<std::shared_ptr<db::Pool>> openReference(const std::string& path);

// Whether table has the column; any error answers false. Both names are
// bound as parameters.
bool hasColumn(db::Conn& pool, std::string_view table, std::string_view column);

}  // namespace movantra::tgdata
