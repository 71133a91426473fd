// The schema that the migrations build, and the data they carry along.
//
// The golden file lists every table of the final schema with its columns
// (PRAGMA table_info), its indexes (index_list with index_info, and the
// condition of a partial index) and its foreign keys (foreign_key_list). It is
// written from the schema's description, not produced from the migrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/migrate.hpp"
#include "db/open.hpp"
#include "log/log.hpp"
#include "support.hpp"

namespace movantra::db {
namespace {

using movantra::testing::TempDir;

// Opens a database with a chosen list of migrations, so that a test can stop at an older version.
// It throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
// value; the exception fails the running test with the message.
std::shared_ptr<Pool> open(const std::string& path, const std::vector<Migration>& list) {
  auto w = Open(path, list);
  if (!w) throw std::runtime_error("open: " + w.error().message);
  return *w;
}

// With the program's full list: opening runs the migrations that the file's schema_migrations
// table does not have yet, so a fresh file gets all of them and an older one the rest.
std::shared_ptr<Pool> open(const std::string& path) { return open(path, AllMigrations()); }

// The program's list up to the migration of `version`, with it or without it.
std::vector<Migration> listUntil(int64_t version, bool including) {
  // The cut follows the order of the list, not the numbers. As 28 stands before 27, listUntil(28,
  // false) ends with version 26, and listUntil(27, false) already contains 28.
  std::vector<Migration> out;
  for (auto& m : AllMigrations()) {
    if (m.version == version) {
      if (including) out.push_back(m);
      return out;
    }
    out.push_back(m);
  }
  // A mistyped version must stop the test; returning the full list instead would run the migration
  // under test before its rows are in place.
  throw std::logic_error("no migration " + std::to_string(version));
}

// Rows as text: columns joined by "|", rows by "\n", NULL as "NULL".
std::string rowsText(Conn& c, const std::string& sql) {
  // Errors come back as text instead of failing here. The caller's comparison then fails and
  // prints the message next to the expected rows.
  auto rows = c.query(sql);
  if (!rows) return "error: " + rows.error().message;
  std::string out;
  bool first = true;
  while (true) {
    auto more = rows->next();
    // Two answers in one: the outer value is missing when the step failed, the inner one is false
    // after the last row. An error halfway drops the rows gathered so far, so a partial result
    // cannot pass for a complete one.
    if (!more) return "error: " + more.error().message;
    if (!*more) break;
    // The separator goes before each row but the first, so the text has no newline at its end. A
    // query without rows gives an empty text.
    if (!first) out += "\n";
    first = false;
    for (int i = 0; i < rows->columnCount(); ++i) {
      if (i) out += "|";
      // A NULL and a stored text "NULL" look the same here. Queries in which the difference
      // matters, or that want a shorter mark, replace NULL themselves with IFNULL.
      out += rows->isNull(i) ? std::string("NULL") : std::string(rows->textAt(i));
    }
  }
  return out;
}

// One string per row of the result, split from rowsText at the newlines. A row of several columns
// stays joined by bars, and a value with a newline inside would fall into two entries. A failed
// query gives one entry with the error text, which then shows up in the dump. No rows give an
// empty vector.
std::vector<std::string> column(Conn& c, const std::string& sql) {
  std::vector<std::string> out;
  std::istringstream in(rowsText(c, sql));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Turns each run of blanks, tabs and line breaks into one space and drops those at both ends, so
// that the layout of a statement does not count. For example "a =\n   1 " becomes "a = 1".
std::string collapseSpaces(std::string_view s) {
  std::string out;
  for (char ch : s) {
    bool space = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r';
    // An empty result counts like a preceding space, which is what removes the leading ones.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : ch;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The schema in the golden file's form; tables, indexes and foreign keys are
// sorted by name so that only the schema itself decides the text.
std::string dumpSchema(Conn& c) {
  // Goes table by table: columns, then indexes, then foreign keys. The line forms and their
  // indentation must match the golden file character for character, since schemaDiff compares
  // whole lines. Changing a label here means changing that file as well.
  std::ostringstream out;
  for (const auto& t :
       column(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    out << "table " << t << "\n";
    // Columns keep their declared order through cid, so a column in a different place is a
    // difference. The default needs IFNULL because joining text with NULL gives NULL in SQL, which
    // would wipe out the whole line. The word notnull is quoted because it is a keyword in SQLite.
    for (const auto& line : column(c, "SELECT name || ' type=' || type || ' notnull=' || \"notnull\" || ' default=' || "
                                      "IFNULL(dflt_value, 'NULL') || ' pk=' || pk FROM pragma_table_info('" +
                                          t + "') ORDER BY cid"))
      out << "  column " << line << "\n";
    std::vector<std::string> indexes;
    for (const auto& line :
         column(c, "SELECT name || '|' || \"unique\" || '|' || origin || '|' || partial FROM pragma_index_list('" + t +
                       "')")) {
      // Takes the row apart again: f[0] is the name, f[1] whether it is unique, f[2] its origin
      // and f[3] whether it is partial. This relies on index names without a bar, which would
      // shift the fields.
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string part; std::getline(in, part, '|');) f.push_back(part);
      // The order by seqno matters, since an index on (a, b) serves other queries than one on (b,
      // a). An indexed expression has no column name and appears as NULL.
      auto cols = column(c, "SELECT name FROM pragma_index_info('" + f[0] + "') ORDER BY seqno");
      std::string joined;
      for (const auto& col : cols) joined += (joined.empty() ? "" : ",") + col;
      std::string entry = "  index " + f[0] + " unique=" + f[1] + " origin=" + f[2] + " partial=" + f[3] +
                          " columns=" + joined;
      if (f[3] == "1") {
        std::string sql = rowsText(c, "SELECT sql FROM sqlite_master WHERE name = '" + f[0] + "'");
        // Takes the last " WHERE ", in capitals and with a space on both sides, and skips its 7
        // characters. For "... ON trips(car_id) WHERE ended_at IS NULL" the rest is "ended_at IS
        // NULL". If the word is written or spaced differently, the line gets "where=?" and so
        // differs from the golden file.
        auto at = sql.rfind(" WHERE ");
        entry += " where=" + collapseSpaces(at == std::string::npos ? "?" : sql.substr(at + 7));
      }
      indexes.push_back(entry);
    }
    // Whole lines are sorted; as each begins with the index name, this is the order by name.
    std::sort(indexes.begin(), indexes.end());
    for (const auto& i : indexes) out << i << "\n";
    // The words from, to and table are SQL keywords and need their double quotes. Both actions are
    // part of the line, so a key that lost its cascade on delete shows as a difference.
    for (const auto& line :
         column(c, "SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') on_update=' || on_update || "
                   "' on_delete=' || on_delete FROM pragma_foreign_key_list('" +
                       t + "') ORDER BY \"from\""))
      out << "  foreign_key " << line << "\n";
  }
  return out.str();
}

// Reads the file whose path the build passes in as a macro. If it cannot be read, the message
// takes the place of the text, and schemaDiff then reports it as a missing line next to the full
// schema.
std::string goldenSchema() {
  const std::string path = MOVANTRA_SCHEMA_GOLDEN;
  std::ifstream in(path);
  if (!in) return "cannot read " + path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty when the schemas agree; else the lines that differ, each with its
// table, so that a failure names the column or index at fault.
std::string schemaDiff(const std::string& want, const std::string& got) {
  // Equal texts end here, so everything below only serves to explain a failure.
  if (want == got) return "";
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    // The table named by the latest "table" line. It is put before each following line, because
    // the same column line can occur in many tables; without it, an id column lost from one table
    // would be hidden by the id column of another.
    std::string table;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("table ")) table = line.substr(6);
      out.push_back(line.starts_with("table ") ? line : table + ":" + line);
    }
    return out;
  };
  auto w = lines(want), g = lines(got);
  // The sets answer whether a line occurs on the other side, whatever its position. A column whose
  // default changed is thus reported twice: the wanted form as missing, the present form as
  // unexpected.
  std::multiset<std::string> ws(w.begin(), w.end()), gs(g.begin(), g.end());
  std::string out;
  for (const auto& l : w)
    if (!gs.contains(l)) out += "\n  missing: " + l;
  for (const auto& l : g)
    if (!ws.contains(l)) out += "\n  unexpected: " + l;
  // Each line exists on both sides and yet the texts differ, so the order is the likely cause, as
  // with two columns that changed places. The first position at which they part is reported,
  // counted from 1.
  if (out.empty()) {
    for (size_t i = 0; i < std::min(w.size(), g.size()); ++i)
      if (w[i] != g[i]) return "same lines in another order; line " + std::to_string(i + 1) + " is " + g[i] +
                              ", expected " + w[i];
    // Reading by lines hides the final newline, so a text that only lacks that one ends up here.
    return "the texts differ in their line ends";
  }
  return out;
}

// Collects the "running migration" records logged while it lives.
class MigrationLog {
 public:
  // Keeps the current handler first and then installs its own, which calls back into this object.
  // Create it before the open() whose migrations are to be counted; records logged earlier are not
  // seen.
  MigrationLog() : previous_(log::defaultHandler()) {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info, [this](std::string_view line) {
      // Other records at this level, such as those of the opening itself, are dropped and do not
      // disturb the counts.
      if (line.find("running migration") == std::string_view::npos) return;
      // The handler runs on whichever thread logs, so the list is guarded here and in lines().
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }));
  }
  // Gives the earlier handler back before the members go, because the installed one holds a
  // pointer to this object. Two of these must therefore end in the reverse order of their
  // creation, as local variables do.
  ~MigrationLog() { log::setDefault(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    // Returns a copy, so the caller can read it without the lock while logging goes on.
    return lines_;
  }

 private:
  std::shared_ptr<log::Handler> previous_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Migration records of the runs that a test does not look at stay out of the output.
class QuietLog : public ::testing::Environment {
 public:
  // Raises the default level to warnings before the first test. A MigrationLog puts an Info
  // handler in its place for its own lifetime and then restores this one.
  void SetUp() override { log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn)); }
};
// The variable exists only so that the registration runs during static initialisation, before main
// starts the tests. gtest takes ownership of the environment and deletes it.
const auto* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

TEST(SchemaMigrations, ListRunsInItsOwnOrder) {
  auto list = AllMigrations();
  // A new migration changes this number and the other counts of 86 in these tests.
  ASSERT_EQ(list.size(), 86u);
  std::vector<int64_t> want;
  for (int64_t v = 1; v <= 86; ++v) want.push_back(v);
  // Positions count from 0, so want[26] holds 27 and want[27] holds 28 until the swap.
  std::swap(want[26], want[27]);  // 28 stands before 27
  std::vector<int64_t> got;
  for (const auto& m : list) {
    got.push_back(m.version);
    // An empty entry would still be recorded as run, so name and statement are checked for each
    // version.
    EXPECT_FALSE(m.name.empty()) << m.version;
    EXPECT_FALSE(m.sql.empty()) << m.version;
  }
  EXPECT_EQ(got, want);
}

TEST(SchemaMigrations, FreshDatabaseHasTheWholeSchema) {
  TempDir dir;
  // Must stand before the open, which is when the migrations run.
  MigrationLog log;
  auto w = open(dir.file("movantra.db"));

  // The four numbers together leave no gap: 86 different versions between 1 and 86 are each of
  // them exactly once.
  EXPECT_EQ(rowsText(*w, "SELECT count(*), min(version), max(version), count(DISTINCT version) FROM schema_migrations"),
            "86|1|86|86");
  // The table of versions does not tell in which order they ran, so that is read from the log. The
  // records at positions 26 and 27 must be those of 28 and 27.
  auto ran = log.lines();
  ASSERT_EQ(ran.size(), 86u);
  EXPECT_NE(ran[26].find("version=28"), std::string::npos) << ran[26];
  EXPECT_NE(ran[27].find("version=27"), std::string::npos) << ran[27];

  EXPECT_EQ(schemaDiff(goldenSchema(), dumpSchema(*w)), "");
  // These totals are written out besides the golden file, so a mistake made in that file and in a
  // migration alike would still have to agree with them.
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM pragma_table_info('cars')"), "62");
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM pragma_table_info('entries')"), "21");
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND type = 'table'"), "34");
  // The dump covers tables, indexes and foreign keys only, so a view or trigger left behind by a
  // migration would go unnoticed without this count.
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger')"), "0");
  // SQLite creates this table by itself as soon as a table with AUTOINCREMENT exists. The dump
  // skips names of this kind, hence the separate check.
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");

  // The seeded rows.
  EXPECT_EQ(rowsText(*w, "SELECT id, name, is_default FROM profiles"), "default|Mein Profil|1");
  // Values are stored as text, so 0.10 keeps its last zero. The rows reflect the end of the whole
  // list: the ocr_enabled switch is gone and ai_enabled is there, as the rule for version 35 below
  // describes.
  EXPECT_EQ(rowsText(*w, "SELECT profile_id, key, value FROM settings ORDER BY key"),
            "default|ai_enabled|true\n"
            "default|default_currency|CHF\n"
            "default|depreciation_annual_rate|0.10\n"
            "default|depreciation_ev_factor|1.25\n"
            "default|depreciation_rate|0.15\n"
            "default|depreciation_year1_drop|0.20\n"
            "default|imputed_interest_rate|0.03\n"
            "default|ocr_api_key|\n"
            "default|ocr_monthly_cap|10\n"
            "default|ocr_provider|mistral");
  // The ids are generated and cannot be predicted, so only their form is checked: 32 characters,
  // all of them lower-case hex digits. The rows are sorted by price for the same reason. A source
  // without a vehicle shows as "-".
  EXPECT_EQ(rowsText(*w, "SELECT profile_id, IFNULL(car_id, '-'), label, chf_per_kwh, "
                         "length(id) = 32 AND id NOT GLOB '*[^0-9a-f]*' FROM charge_sources ORDER BY chf_per_kwh"),
            "default|-|Zuhause|0.18|1\n"
            "default|-|Öffentlich AC|0.45|1\n"
            "default|-|Öffentlich DC|0.6|1");
  // Three different ids show that one was generated for each row and not once for the whole
  // statement.
  EXPECT_EQ(rowsText(*w, "SELECT count(DISTINCT id) FROM charge_sources"), "3");
  // The table names come from the database, so a table added later is covered without a change
  // here. If it is to start with rows, its name has to join the exceptions.
  for (const auto& t : column(*w, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                                  "('profiles', 'settings', 'charge_sources', 'schema_migrations') "
                                  "AND name NOT LIKE 'sqlite_%'"))
    EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM " + t), "0") << t;
}

TEST(SchemaMigrations, SecondOpenRunsNothing) {
  TempDir dir;
  std::string path = dir.file("movantra.db");
  // The state after the first open, kept outside the block so that it can be compared after the
  // second.
  std::string schema, ledger, seeds;
  {
    auto w = open(path);
    // An old stamp shows whether a ledger row is written again.
    ASSERT_TRUE(w->exec("UPDATE schema_migrations SET applied_at = '2001-01-01 00:00:00'"));
    schema = dumpSchema(*w);
    ledger = rowsText(*w, "SELECT version, applied_at FROM schema_migrations ORDER BY version");
    // The ids are part of this text: rows deleted and seeded again would have the same labels but
    // new ids.
    seeds = rowsText(*w, "SELECT id, label FROM charge_sources ORDER BY id");
    // Closes the first pool so that the second open starts from the file alone.
    ASSERT_TRUE(w->close());
  }
  // Starts only now, after the first open, so a single record already means that a migration ran
  // twice.
  MigrationLog log;
  auto w = open(path);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(dumpSchema(*w), schema);
  EXPECT_EQ(rowsText(*w, "SELECT version, applied_at FROM schema_migrations ORDER BY version"), ledger);
  EXPECT_EQ(rowsText(*w, "SELECT id, label FROM charge_sources ORDER BY id"), seeds);
  // A default profile inserted a second time would show here, whatever id it was given.
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM profiles"), "1");
}

// Version 28 stands before 27 in the list: a database that ran 27 but
// not 28 gets only 28.
TEST(SchemaMigrations, DatabaseMissingOnlyVersion28RunsOnly28) {
  TempDir dir;
  std::string path = dir.file("movantra.db");
  {
    // All versions but one, in the order of the list, so the file records 85 of them, up to 86.
    std::vector<Migration> without28;
    for (auto& m : AllMigrations())
      if (m.version != 28) without28.push_back(m);
    auto w = open(path, without28);
    ASSERT_TRUE(w->exec("UPDATE schema_migrations SET applied_at = '2001-01-01 00:00:00'"));
    // These vehicles are inserted before version 28 runs, so it has to sort existing rows into
    // groups and not just add a column.
    ASSERT_TRUE(w->execScript("INSERT INTO cars (id, name, category) VALUES ('c1', 'Vespa', 'motorcycle'), "
                              "('c2', 'Golf', 'sedan')"));
    // Confirms the starting point: if the column were already there, the rest of the test would
    // say nothing about version 28.
    ASSERT_EQ(rowsText(*w, "SELECT count(*) FROM pragma_table_info('cars') WHERE name = 'vehicle_group'"), "0");
    ASSERT_TRUE(w->close());
  }
  MigrationLog log;
  auto w = open(path);
  auto ran = log.lines();
  // The highest recorded version is 86, so a runner that only looked for higher numbers would run
  // nothing. One record shows that each version is looked up by itself.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_NE(ran[0].find("version=28"), std::string::npos) << ran[0];
  // The old stamp marks the 85 rows written before; only a row written by the second open has
  // another time.
  EXPECT_EQ(rowsText(*w, "SELECT version FROM schema_migrations WHERE applied_at <> '2001-01-01 00:00:00'"), "28");
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM schema_migrations"), "86");
  // The groups follow the categories: motorcycle becomes moto and sedan becomes car.
  EXPECT_EQ(rowsText(*w, "SELECT id, vehicle_group, gross_weight_kg, emission_class FROM cars ORDER BY id"),
            "c1|moto|0|0\nc2|car|0|0");
}

// A query and the rows it must give.
struct Check {
  std::string sql;
  // In the form of rowsText: columns joined by bars, rows by newlines, in the order that the query
  // asks for.
  std::string want;
};

// A migration that moves or rebuilds data, run on a database that an older
// program left at the version before it.
struct DataRuleCase {
  // Also the last part of the test's name in gtest, so it must be unique in the table and consist
  // of letters and digits.
  std::string name;
  int64_t version;                // the migration under test
  std::string arrange;            // rows at the version before it
  std::vector<Check> after;       // right after the migration
  // May be left out when later migrations do not touch the result. The general checks at the end
  // of the test run in any case.
  std::vector<Check> atTheEnd{};  // after every later migration too
};

// Makes gtest show the case by name in its messages instead of the raw bytes of the struct. gtest
// finds it through the type's namespace, so it has to stay in the same one.
void PrintTo(const DataRuleCase& c, std::ostream* os) { *os << c.name; }

class DataRules : public ::testing::TestWithParam<DataRuleCase> {};

// Opens the same file three times with a growing list: up to just before the version under test,
// up to and including it, and with all migrations. Each open runs only what is new, so the first
// checks see the effect of that one version and the last ones what the later versions made of it.
TEST_P(DataRules, CarriesTheData) {
  const auto& c = GetParam();
  TempDir dir;
  std::string path = dir.file("movantra.db");
  {
    auto w = open(path, listUntil(c.version, false));
    // The rows use the columns of that older schema, which may have been renamed or dropped since.
    // They go in as a script because a case can hold several statements.
    auto r = w->execScript(c.arrange);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(w->close());
  }
  {
    // The list is longer by one entry than before, so exactly the migration under test runs here.
    auto w = open(path, listUntil(c.version, true));
    for (const auto& check : c.after) EXPECT_EQ(rowsText(*w, check.sql), check.want) << check.sql;
    ASSERT_TRUE(w->close());
  }
  auto w = open(path);
  for (const auto& check : c.atTheEnd) EXPECT_EQ(rowsText(*w, check.sql), check.want) << check.sql;
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM schema_migrations"), "86");
  // A database that carried rows must end with the same schema as a fresh one, so a migration may
  // not depend on empty tables.
  EXPECT_EQ(schemaDiff(goldenSchema(), dumpSchema(*w)), "");
  // Lists rows whose foreign key leads to no parent. A rebuilt or renamed table could leave such
  // rows behind without an error at the time, so the end state is searched for them.
  EXPECT_EQ(rowsText(*w, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
}

// Cases often pair a plain row with one that must be left alone. At version 13, c3 already has a
// recurring charge, so its fixed costs of 900, 300 and 50 add nothing and r1 stays the only row.
// At 54 the second of three or more key segments goes, so a/b/c/d.pdf becomes a/c/d.pdf, while
// scan/one.jpg stays and x/p1/same.jpg keeps its key because x/same.jpg is taken. At 71, s3
// already has entry e3 and gets no event, and the existing evt_s4 is not overwritten.
const DataRuleCase kDataRules[] = {
    {"MakeAndModelFromName", 2,
     "INSERT INTO cars (id, name) VALUES ('c1', 'VW Golf GTI'), ('c2', 'Tesla'), ('c3', '');",
     {{"SELECT id, make, model FROM cars ORDER BY id", "c1|VW|Golf GTI\nc2|Tesla|\nc3||"}}},

    {"DefaultProfileOwnsEveryVehicle", 9, "INSERT INTO cars (id, name) VALUES ('c1', 'A'), ('c2', 'B');",
     {{"SELECT id, owner_profile_id FROM cars ORDER BY id", "c1|default\nc2|default"},
      {"SELECT id, name, is_default, IFNULL(email, '-') FROM profiles", "default|Mein Profil|1|-"}}},

    {"SettingsBecomeValuesOfTheDefaultProfile", 10,
     "INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', '2024-05-01 10:00:00');"
     "UPDATE settings SET value = '0.05' WHERE key = 'imputed_interest_rate';",
     {{"SELECT profile_id, key, value FROM settings WHERE key IN ('theme', 'imputed_interest_rate') ORDER BY key",
       "default|imputed_interest_rate|0.05\ndefault|theme|dark"},
      {"SELECT updated_at FROM settings WHERE key = 'theme'", "2024-05-01 10:00:00"},
      {"SELECT count(*) FROM settings", "8"}}},

    {"FixedCostsBecomeRecurringCharges", 13,
     "INSERT INTO cars (id, name, insurance_per_year, tax_per_year, parking_month_chf) VALUES"
     " ('c1', 'A', 1100, 400, 0), ('c2', 'B', 0, 0, 120), ('c3', 'C', 900, 300, 50);"
     "INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('r1', 'c3', 'insurance', 950);",
     {{"SELECT car_id, category, amount, period FROM recurring_charges ORDER BY car_id, category",
       "c1|insurance|1100.0|year\nc1|tax|400.0|year\nc2|parking_fixed|120.0|month\nc3|insurance|950.0|year"},
      {"SELECT count(*) FROM recurring_charges WHERE id <> 'r1' AND length(id) = 32 AND id NOT GLOB '*[^0-9a-f]*'",
       "3"},
      {"SELECT count(DISTINCT id) FROM recurring_charges", "4"}},
     {{"SELECT count(*) FROM pragma_table_info('cars') WHERE name IN "
       "('tax_per_year', 'insurance_per_year', 'parking_month_chf')",
       "0"},
      {"SELECT car_id, category, amount FROM recurring_charges WHERE car_id = 'c1' ORDER BY category",
       "c1|insurance|1100.0\nc1|tax|400.0"}}},

    {"EntriesRebuiltForEnergyFills", 15,
     "INSERT INTO cars (id, name) VALUES ('c1', 'A');"
     "INSERT INTO entries (id, car_id, date, description, type, amount, km, created_at, positions_json, category)"
     " VALUES ('e1', 'c1', '2024-01-02', 'Service', 'service', 350, 12000, '2024-01-03 08:00:00',"
     " '[{\"label\":\"Oil\",\"amount\":80}]', 'service');",
     {{"SELECT * FROM entries",
       "e1|c1|2024-01-02|Service|service|350.0|12000|2024-01-03 08:00:00|[{\"label\":\"Oil\",\"amount\":80}]|service|"
       "NULL|NULL|NULL|NULL"},
      {"SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'entries' AND sql IS NOT NULL ORDER BY name",
       "idx_entries_car_id\nidx_entries_date"}},
     {{"SELECT id, category, positions_json FROM entries",
       "e1|werkstatt|[{\"label\":\"Oil\",\"amount\":80}]"}}},

    {"DepreciationDefaultsKeepAChosenValue", 25,
     "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'depreciation_year1_drop', '0.30'),"
     " ('p2', 'depreciation_annual_rate', '0.05');",
     {{"SELECT profile_id, key, value FROM settings WHERE key LIKE 'depreciation_%' ORDER BY profile_id, key",
       "default|depreciation_annual_rate|0.10\ndefault|depreciation_ev_factor|1.25\n"
       "default|depreciation_rate|0.15\ndefault|depreciation_year1_drop|0.30\np2|depreciation_annual_rate|0.05"}}},

    {"TypeAndCategoryFoldIntoOneKind", 26,
     "INSERT INTO cars (id, name) VALUES ('c1', 'A');"
     "INSERT INTO entries (id, car_id, date, description, type, amount, km, category, quantity, unit) VALUES"
     " ('e01', 'c1', '2024-01-01', 'x', 'buy', 1, 1, '', NULL, NULL),"
     " ('e02', 'c1', '2024-01-01', 'x', 'sell', 1, 1, 'tires', NULL, NULL),"
     " ('e03', 'c1', '2024-01-01', 'x', 'upgrade', 1, 1, '', NULL, NULL),"
     " ('e04', 'c1', '2024-01-01', 'x', 'upgrade', 1, 1, 'tires', NULL, NULL),"
     " ('e05', 'c1', '2024-01-01', 'x', 'asset', 1, 1, 'fee', NULL, NULL),"
     " ('e06', 'c1', '2024-01-01', 'x', 'other', 1, 1, '', NULL, NULL),"
     " ('e07', 'c1', '2024-01-01', 'x', 'other', 1, 1, 'fee', NULL, NULL),"
     " ('e08', 'c1', '2024-01-01', 'x', 'energy', 1, 1, '', 40, 'L'),"
     " ('e09', 'c1', '2024-01-01', 'x', 'energy', 1, 1, '', NULL, NULL),"
     " ('e10', 'c1', '2024-01-01', 'x', 'energy', 1, 1, '', 42.5, 'kWh'),"
     " ('e11', 'c1', '2024-01-01', 'x', 'repair', 1, 1, 'repair', NULL, NULL),"
     " ('e12', 'c1', '2024-01-01', 'x', 'service', 1, 1, '', NULL, NULL),"
     " ('e13', 'c1', '2024-01-01', 'x', 'service', 1, 1, 'cleaning', NULL, NULL),"
     " ('e14', 'c1', '2024-01-01', 'x', 'service', 1, 1, 'bogus', NULL, NULL),"
     " ('e15', 'c1', '2024-01-01', 'x', 'other', 1, 1, 'insurance', NULL, NULL);",
     {{"SELECT id, category FROM entries ORDER BY id",
       "e01|buy\ne02|sell\ne03|upgrade\ne04|tires\ne05|other\ne06|other\ne07|fee\ne08|fuel\ne09|fuel\n"
       "e10|electricity\ne11|werkstatt\ne12|werkstatt\ne13|cleaning\ne14|other\ne15|other"},
      {"SELECT quantity, unit FROM entries WHERE id = 'e10'", "42.5|kWh"},
      {"SELECT count(*) FROM pragma_table_info('entries') WHERE name = 'type'", "0"}}},

    {"VehicleGroupsFromCategories", 28,
     "INSERT INTO cars (id, name, category) VALUES ('c1', 'A', 'motorcycle'), ('c2', 'B', 'rv'),"
     " ('c3', 'C', 'trailer'), ('c4', 'D', 'truck'), ('c5', 'E', 'sedan'), ('c6', 'F', 'suv');",
     {{"SELECT id, vehicle_group FROM cars ORDER BY id",
       "c1|moto\nc2|rv\nc3|trailer\nc4|truck\nc5|car\nc6|car"}}},

    {"OcrSwitchBecomesTheAiSwitch", 35,
     "UPDATE settings SET value = 'false', updated_at = '2024-02-03 04:05:06'"
     " WHERE profile_id = 'default' AND key = 'ocr_enabled';"
     "INSERT INTO settings (profile_id, key, value, updated_at) VALUES"
     " ('p2', 'ocr_enabled', 'true', '2024-01-01 00:00:00'),"
     " ('p3', 'ocr_enabled', 'true', '2024-01-01 00:00:00'),"
     " ('p3', 'ai_enabled', 'false', '2023-01-01 00:00:00');",
     {{"SELECT profile_id, value, updated_at FROM settings WHERE key = 'ai_enabled' ORDER BY profile_id",
       "default|false|2024-02-03 04:05:06\np2|true|2024-01-01 00:00:00\np3|false|2023-01-01 00:00:00"},
      {"SELECT count(*) FROM settings WHERE key = 'ocr_enabled'", "0"}}},

    {"VehiclePhotosMoveIntoBlobs", 46,
     "INSERT INTO profiles (id, name) VALUES ('p2', 'Zweit');"
     "INSERT INTO cars (id, name, owner_profile_id, photo_thumb, photo_full, photo_updated_at) VALUES"
     " ('c1', 'A', 'default', X'01', X'0203', '2024-03-01 10:00:00'),"
     " ('c2', 'B', NULL, X'', X'05', NULL),"
     " ('c3', 'C', 'p2', X'06', NULL, NULL);"
     "INSERT INTO car_assets (key, data, content_type) VALUES ('car-photo/default/c1-full.jpg', X'FF', 'image/png');",
     {{"SELECT key, hex(data), content_type FROM car_assets ORDER BY key",
       "car-photo/default/c1-full.jpg|0203|image/jpeg\n"
       "car-photo/default/c1-thumb.jpg|01|image/jpeg\n"
       "car-photo/default/c2-full.jpg|05|image/jpeg\n"
       "car-photo/p2/c3-thumb.jpg|06|image/jpeg"},
      {"SELECT count(*) FROM pragma_table_info('cars') WHERE name IN ('photo_thumb', 'photo_full')", "0"},
      {"SELECT photo_updated_at FROM cars WHERE id = 'c1'", "2024-03-01 10:00:00"}},
     // The photo becomes a document, and both lose the profile segment.
     {{"SELECT key FROM car_assets ORDER BY key",
       "car-photo/c1-full.jpg\ncar-photo/c1-thumb.jpg\ncar-photo/c2-full.jpg\ncar-photo/c3-thumb.jpg"},
      {"SELECT id, kind, asset_key, thumb_asset_key, sort_order FROM documents",
       "doc-photo-c1|photo|car-photo/c1-full.jpg|car-photo/c1-thumb.jpg|0"},
      {"SELECT document_id, car_id FROM document_cars", "doc-photo-c1|c1"}}},

    {"RetainedScansAndPhotosBecomeDocuments", 52,
     "INSERT INTO profiles (id, name) VALUES ('p2', 'Zweit');"
     "INSERT INTO cars (id, name, owner_profile_id, scan_asset_key, first_registration, created_at, photo_updated_at)"
     " VALUES ('c1', 'A', 'p2', 'ausweis/p2/s1.jpg', '2019-05-01', '2020-01-01 00:00:00', '2024-03-01 10:00:00'),"
     " ('c2', 'B', NULL, '', NULL, '2020-01-01 00:00:00', NULL);"
     "INSERT INTO entries (id, car_id, date, description, amount, km, created_at, category, invoice_asset_key) VALUES"
     " ('e1', 'c1', '2024-02-01', 'Ölwechsel', 120, 50000, '2024-02-02 09:00:00', 'werkstatt', 'invoice/p2/i1.pdf'),"
     " ('e2', 'c2', '2024-02-01', 'Wäsche', 20, 1000, '2024-02-02 09:00:00', 'cleaning', ''),"
     " ('e3', 'c2', '2024-02-01', 'Reifen', 800, 1000, '2024-02-02 09:00:00', 'tires', 'invoice/default/i3.pdf');"
     "INSERT INTO service_records (id, car_id, date, service_type, scan_asset_key, created_at) VALUES"
     " ('s1', 'c1', '2023-06-01', 'Inspektion', 'booklet/p2/b1.jpg', '2023-06-02 00:00:00'),"
     " ('s2', 'c1', '2022-06-01', 'Ölservice', NULL, '2022-06-02 00:00:00');",
     {{"SELECT id, profile_id, kind, title, asset_key, IFNULL(thumb_asset_key, '-'), IFNULL(entry_id, '-'),"
       " IFNULL(service_record_id, '-'), doc_date, created_at FROM documents ORDER BY id",
       "doc-ausw-c1|p2|ausweis|Fahrzeugausweis|ausweis/p2/s1.jpg|-|-|-|2019-05-01|2020-01-01 00:00:00\n"
       "doc-inv-e1|p2|invoice|Ölwechsel|invoice/p2/i1.pdf|-|e1|-|2024-02-01|2024-02-02 09:00:00\n"
       "doc-inv-e3|default|invoice|Reifen|invoice/default/i3.pdf|-|e3|-|2024-02-01|2024-02-02 09:00:00\n"
       "doc-photo-c1|p2|photo|Fahrzeugbild|car-photo/p2/c1-full.jpg|car-photo/p2/c1-thumb.jpg|-|-|"
       "2024-03-01 10:00:00|2024-03-01 10:00:00\n"
       "doc-svc-s1|p2|booklet|Inspektion|booklet/p2/b1.jpg|-|-|s1|2023-06-01|2023-06-02 00:00:00"},
      {"SELECT document_id, car_id FROM document_cars ORDER BY document_id", "doc-ausw-c1|c1\ndoc-photo-c1|c1"}},
     // Keys lose the profile segment; the booklet page moves onto the
     // event that replaced its service record.
     {{"SELECT id, asset_key, IFNULL(entry_id, '-') FROM documents ORDER BY id",
       "doc-ausw-c1|ausweis/s1.jpg|-\ndoc-inv-e1|invoice/i1.pdf|e1\ndoc-inv-e3|invoice/i3.pdf|e3\n"
       "doc-photo-c1|car-photo/c1-full.jpg|-\ndoc-svc-s1|booklet/b1.jpg|evt_s1"},
      {"SELECT document_id, car_id FROM document_cars ORDER BY document_id", "doc-ausw-c1|c1\ndoc-photo-c1|c1"},
      {"SELECT invoice_asset_key FROM entries WHERE id = 'e1'", "invoice/i1.pdf"},
      {"SELECT scan_asset_key FROM cars WHERE id = 'c1'", "ausweis/s1.jpg"}}},

    {"ProfileSegmentLeavesBlobKeys", 54,
     "INSERT INTO profiles (id, name) VALUES ('p1', 'Eins');"
     "INSERT INTO car_assets (key, data) VALUES ('car-photo/default/abc-thumb.jpg', X'01'), ('scan/one.jpg', X'02'),"
     " ('a/b/c/d.pdf', X'03'), ('plain', X'04'), ('x/p1/same.jpg', X'05'), ('x/same.jpg', X'06'), ('k//v', X'07');"
     "INSERT INTO cars (id, name, owner_profile_id, scan_asset_key) VALUES ('c1', 'A', 'p1', 'ausweis/p1/a.jpg'),"
     " ('c2', 'B', 'p1', 'ausweis/a.jpg'), ('c3', 'C', 'p1', NULL);"
     "INSERT INTO entries (id, car_id, date, description, amount, km, category, invoice_asset_key) VALUES"
     " ('e1', 'c1', '2024-01-01', 'x', 1, 1, 'fee', 'invoice/p1/i.pdf');"
     "INSERT INTO service_records (id, car_id, date, scan_asset_key) VALUES ('s1', 'c1', '2024-01-01', 'booklet/p1/b.jpg');"
     "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key) VALUES"
     " ('d1', 'p1', 'invoice', 't', 'invoice/p1/i.pdf', 'thumb/p1/i.jpg'), ('d2', 'p1', 'other', 't', 'file.pdf', NULL);",
     {{"SELECT key, hex(data) FROM car_assets ORDER BY key",
       "a/c/d.pdf|03\ncar-photo/abc-thumb.jpg|01\nk/v|07\nplain|04\nscan/one.jpg|02\n"
       // the shortened key was taken: the blob keeps its old key
       "x/p1/same.jpg|05\nx/same.jpg|06"},
      {"SELECT id, IFNULL(scan_asset_key, 'NULL') FROM cars ORDER BY id",
       "c1|ausweis/a.jpg\nc2|ausweis/a.jpg\nc3|NULL"},
      {"SELECT invoice_asset_key FROM entries", "invoice/i.pdf"},
      {"SELECT scan_asset_key FROM service_records", "booklet/b.jpg"},
      {"SELECT id, asset_key, IFNULL(thumb_asset_key, '-') FROM documents ORDER BY id",
       "d1|invoice/i.pdf|thumb/i.jpg\nd2|file.pdf|-"}}},

    {"ExistingVehiclesAreTheirOwnLineage", 66, "INSERT INTO cars (id, name) VALUES ('c1', 'A'), ('c2', 'B');",
     {{"SELECT id, lineage_id, IFNULL(disposed_at, '-') FROM cars ORDER BY id", "c1|c1|-\nc2|c2|-"}}},

    {"PhotoDocumentsGetAPosition", 68,
     "INSERT INTO documents (id, profile_id, kind, title, asset_key) VALUES"
     " ('d1', 'default', 'photo', 't', 'k1'), ('d2', 'default', 'invoice', 't', 'k2');",
     {{"SELECT id, IFNULL(sort_order, '-') FROM documents ORDER BY id", "d1|0\nd2|-"}}},

    {"ServiceRecordsBecomeStampedEvents", 71,
     "INSERT INTO cars (id, name) VALUES ('c1', 'A');"
     "INSERT INTO service_records (id, car_id, date, performed_km, scheduled_km, next_service_km, next_service_date,"
     " service_type, catalog_items, vendor, oil_spec, source, created_at) VALUES"
     " ('s1', 'c1', '2023-05-04', NULL, 15000, NULL, '2025-06-01', '  ', '', 'Garage Muster', '5W-30', 'booklet_ocr',"
     "  '2023-05-05 10:00:00'),"
     " ('s2', 'c1', '2022-01-10', 42000, NULL, 57000, NULL, 'Inspektion', '[{\"item\":\"oil\"}]', '', '', 'manual',"
     "  '2022-01-11 10:00:00'),"
     " ('s3', 'c1', '2021-01-10', 30000, NULL, NULL, NULL, 'Bremsen', '[]', '', '', 'booklet_ocr', '2021-01-11 10:00:00'),"
     " ('s4', 'c1', '2020-01-10', 20000, NULL, NULL, NULL, 'Reifen', '[]', '', '', 'booklet_ocr', '2020-01-11 10:00:00');"
     "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_record_id) VALUES"
     " ('e3', 'c1', '2021-01-10', 'Bremsen vorne', 480, 30000, 'werkstatt', 's3'),"
     " ('evt_s4', 'c1', '2020-01-10', 'kept as it was', 90, 20000, 'tires', NULL);",
     {{"SELECT id, car_id, date, description, amount, km, created_at, category, service_items_json, vendor, has_cost,"
       " provenance, service_record_id, booklet_json FROM entries WHERE id IN ('evt_s1', 'evt_s2') ORDER BY id",
       "evt_s1|c1|2023-05-04|Service|0.0|0|2023-05-05 10:00:00|werkstatt|[]|Garage Muster|0|stamped|s1|"
       "{\"service_type\":\"  \",\"scheduled_km\":15000,\"next_service_km\":null,\"next_service_date\":\"2025-06-01\","
       "\"oil_spec\":\"5W-30\",\"source\":\"booklet_ocr\"}\n"
       "evt_s2|c1|2022-01-10|Inspektion|0.0|42000|2022-01-11 10:00:00|werkstatt|[{\"item\":\"oil\"}]||0|stamped|s2|"
       "{\"service_type\":\"Inspektion\",\"scheduled_km\":null,\"next_service_km\":57000,\"next_service_date\":null,"
       "\"oil_spec\":\"\",\"source\":\"manual\"}"},
      {"SELECT id FROM entries WHERE service_record_id = 's3'", "e3"},
      {"SELECT description, amount, category, IFNULL(service_record_id, '-') FROM entries WHERE id = 'evt_s4'",
       "kept as it was|90.0|tires|-"},
      {"SELECT count(*) FROM entries", "4"}}},

    {"BareStringItemListsBecomeObjects", 72,
     "INSERT INTO cars (id, name) VALUES ('c1', 'A');"
     "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES"
     " ('e1', 'c1', '2024-01-01', 'x', 1, 1, 'werkstatt', '[\"oil\",\"brake_fluid\",\"cabin_filter\"]'),"
     " ('e2', 'c1', '2024-01-01', 'x', 1, 1, 'werkstatt', '[{\"item\":\"oil\",\"note\":\"5W-30\"}]'),"
     " ('e3', 'c1', '2024-01-01', 'x', 1, 1, 'werkstatt', '[\"oil\"'),"
     " ('e4', 'c1', '2024-01-01', 'x', 1, 1, 'werkstatt', '[]'),"
     " ('e5', 'c1', '2024-01-01', 'x', 1, 1, 'werkstatt', '\"oil\"'),"
     " ('e6', 'c1', '2024-01-01', 'x', 1, 1, 'werkstatt', NULL);",
     {{"SELECT id, IFNULL(service_items_json, 'NULL') FROM entries ORDER BY id",
       "e1|[{\"item\":\"oil\"},{\"item\":\"brake_fluid\"},{\"item\":\"cabin_filter\"}]\n"
       "e2|[{\"item\":\"oil\",\"note\":\"5W-30\"}]\n"
       "e3|[\"oil\"\n"
       "e4|[]\n"
       "e5|\"oil\"\n"
       "e6|NULL"}}},

    {"BookletPagesMoveOntoTheirEvent", 73,
     "INSERT INTO cars (id, name) VALUES ('c1', 'A');"
     "INSERT INTO service_records (id, car_id, date) VALUES ('s1', 'c1', '2024-01-01'), ('s2', 'c1', '2024-01-01');"
     "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_record_id) VALUES"
     " ('evt_s1', 'c1', '2024-01-01', 'x', 0, 1, 'werkstatt', 's1'),"
     " ('a1', 'c1', '2024-01-01', 'x', 0, 1, 'werkstatt', 's1'),"
     " ('x1', 'c1', '2024-01-01', 'x', 0, 1, 'werkstatt', NULL);"
     "INSERT INTO documents (id, profile_id, kind, title, asset_key, service_record_id, entry_id) VALUES"
     " ('d1', 'default', 'booklet', 't', 'k', 's1', NULL),"
     " ('d2', 'default', 'booklet', 't', 'k', 's1', 'x1'),"
     " ('d3', 'default', 'booklet', 't', 'k', 's2', NULL),"
     " ('d4', 'default', 'invoice', 't', 'k', NULL, NULL);",
     {{"SELECT id, IFNULL(entry_id, '-') FROM documents ORDER BY id", "d1|a1\nd2|x1\nd3|-\nd4|-"}}},

    {"ServiceRecordsLeaveDocumentLinksStay", 76,
     "INSERT INTO cars (id, name) VALUES ('c1', 'A'), ('c2', 'B');"
     "INSERT INTO service_records (id, car_id, date) VALUES ('s1', 'c1', '2024-01-01');"
     "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_record_id, has_cost) VALUES"
     " ('evt_s1', 'c1', '2024-01-01', 'Service', 0, 1, 'werkstatt', 's1', 0);"
     "INSERT INTO documents (id, profile_id, kind, title, asset_key, service_record_id, entry_id, thumb_asset_key,"
     " sort_order, doc_date, valid_from, valid_to, created_at) VALUES"
     " ('d1', 'default', 'booklet', 'Seite 1', 'booklet/1.jpg', 's1', NULL, NULL, NULL, '2024-01-01', NULL, NULL,"
     "  '2024-01-02 00:00:00'),"
     " ('d2', 'default', 'photo', 'Bild', 'car-photo/2.jpg', NULL, NULL, 'car-photo/2-t.jpg', 3, NULL, NULL, NULL,"
     "  '2024-01-03 00:00:00'),"
     " ('d3', 'p9', 'insurance', 'Police', 'insurance/3.pdf', NULL, NULL, NULL, NULL, '2024-01-01', '2024-01-01',"
     "  '2024-12-31', '2024-01-04 00:00:00');"
     "INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1'), ('d2', 'c1'), ('d2', 'c2'), ('d3', 'c2');",
     {{"SELECT document_id, car_id FROM document_cars ORDER BY document_id, car_id", "d1|c1\nd2|c1\nd2|c2\nd3|c2"},
      {"SELECT id, profile_id, kind, title, asset_key, IFNULL(doc_date, '-'), IFNULL(valid_from, '-'),"
       " IFNULL(valid_to, '-'), created_at, IFNULL(entry_id, '-'), IFNULL(thumb_asset_key, '-'),"
       " IFNULL(sort_order, '-') FROM documents ORDER BY id",
       "d1|default|booklet|Seite 1|booklet/1.jpg|2024-01-01|-|-|2024-01-02 00:00:00|evt_s1|-|-\n"
       "d2|default|photo|Bild|car-photo/2.jpg|-|-|-|2024-01-03 00:00:00|-|car-photo/2-t.jpg|3\n"
       "d3|p9|insurance|Police|insurance/3.pdf|2024-01-01|2024-01-01|2024-12-31|2024-01-04 00:00:00|-|-|-"},
      {"SELECT count(*) FROM sqlite_master WHERE name IN ('service_records', 'idx_service_records_car',"
       " 'idx_documents_service_record', 'documents_new')",
       "0"},
      {"SELECT count(*) FROM pragma_table_info('documents') WHERE name = 'service_record_id'", "0"}}},
};

// Runs the test once per row of the table and names each run after its case, so a failure or a
// filter shows the rule and not a number.
INSTANTIATE_TEST_SUITE_P(SchemaMigrations, DataRules, ::testing::ValuesIn(kDataRules),
                         [](const auto& info) { return info.param.name; });

// What the final schema itself enforces. Each step is a statement that must
// succeed (want empty), one that must fail (want: part of the error), or a
// query and its rows.
TEST(SchemaMigrations, FinalSchemaEnforcesItsRules) {
  struct Step {
    // An empty want on a statement other than SELECT means that it must succeed; for a SELECT it
    // would mean no rows.
    std::string sql, want;
  };
  // The steps share one database and build on each other, so their order is part of the test. Trip
  // t2 is refused while t1 is open and accepted once t1 has an end. Deleting entry e1 removes its
  // document and the links to both vehicles but leaves the blob, giving 0|0|1. Profile p2 cannot
  // go while it owns c1; after c1 is deleted the same statement succeeds. A step inserted in
  // between can change the counts of later ones.
  const Step steps[] = {
      {"INSERT INTO profiles (id, name) VALUES ('p2', 'Zweit')", ""},
      {"INSERT INTO cars (id, name, owner_profile_id) VALUES ('c1', 'A', 'p2'), ('c2', 'B', 'default')", ""},
      {"SELECT fuel_consumption_l100km, fuel_price_per_l, currency, category, vehicle_group, driving_style,"
       " electric_share, depreciation_method, is_public FROM cars WHERE id = 'c1'",
       "8.0|1.95|CHF|sedan|car|0.5|0.5|manual|0"},

      // Entry kinds.
      {"INSERT INTO entries (id, car_id, date, description, amount, km, category)"
       " VALUES ('e1', 'c1', '2024-01-01', 'x', 100, 1000, 'werkstatt')",
       ""},
      {"INSERT INTO entries (id, car_id, date, description, amount, km, category)"
       " VALUES ('e2', 'c1', '2024-01-01', 'x', 100, 1000, 'service')",
       "CHECK constraint failed"},
      {"SELECT has_cost, provenance, prior_owner, vendor FROM entries WHERE id = 'e1'", "1||0|"},

      // One open trip per vehicle.
      {"INSERT INTO trips (id, car_id, owner_profile_id, started_at) VALUES ('t1', 'c1', 'p2', '2024-01-01 08:00:00')",
       ""},
      {"INSERT INTO trips (id, car_id, owner_profile_id, started_at) VALUES ('t2', 'c1', 'p2', '2024-01-01 09:00:00')",
       "UNIQUE constraint failed"},
      {"UPDATE trips SET ended_at = '2024-01-01 08:30:00' WHERE id = 't1'", ""},
      {"INSERT INTO trips (id, car_id, owner_profile_id, started_at) VALUES ('t2', 'c1', 'p2', '2024-01-01 09:00:00')",
       ""},
      {"INSERT INTO trip_points (trip_id, seq, lat, lng) VALUES ('t1', 1, 47.37, 8.54)", ""},
      {"INSERT INTO trip_clients (id, owner_profile_id, name) VALUES ('k1', 'p2', 'Kunde')", ""},
      {"UPDATE trips SET client_id = 'k1', billable = 1 WHERE id = 't1'", ""},
      {"SELECT default_rate_rp_per_km, currency FROM trip_clients", "70|CHF"},
      {"DELETE FROM trip_clients WHERE id = 'k1'", ""},
      {"SELECT IFNULL(client_id, '-'), billable FROM trips WHERE id = 't1'", "-|1"},
      {"INSERT INTO named_locations (id, owner_profile_id, name, lat, lng) VALUES ('n1', 'p2', 'Daheim', 47.1, 8.1)",
       ""},
      {"SELECT radius_m, kind FROM named_locations", "150|other"},

      // Shares, listings, settings, passkeys, badges.
      {"INSERT INTO car_shares (id, car_id, profile_id) VALUES ('sh1', 'c2', 'p2')", ""},
      {"INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('sh2', 'c2', 'p2', 'editor')",
       "UNIQUE constraint failed"},
      {"SELECT role FROM car_shares", "viewer"},
      {"INSERT INTO car_listings (id, car_id, status, public_token) VALUES ('l1', 'c1', 'active', 'tok1')", ""},
      {"INSERT INTO car_listings (id, car_id, public_token) VALUES ('l2', 'c1', 'tok2')", "UNIQUE constraint failed"},
      {"INSERT INTO car_listings (id, car_id, status, public_token) VALUES ('l3', 'c1', 'sold', 'tok3')", ""},
      {"INSERT INTO car_listing_grants (id, listing_id, expires_at) VALUES ('g1', 'l1', '2030-01-01 00:00:00')", ""},
      {"SELECT price_mode, price_currency, disclosure, contact_mode FROM car_listings WHERE id = 'l1'",
       "on_request|CHF|{}|inapp"},
      {"INSERT INTO settings (profile_id, key, value) VALUES ('p2', 'theme', 'dark')", ""},
      {"INSERT INTO settings (profile_id, key, value) VALUES ('p2', 'theme', 'light')", "UNIQUE constraint failed"},
      {"INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name)"
       " VALUES ('w1', 'localhost', 'p2', X'0102', X'03', 'Laptop')",
       ""},
      {"INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name)"
       " VALUES ('w2', 'localhost', 'default', X'0102', X'04', 'Phone')",
       "UNIQUE constraint failed"},
      {"INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id)"
       " VALUES ('p2', 'first_entry', 'car', 'c1')",
       ""},
      {"INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id)"
       " VALUES ('p2', 'first_entry', 'car', 'c1')",
       "UNIQUE constraint failed"},

      // A profile that owns vehicles stays; deleting a vehicle takes its rows along.
      {"DELETE FROM profiles WHERE id = 'p2'", "FOREIGN KEY constraint failed"},
      {"INSERT INTO value_impairments (id, car_id, occurred_on, kind, severity, entry_id)"
       " VALUES ('v1', 'c1', '2024-01-01', 'accident', 'minor', 'e1')",
       ""},
      {"INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id)"
       " VALUES ('d1', 'p2', 'invoice', 'Rechnung', 'invoice/d1.pdf', 'e1')",
       ""},
      {"INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1'), ('d1', 'c2')", ""},
      {"INSERT INTO car_assets (key, data) VALUES ('invoice/d1.pdf', X'25504446')", ""},
      {"DELETE FROM entries WHERE id = 'e1'", ""},
      {"SELECT id, IFNULL(entry_id, '-') FROM value_impairments", "v1|-"},
      {"SELECT (SELECT count(*) FROM documents), (SELECT count(*) FROM document_cars),"
       " (SELECT count(*) FROM car_assets)",
       "0|0|1"},
      {"INSERT INTO event_log (id, kind, car_id, verb) VALUES ('ev1', 'mutation', 'c1', 'car.update')", ""},
      {"INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('r1', 'c1', 'tax', 400)", ""},
      {"INSERT INTO upload_staging (id, profile_id, car_id, bytes) VALUES ('u1', 'p2', 'c1', X'00')", ""},
      {"DELETE FROM cars WHERE id = 'c1'", ""},
      {"SELECT (SELECT count(*) FROM trips), (SELECT count(*) FROM trip_points), (SELECT count(*) FROM car_listings),"
       " (SELECT count(*) FROM car_listing_grants), (SELECT count(*) FROM recurring_charges),"
       " (SELECT count(*) FROM value_impairments), (SELECT count(*) FROM upload_staging),"
       " (SELECT count(*) FROM event_log)",
       "0|0|0|0|0|0|0|1"},
      {"DELETE FROM profiles WHERE id = 'p2'", ""},
      {"SELECT (SELECT count(*) FROM car_shares), (SELECT count(*) FROM webauthn_credentials),"
       " (SELECT count(*) FROM settings WHERE profile_id = 'p2'), (SELECT count(*) FROM achievements)",
       "0|0|1|1"},
  };
  TempDir dir;
  // The steps on deletes need foreign keys switched on for the connection, which SQLite does not
  // do by default, so they also cover how the database is opened.
  auto w = open(dir.file("movantra.db"));
  for (const auto& s : steps) {
    // The first word decides how a step is read, so a query has to begin with SELECT in capitals.
    // Anything else is executed as a statement.
    if (s.sql.starts_with("SELECT")) {
      EXPECT_EQ(rowsText(*w, s.sql), s.want) << s.sql;
      continue;
    }
    auto r = w->exec(s.sql);
    if (s.want.empty()) {
      // A failed insert does not stop the loop, so later steps that need its row may fail as well;
      // the first message is the one to look at.
      EXPECT_TRUE(r) << s.sql << ": " << r.error().message;
    } else {
      // Stops the test here, because the next line reads the error, which exists only if the
      // statement failed.
      ASSERT_FALSE(r) << s.sql;
      // Only a part is compared, since SQLite adds the columns or the condition concerned after
      // the kind of constraint.
      EXPECT_NE(r.error().message.find(s.want), std::string::npos) << s.sql << ": " << r.error().message;
    }
  }
}

}  // namespace
}  // namespace movantra::db
