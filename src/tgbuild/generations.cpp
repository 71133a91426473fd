// The generation and variant tables of tgdata.db, derived from tg_specs
// inside the writer's transaction.
#include <algorithm>
#include <unordered_set>

#include "tgbuild/tgwriter.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

// Words of the model line that name the gearbox, not the model.
const std::unordered_set<std::string_view>& gearboxWords() {
  // Compared with the output of words(), so entries must be upper case, without accents and free
  // of punctuation: "Mécanique" arrives as MECANIQUE, "Autom." as AUTOM.
  static const std::unordered_set<std::string_view> words = {
      "AUTOM", "AUTOMAT", "AUTOMATIQUE", "AUT", "MECH", "MEC", "MECANIQUE", "MAN", "MANUELL", "MANUELLE", "SCHALT",
      "D"};
  return words;
}

// The next code point of UTF-8 text; an invalid byte is one character of its
// own (U+FFFD).
char32_t nextRune(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // Also checks the bounds, so a sequence cut off at the end of the text falls through to the
  // invalid case instead of reading past it.
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) {
    ++i;
    return b;
  }
  // Lead bytes below 0xC2 are either continuation bytes or would encode a plain ASCII character in
  // two bytes; both count as invalid. For "Ä", the bytes C3 84 give 3 << 6 | 4, which is 0xC4.
  if (b >= 0xC2 && b < 0xE0 && cont(1)) {
    char32_t r = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
    i += 2;
    return r;
  }
  if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
    char32_t r = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    i += 3;
    return r;
  }
  if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    i += 4;
    return r;
  }
  // Moves on by a single byte, so the scan always makes progress and picks up again at the next
  // valid character.
  ++i;
  return 0xFFFD;
}

// Upper case, optionally accent-folded, every other character a space, split
// at the spaces.
std::vector<std::string> words(std::string_view text, bool fold) {
  // Upper case has to come first, as foldAccents and nonAlnumToSpace know capital letters only.
  // "Golf 1.9 TDI" becomes GOLF, 1, 9, TDI.
  std::string upper = tgdata::toUpper(text);
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < upper.size();) {
    char32_t c = nextRune(upper, i);
    if (fold) c = foldAccents(c);
    c = nonAlnumToSpace(c);
    if (c == U' ') {
      // The check for an empty word swallows runs of separators. The clear afterwards is needed
      // because a moved-from string has no defined content.
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      // Only A to Z and 0 to 9 get here, so the cast to one byte loses nothing.
      word += static_cast<char>(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Drops the make's words repeated at the start of the model, never the last
// model word.
size_t makeWordsToDrop(const std::vector<std::string>& make, const std::vector<std::string>& model) {
  // ALFA ROMEO before ALFA ROMEO 147 drops two words; a model of just ALFA ROMEO drops one and
  // keeps ROMEO. Since k grows only while two words remain, the unsigned subtraction cannot wrap,
  // and an empty model gives 0.
  size_t k = 0;
  while (k < make.size() && model.size() - k >= 2 && model[k] == make[k]) ++k;
  return k;
}

std::string join(const std::vector<std::string>& w, size_t from, bool skipGearbox) {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) {
    if (skipGearbox && gearboxWords().contains(w[i])) continue;
    if (!out.empty()) out += ' ';
    out += w[i];
  }
  return out;
}

// Calls fn with code, make, model and first year of each tg_specs row. The views point into
// SQLite's row buffer and end with the next step, so fn must copy what it keeps. NULL text arrives
// as an empty view, a NULL year as 0.
template <typename Fn>
Result<void> eachSpec(sqlite3* db, Fn&& fn) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT tg_code, make, model, first_year FROM tg_specs", -1, &st, nullptr) != SQLITE_OK)
    return fail("{}", sqlite3_errmsg(db));
  auto text = [&](int col) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
  };
  while (true) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // Copied before the finalize, since later calls on the connection may replace the message.
      std::string msg = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      return fail("{}", msg);
    }
    fn(text(0), text(1), text(2), sqlite3_column_int64(st, 3));
  }
  sqlite3_finalize(st);
  return ok();
}

