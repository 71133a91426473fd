#include "settings/account.hpp"

#include <charconv>

#include <openssl/rand.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "log/log.hpp"
#include "settings/secrets.hpp"

namespace movantra::settings {

namespace {
constexpr std::string_view kSessionSecretKey = "session_hmac_secret";

Result<std::shared_ptr<SecretBox>> boxFor(db::Pool& pool) {
  if (auto box = CurrentSecretBox()) return box;
  return SecretBox::FromKeyFile(SecretKeyPath(pool.path()));
}
}  // namespace

Result<std::string> AccountStore::Get(std::string_view key) const {
  auto v = pool_->queryValue<std::string>("SELECT value FROM account_settings WHERE account_id = ? AND key = ?",
                                          accountID_, key);
  if (!v && v.error().is(db::kNoRows))
    return failKind("not_found", "account_settings: key {} not found", db::quote(key));
  return v;
}

std::string AccountStore::GetWithDefault(std::string_view key, std::string_view def) const {
  auto v = Get(key);
  return v ? *v : std::string(def);
}

Result<int64_t> AccountStore::GetInt(std::string_view key) const {
  auto v = MOVANTRA_TRY(Get(key));
  std::string_view t = v;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t n = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || t[0] == '+' || r.ec != std::errc() || r.ptr != t.data() + t.size())
    return fail("account_settings: key {} value {} is not an int: strconv.Atoi: parsing {}: invalid syntax",
                db::quote(key), db::quote(v), db::quote(v));
  return n;
}

Result<void> AccountStore::Set(std::string_view key, std::string_view value) const {
  // The foreign-key switch belongs to one connection: take one for the
  // three steps and switch the check back on before it returns to the pool.
  auto session = MOVANTRA_TRY(pool_->session());
  MOVANTRA_TRY(session.exec("PRAGMA foreign_keys=OFF"));
  auto r = session.exec(
      "INSERT INTO account_settings (account_id, key, value, updated_at) VALUES (?, ?, ?, CURRENT_TIMESTAMP) "
      "ON CONFLICT(account_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      accountID_, key, value);
  (void)session.exec("PRAGMA foreign_keys=ON");
  if (!r) return std::unexpected(r.error());
  return ok();
}

Result<std::string> SessionSecret(db::Pool& pool) {
  auto box = boxFor(pool);
  if (!box) return std::unexpected(wrap(box.error(), "read session secret"));
  auto readStored = [&]() -> Result<std::string> {
    auto v = pool.queryValue<std::string>("SELECT value FROM app_secrets WHERE key = ?", kSessionSecretKey);
    if (!v) return v;
    if (!SecretBox::IsSealed(*v)) return v;  // stored in the clear by an earlier version: used as it is
    return (*box)->Open(*v, kSessionSecretKey);
  };

  auto stored = pool.queryValue<std::string>("SELECT value FROM app_secrets WHERE key = ?", kSessionSecretKey);
  if (stored) {
    if (!SecretBox::IsSealed(*stored)) return stored;
    if (auto plain = (*box)->Open(*stored, kSessionSecretKey)) return plain;
    log::Warn("session secret cannot be opened with this key file; making a new one (sessions end)");
  } else if (!stored.error().is(db::kNoRows)) {
    return std::unexpected(wrap(stored.error(), "read session secret"));
  }

  std::string raw(64, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1)
    return fail("generate session secret: random source failed");
  auto secret = base64Encode(raw);
  auto sealed = (*box)->Seal(secret, kSessionSecretKey);
  if (!sealed) return std::unexpected(wrap(sealed.error(), "persist session secret"));

  Result<db::ExecResult> ins = stored ? pool.exec("UPDATE app_secrets SET value = ? WHERE key = ?", *sealed, kSessionSecretKey)
                                  : pool.exec("INSERT INTO app_secrets (key, value) VALUES (?, ?)", kSessionSecretKey, *sealed);
  if (ins) return secret;
  // Typically another process or task stored one a moment ago: use theirs.
  if (auto again = readStored()) return again;
  return std::unexpected(wrap(ins.error(), "persist session secret"));
}

}  // namespace movantra::settings
