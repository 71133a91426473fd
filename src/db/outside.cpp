#include "db/outside.hpp"

#include "db/pool_state.hpp"

namespace movantra::db {
namespace {

// The steps between two looks at the limit.
constexpr int kStepUnit = 1000;

}  // namespace

Result<std::vector<SchemaObject>> readSchema(Conn& c) {
  auto rows = MOVANTRA_TRY(c.query("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name"));
  std::vector<SchemaObject> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    SchemaObject o;
    MOVANTRA_TRY(rows.scan(o.type, o.name, o.table, o.sql));
    out.push_back(std::move(o));
  }
  return out;
}

StepLimitedFile::StepLimitedFile(const std::string& path, uint64_t steps)
    : limit_(steps), pool_(std::make_unique<Pool>(path, PoolKind::Reference, 1)) {}

StepLimitedFile::~StepLimitedFile() {
  // The connection goes before the counter its handler reads.
  pool_.reset();
}

int StepLimitedFile::onProgress(void* p) {
  auto* self = static_cast<StepLimitedFile*>(p);
  if (self->limit_ == 0) return 0;
  self->used_ += kStepUnit;
  if (self->used_ <= self->limit_) return 0;
  self->spent_ = true;
  return 1;
}

Result<std::unique_ptr<StepLimitedFile>> StepLimitedFile::open(const std::string& path, uint64_t steps) {
  std::unique_ptr<StepLimitedFile> f(new StepLimitedFile(path, steps));
  MOVANTRA_TRY(f->pool_->connect());
  // The pool holds its one connection idle now; nothing else uses it yet.
  auto state = f->pool_->state();
  std::lock_guard lock(state->mu);
  for (const auto& c : state->all) sqlite3_progress_handler(c->handle(), kStepUnit, &StepLimitedFile::onProgress, f.get());
  return f;
}

void StepLimitedFile::lift() {
  limit_ = 0;
  spent_ = false;
}

Result<std::vector<SchemaObject>> migratedSchema(const std::vector<Migration>& migrations,
                                                 const std::set<int64_t>& versions) {
  std::vector<Migration> chosen;
  for (const auto& m : migrations)
    if (versions.contains(m.version)) chosen.push_back(m);
  // One connection, so the database in memory lives as long as the pool.
  Pool memory(":memory:", PoolKind::Writer, 1);
  MOVANTRA_TRY(migrateQuietly(memory, chosen));
  auto schema = readSchema(memory);
  (void)memory.close();
  return schema;
}

}  // namespace movantra::db