// Runs one prepared insert per item; fill binds an item's values.
template <typename Items, typename Fill>
Result<void> insertAll(sqlite3* db, const char* sql, const Items& items, Fill&& fill) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return fail("{}", sqlite3_errmsg(db));
  for (const auto& item : items) {
    fill(st, item);
    int rc = sqlite3_step(st);
    // The statement must be reset before the next item can be bound. The step's result is kept in
    // rc and judged afterwards.
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      return fail("{}", msg);
    }
  }
  sqlite3_finalize(st);
  return ok();
}

// SQLITE_STATIC means SQLite does not copy the text: the string must stay alive and unchanged
// until the step is done. The callers bind strings held in their vectors; a temporary would leave
// a dangling pointer.
void bindString(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

}  // namespace

// Handles capitals only, so the text must be in upper case already. Characters not listed pass
// unchanged and are turned into spaces by nonAlnumToSpace.
char32_t foldAccents(char32_t c) {
  switch (c) {
    case U'À': case U'Á': case U'Â': case U'Ã': case U'Ä': case U'Å': return U'A';
    case U'Ç': return U'C';
    case U'È': case U'É': case U'Ê': case U'Ë': return U'E';
    case U'Ì': case U'Í': case U'Î': case U'Ï': return U'I';
    case U'Ñ': return U'N';
    case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ö': return U'O';
    case U'Ù': case U'Ú': case U'Û': case U'Ü': return U'U';
    default: return c;
  }
}

char32_t nonAlnumToSpace(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return c;
  return U' ';
}

// Yields the first model word after the repeated make: "VW" with "VW Golf GTI" gives GOLF.
// buildGenerations puts it into the generation key, so a change here regroups the generations.
std::string normModelBase(std::string_view make, std::string_view model) {
  std::string m = tgdata::toUpper(tgdata::trimSpace(model));
  // Accents are folded as for the variant line: "KÄFER" is the word KAFER,
  // not K followed by a separator.
  auto makeWords = words(make, true);
  auto modelWords = words(m, true);
  size_t k = makeWordsToDrop(makeWords, modelWords);
  if (k < modelWords.size()) return modelWords[k];
  // Reached only when the model has no letter or digit that survives words(), for instance "-" or
  // an empty text; the trimmed upper-case text then stands in.
  return m;
}

// Keeps the whole model line apart from the make and the gearbox words, so manual and automatic
// versions meet in one variant: "VW" with "VW Golf GTI Autom." gives GOLF GTI.
std::string normVariant(std::string_view make, std::string_view model) {
  auto makeWords = words(make, true);
  auto modelWords = words(model, true);
  size_t k = makeWordsToDrop(makeWords, modelWords);
  std::string out = join(modelWords, k, true);
  // A model made up of gearbox words alone, such as "D", would end up empty and fall together with
  // others of its make, so here the words are kept.
  if (out.empty()) out = join(modelWords, k, false);
  return out;
}

// A set iterates in ascending order without duplicates, which the era loop in buildVariants
// depends on. A null pointer gives an empty list.
std::vector<int64_t> sortedYears(const std::set<int64_t>* years) {
  if (!years) return {};
  return {years->begin(), years->end()};
}

// If a code occurs twice, emplace keeps the count read first.
Result<std::unordered_map<std::string, int64_t>> SpecDB::loadBestand() {
  std::unordered_map<std::string, int64_t> bestand;
  auto r = scanKV("SELECT tg_code, bestand FROM tg_bestand",
                  [&](std::string_view code, int64_t count) { bestand.emplace(std::string(code), count); });
  if (!r) return std::unexpected(r.error());
  return bestand;
}

