// Data steps of migrations whose rules SQL cannot express, by version. Each
// runs after its migration's SQL, in the same transaction.
#include "db/migrate.hpp"

namespace movantra::db {

std::map<int64_t, std::function<Result<void>(Conn&)>> migrationCodeSteps() { return {}; }

}  // namespace movantra::db