// Groups the codes by EU approval key and model base word, or by make and base word when no
// approval key exists. All groups are collected in memory in one pass over tg_specs, then the code
// map and the totals are written.
Result<void> SpecDB::buildGenerations() {
  auto bestand = MOVANTRA_TRY(loadBestand());

  // The first link of a code that yields a key.
  std::unordered_map<std::string, std::string> euKey;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT tg_code, eu_gen FROM tg_eu", -1, &st, nullptr) != SQLITE_OK)
      return fail("{}", sqlite3_errmsg(db));
    while (true) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return fail("{}", msg);
      }
      auto code = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      auto number = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      std::string c = code ? code : "";
      // Only codes that already have a key are skipped, so a link that yields none leaves the way
      // open for a later link of the same code.
      if (euKey.contains(c)) continue;
      // The third part is the approval's sequence; a fourth part is its
      // extension, which stays within the generation.
      std::string key = tgdata::canonicalEUKey(number ? number : "", false);
      if (!key.empty()) euKey.emplace(std::move(c), std::move(key));
    }
    sqlite3_finalize(st);
  }

  struct agg {
    std::string key, kind;
    int64_t yFrom = 0, yTo = 0, best = 0, n = 0;
  };
  // genIndex and codes refer to a group by its position in gens, not by pointer, because the
  // vector moves its elements as it grows.
  std::vector<agg> gens;
  std::unordered_map<std::string, size_t> genIndex;
  std::vector<std::pair<std::string, size_t>> codes;
  auto r = eachSpec(db, [&](std::string_view code, std::string_view make, std::string_view model, int64_t year) {
    std::string c(code);
    std::string base = normModelBase(make, model);
    std::string key, kind;
    if (auto it = euKey.find(c); it != euKey.end()) {
      // The prefixes "e:" and "m:" keep approval keys and make names from ever colliding. The base
      // word splits an approval shared by several models.
      key = "e:" + it->second + "|" + base;
      kind = "eu";
    } else {
      key = "m:" + std::string(make) + "|" + base;
      kind = "model";
    }
    auto [at, fresh] = genIndex.try_emplace(key, gens.size());
    if (fresh) gens.push_back({key, kind});
    agg& g = gens[at->second];
    // A year of 0 or less is unknown and leaves the range alone, and yFrom 0 means not yet set.
    // The years 2003, 0 and 1998 give 1998 to 2003; a group without any year stays at 0 to 0.
    if (year > 0) {
      if (g.yFrom == 0 || year < g.yFrom) g.yFrom = year;
      if (year > g.yTo) g.yTo = year;
    }
    // A code without a count adds nothing to the sum but still counts in n.
    if (auto b = bestand.find(c); b != bestand.end()) g.best += b->second;
    ++g.n;
    codes.emplace_back(std::move(c), at->second);
  });
  if (!r) return r;

  if (auto w = insertAll(db, "INSERT OR IGNORE INTO tg_gen (tg_code, gen_key) VALUES (?, ?)", codes,
                         [&](sqlite3_stmt* st, const auto& c) {
                           bindString(st, 1, c.first);
                           // Taken from the same gens entry as the row written below, so gen_key
                           // matches in both tables.
                           bindString(st, 2, gens[c.second].key);
                         });
      !w)
    return w;
  return insertAll(db,
                   "INSERT OR IGNORE INTO tg_generation (gen_key, kind, year_from, year_to, bestand_sum, n_codes) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   gens, [](sqlite3_stmt* st, const agg& g) {
                     bindString(st, 1, g.key);
                     bindString(st, 2, g.kind);
                     sqlite3_bind_int64(st, 3, g.yFrom);
                     sqlite3_bind_int64(st, 4, g.yTo);
                     sqlite3_bind_int64(st, 5, g.best);
                     sqlite3_bind_int64(st, 6, g.n);
                   });
}

// Works in two passes: first it gathers the codes of each make and variant line, then it splits
// each line into eras. The split has to wait until all years of a line are known, because one year
// in between can join two eras.
Result<void> SpecDB::buildVariants() {
  auto bestand = MOVANTRA_TRY(loadBestand());

  struct member {
    std::string code;
    int64_t year = 0;
  };
  struct line {
    std::string key;
    std::vector<member> members;
    std::set<int64_t> years;
  };
  std::vector<line> lines;
  std::unordered_map<std::string, size_t> lineIndex;
  auto r = eachSpec(db, [&](std::string_view code, std::string_view make, std::string_view model, int64_t year) {
    std::string key = tgdata::toUpper(make) + "|" + normVariant(make, model);
    auto [at, fresh] = lineIndex.try_emplace(key, lines.size());
    // try_emplace has stored its own copy of the key, so the original may be moved here.
    if (fresh) lines.push_back({std::move(key), {}, {}});
    line& l = lines[at->second];
    l.members.push_back({std::string(code), year});
    // Codes without a year stay members but must not open an era at 0.
    if (year >= 1) l.years.insert(year);
  });
  if (!r) return r;

  struct agg {
    std::string key;
    int64_t yFrom = 0, yTo = 0, best = 0, n = 0;
  };
  std::vector<agg> variants;
  std::unordered_map<std::string, size_t> variantIndex;
  std::vector<std::pair<std::string, size_t>> codes;
  for (auto& l : lines) {
    // Eras: runs of years without a gap of more than four years.
    std::vector<std::pair<int64_t, int64_t>> eras;
    auto years = sortedYears(&l.years);
    for (int64_t y : years) {
      // The gap is measured from the latest year of the current era, not from its start: 1998,
      // 2001, 2005, 2010 give gaps of 3, 4 and 5, hence the eras 1998 to 2005 and 2010 to 2010.
      if (eras.empty() || y - eras.back().second > 4) eras.push_back({y, y});
      else eras.back().second = y;
    }
    // A line without any known year gets one era from 0 to 0, so that front() below is valid and
    // its variant key ends in "|0".
    if (eras.empty()) eras.push_back({0, 0});
    for (auto& m : l.members) {
      // The default for a member without a year is the earliest era. A member with a known year
      // always finds its own, as that year went into the set the eras were built from.
      auto era = eras.front();
      for (auto e : eras)
        if (e.first <= m.year && m.year <= e.second) {
          era = e;
          break;
        }
      // The era's first year is part of the key, so an earlier code joining the era changes
      // var_key for all its members.
      std::string key = l.key + "|" + std::to_string(era.first);
      auto [at, fresh] = variantIndex.try_emplace(key, variants.size());
      if (fresh) variants.push_back({std::move(key), era.first, era.second});
      agg& v = variants[at->second];
      if (auto b = bestand.find(m.code); b != bestand.end()) v.best += b->second;
      ++v.n;
      // Moves the code out of the member, so it must come after the bestand lookup above.
      codes.emplace_back(std::move(m.code), at->second);
    }
  }

  if (auto w = insertAll(db, "INSERT OR IGNORE INTO tg_variant_map (tg_code, var_key) VALUES (?, ?)", codes,
                         [&](sqlite3_stmt* st, const auto& c) {
                           bindString(st, 1, c.first);
                           bindString(st, 2, variants[c.second].key);
                         });
      !w)
    return w;
  // The era bounds, not the years of single members, are stored as the variant's range; a variant
  // with unknown years carries 0 in both columns.
  return insertAll(db,
                   "INSERT OR IGNORE INTO tg_variant (var_key, year_from, year_to, bestand_sum, n_codes) "
                   "VALUES (?, ?, ?, ?, ?)",
                   variants, [](sqlite3_stmt* st, const agg& v) {
                     bindString(st, 1, v.key);
                     sqlite3_bind_int64(st, 2, v.yFrom);
                     sqlite3_bind_int64(st, 3, v.yTo);
                     sqlite3_bind_int64(st, 4, v.best);
                     sqlite3_bind_int64(st, 5, v.n);
                   });
}

}  // namespace movantra::tgbuild
