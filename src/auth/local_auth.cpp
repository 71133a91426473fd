/*
 * Keeps profiles, their passwords, passkeys and session cookies over a database, and decides for
 * each request which profile acts. Middleware takes the profile from the profile cookie or the
 * default one, lets exempt paths through, and otherwise asks a protected profile for a session,
 * falling back to an unprotected profile before showing the sign-in page. A session carries an
 * epoch computed from the profile's sign-in data and is compared with a fresh one at each read.
 * Passkey work comes in begin and finish pairs joined by ceremonies_, so a finish needs its begin
 * first. Helpers ending in "On" take the connection, which lets requests read through the reader
 * while changes go to the writer.
 */
#include "auth/local_auth.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "auth/cookies.hpp"
#include "http/middleware.hpp"
#include "auth/pages.hpp"
#include "auth/ulid.hpp"
#include "db/db.hpp"
#include "i18n/i18n.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"
#include "settings/account.hpp"
#include "web/signals.hpp"

namespace movantra::auth {
namespace {

using json = nlohmann::ordered_json;
using webauthn::CeremonyKind;

const http::ContextKey<Profile> kProfileKey{"auth.profile"};
struct ImpersonationInfo {
  std::string AdminEmail;
  std::string TargetEmail;
};
const http::ContextKey<ImpersonationInfo> kImpersonationKey{"auth.impersonation"};

constexpr int kAddressProfileFailureLimit = 10;
// Higher than the limit per address and profile because it adds up an address's failures over
// profiles: 30 is reached by three profiles taken to 10 each.
constexpr int kAddressFailureLimit = 30;
constexpr auto kFailureWindow = std::chrono::minutes(15);

// ---- time text ----

std::string dbTime(std::chrono::system_clock::time_point t) {
  // Flooring, not truncating, keeps the time of day non-negative for times before 1970 as well.
  // The fixed-width fields make text order equal time order, which the ORDER BY created_at queries
  // rely on. A time of 07:08:09.0456 on 5 March 2024 becomes "2024-03-05 07:08:09.045".
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(ms);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(ms - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

// ---- profile rows ----

constexpr std::string_view kProfileColumns =
    "SELECT id, name, email, external_id, is_default, created_at, account_id, password_hash, "
    "(SELECT COUNT(*) FROM webauthn_credentials c WHERE c.profile_id = profiles.id) FROM profiles";

// Reads the columns by position, so the argument order of scan must stay in step with the SELECT
// in kProfileColumns. A NULL created_at leaves CreatedAt at its default, while text that cannot be
// parsed fails the whole row.
Result<Profile> scanProfile(const db::Rows& r) {
  Profile p;
  std::optional<std::string> created, hash;
  int64_t isDefault = 0, passkeys = 0;
  if (auto s = r.scan(p.ID, p.Name, p.Email, p.ExternalID, isDefault, created, p.AccountID, hash, passkeys); !s) {
    return fail("scan profile: {}", s.error().message);
  }
  p.IsDefault = isDefault == 1;
  if (created) {
    auto t = parseDBTime(*created);
    if (!t) return fail("scan profile: cannot read created_at \"{}\"", *created);
    p.CreatedAt = *t;
  }
  // An empty hash counts as no password, the same rule isProtectedOn and VerifyPassword apply.
  p.HasPassword = hash && !hash->empty();
  p.HasPasskey = passkeys > 0;
  p.Protected = p.HasPassword || p.HasPasskey;
  return p;
}

// Passes on the kind of the database error along with the new text, so a caller can still tell a
// missing row from a failed query.
Result<Profile> readProfile(db::Conn& c, std::string_view id) {
  auto rows = c.queryRow(fmt::format("{} WHERE id = ?", kProfileColumns), id);
  if (!rows) return std::unexpected(Error(fmt::format("scan profile: {}", rows.error().message), rows.error().kind));
  return scanProfile(*rows);
}

// The where text is pasted into the SQL, so it must be fixed text with its own leading space,
// never input. The default profile comes first, then the oldest; rowid settles ties between
// profiles created in the same millisecond. The what text only prefixes error messages.
Result<std::vector<Profile>> readProfiles(db::Conn& c, std::string_view where, std::string_view what) {
  auto rows = c.query(fmt::format("{}{} ORDER BY is_default DESC, created_at ASC, rowid ASC", kProfileColumns, where));
  if (!rows) return fail("{}: {}", what, rows.error().message);
  std::vector<Profile> out;
  while (true) {
    auto more = rows->next();
    if (!more) return fail("{}: {}", what, more.error().message);
    if (!*more) break;
    auto p = MOVANTRA_TRY(scanProfile(*rows));
    out.push_back(std::move(p));
  }
  return out;
}

Result<bool> hasPasskeysOn(db::Conn& c, std::string_view id) {
  auto n = c.queryValue<int64_t>("SELECT COUNT(*) FROM webauthn_credentials WHERE profile_id = ?", id);
  if (!n) return fail("check passkeys: {}", n.error().message);
  return *n > 0;
}

// An unknown id is an error here, not "unprotected", because the hash query finds no row. The
// passkey count is asked only when there is no password.
Result<bool> isProtectedOn(db::Conn& c, std::string_view id) {
  auto hash = c.queryValue<std::optional<std::string>>("SELECT password_hash FROM profiles WHERE id = ?", id);
  if (!hash) return fail("check protected: {}", hash.error().message);
  if (*hash && !(*hash)->empty()) return true;
  return hasPasskeysOn(c, id);
}

// Relies on the order of readProfiles: the front of the list is the default profile if it is
// unprotected, else the oldest unprotected one. An empty optional means that no profile qualified,
// which is not an error.
Result<std::optional<Profile>> firstUnprotectedOn(db::Conn& c) {
  auto list = MOVANTRA_TRY(readProfiles(c,
                                        " WHERE password_hash IS NULL AND NOT EXISTS "
                                        "(SELECT 1 FROM webauthn_credentials c WHERE c.profile_id = profiles.id)",
                                        "first unprotected profile"));
  if (list.empty()) return std::optional<Profile>();
  return std::optional<Profile>(std::move(list.front()));
}

// Gathers what the epoch is computed from: the password hash, the sign-out count and the IDs of
// the profile's passkeys for every rpid. Because sessionProfile computes it again and refuses a
// cookie with a different one, setting a password, adding or deleting a passkey, or EndSessions
// can end sessions already handed out. A missing profile fails at the first query.
Result<std::string> epochOn(db::Conn& c, const SessionCodec& codec, std::string_view id) {
  auto row = MOVANTRA_TRY(c.queryRow("SELECT password_hash, signout_count FROM profiles WHERE id = ?", id));
  std::optional<std::string> hash;
  int64_t signOuts = 0;
  MOVANTRA_TRY(row.scan(hash, signOuts));
  row.close();
  auto rows = MOVANTRA_TRY(c.query("SELECT credential_id FROM webauthn_credentials WHERE profile_id = ?", id));
  std::vector<Bytes> ids;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    ids.push_back(rows.get<std::string>(0));
  }
  return codec.epochFor(hash.value_or(""), std::move(ids), signOuts);
}

// ---- passkey rows ----

// The persistence of user handles and credentials, with the table and owner
// column names it was configured with.
class WebAuthnStore {
 public:
  // Table and owner column names are quoted once here because the methods format them into their
  // SQL; values go through placeholders. The connection is held by reference and must outlive the
  // store.
  WebAuthnStore(db::Conn& c, std::string users, std::string creds, std::string owner)
      : c_(c), users_(db::quoteIdent(users)), creds_(db::quoteIdent(creds)), owner_(db::quoteIdent(owner)) {}

  // Returns the stored handle for this rpID and owner, or makes and stores one on first use, so a
  // profile keeps the same handle over later ceremonies.
  Result<Bytes> ensureHandle(const std::string& rpID, std::string_view ownerID,
                             std::chrono::system_clock::time_point now) {
    auto h = c_.queryValue<std::string>(fmt::format("SELECT handle FROM {} WHERE rpid = ? AND {} = ?", users_, owner_),
                                        rpID, ownerID);
    if (h) return *h;
    // Only "no rows" leads on to creating a handle. Any other failure stops here, or a passing
    // database error could give the owner a second handle.
    if (!h.error().is(db::kNoRows)) return fail("lookup webauthn handle: {}", h.error().message);
    // 64 bytes is the longest user handle WebAuthn allows.
    auto handle = randomBytes(64);
    if (!handle) return fail("generate webauthn handle: {}", handle.error().message);
    auto id = newULID(now);
    if (!id) return fail("create webauthn handle: {}", id.error().message);
    auto r = c_.exec(fmt::format("INSERT INTO {} (id, created_at, rpid, {}, handle) VALUES (?, ?, ?, ?, ?)", users_, owner_),
                     *id, dbTime(now), rpID, ownerID, db::Blob{*handle});
    if (!r) return fail("create webauthn handle: {}", r.error().message);
    return *handle;
  }

  // Rebuilds the credentials saveCredential wrote, oldest first. One unreadable row fails the
  // whole load instead of being left out.
  Result<std::vector<webauthn::Credential>> loadCredentials(const std::string& rpID, std::string_view ownerID) {
    auto rows = c_.query(fmt::format("SELECT credential_id, aaguid, public_key, attestation_type, attestation_format, "
                                     "attestation, transport, sign_count, clone_warning, attachment, flags "
                                     "FROM {} WHERE rpid = ? AND {} = ? ORDER BY created_at ASC, rowid ASC",
                                     creds_, owner_),
                         rpID, ownerID);
    if (!rows) return fail("load webauthn credentials: {}", rows.error().message);
    std::vector<webauthn::Credential> out;
    while (true) {
      auto more = rows->next();
      if (!more) return fail("load webauthn credentials: {}", more.error().message);
      if (!*more) break;
      webauthn::Credential cred;
      std::optional<std::string> aaguid, attestation;
      std::string transport;
      int64_t signCount = 0, clone = 0, flags = 0;
      if (auto s = rows->scan(cred.ID, aaguid, cred.PublicKey, cred.AttestationType, cred.AttestationFormat,
                              attestation, transport, signCount, clone, cred.Attachment, flags);
          !s) {
        return fail("scan webauthn credential: {}", s.error().message);
      }
      cred.AAGUID = aaguid.value_or("");
      // Undoes the comma join of saveCredential. "usb,nfc" gives "usb" from the comma at 3, then
      // "nfc", where no comma is found and the loop ends. Empty text is skipped first, since the
      // loop would turn it into one empty transport.
      if (!transport.empty()) {
        std::string_view rest(transport);
        while (true) {
          auto comma = rest.find(',');
          cred.Transport.emplace_back(rest.substr(0, comma));
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
      // A NULL or empty attestation leaves the record at its default; only stored bytes that fail
      // to decode are an error.
      if (attestation && !attestation->empty()) {
        auto rec = webauthn::decodeAttestationRecord(*attestation);
        if (!rec) return fail("decode webauthn attestation: {}", rec.error().message);
        cred.Attestation = std::move(*rec);
      }
      // The database hands back 64-bit integers; saveCredential widened the counter from 32 bits,
      // so the cast restores its value.
      cred.SignCount = uint32_t(signCount);
      cred.CloneWarning = clone != 0;
      cred.setFlags(uint8_t(flags));
      out.push_back(std::move(cred));
    }
    return out;
  }

  Result<void> saveCredential(const std::string& rpID, std::string_view ownerID, const webauthn::Credential& cred,
                              std::string_view name, std::chrono::system_clock::time_point now) {
    std::string attestation = webauthn::encodeAttestationRecord(cred.Attestation);
    auto id = newULID(now);
    if (!id) return fail("save webauthn credential: {}", id.error().message);
    std::string transport;
    for (const auto& t : cred.Transport) transport += (transport.empty() ? "" : ",") + t;
    // An empty AAGUID is stored as NULL, which loadCredentials turns back into an empty string.
    std::optional<db::Blob> aaguid;
    if (!cred.AAGUID.empty()) aaguid = db::Blob{cred.AAGUID};
    // The twenty values are bound by position and must follow the column list exactly. Binary
    // fields are wrapped in db::Blob so that they are not bound as text.
    auto r = c_.exec(
        fmt::format("INSERT INTO {} (id, created_at, rpid, {}, credential_id, aaguid, public_key, attestation_type, "
                    "attestation_format, attestation, transport, sign_count, clone_warning, attachment, flags, "
                    "present, verified, backup_eligible, backup_state, name) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    creds_, owner_),
        *id, dbTime(now), rpID, ownerID, db::Blob{cred.ID}, aaguid, db::Blob{cred.PublicKey}, cred.AttestationType,
        cred.AttestationFormat, db::Blob{attestation}, transport, int64_t(cred.SignCount), cred.CloneWarning,
        cred.Attachment, int64_t(cred.FlagsByte), cred.UserPresent, cred.UserVerified, cred.BackupEligible,
        cred.BackupState, name);
    if (!r) return fail("save webauthn credential: {}", r.error().message);
    return ok();
  }

  // Writes back what a finished login changed, so that the next loadCredentials hands the new
  // counter to the check. The row is found by rpID and credential ID, without the owner.
  Result<void> touchCredential(const std::string& rpID, const webauthn::Credential& cred,
                               std::chrono::system_clock::time_point now) {
    auto r = c_.exec(fmt::format("UPDATE {} SET sign_count = ?, clone_warning = ?, backup_state = ?, last_used_at = ? "
                                 "WHERE rpid = ? AND credential_id = ?",
                                 creds_),
                     int64_t(cred.SignCount), cred.CloneWarning, cred.BackupState, dbTime(now), rpID, db::Blob{cred.ID});
    if (!r) return fail("update webauthn credential: {}", r.error().message);
    return ok();
  }

  // Lists only passkeys made for this rpID. A profile can therefore have HasPasskey set and still
  // get an empty list under another host, since that flag counts passkeys for every rpid.
  Result<std::vector<PasskeySummary>> listCredentials(const std::string& rpID, std::string_view ownerID) {
    auto rows = c_.query(fmt::format("SELECT id, name, created_at, last_used_at FROM {} WHERE rpid = ? AND {} = ? "
                                     "ORDER BY created_at ASC, rowid ASC",
                                     creds_, owner_),
                         rpID, ownerID);
    if (!rows) return fail("list passkeys: {}", rows.error().message);
    std::vector<PasskeySummary> out;
    while (true) {
      auto more = rows->next();
      if (!more) return fail("list passkeys: {}", more.error().message);
      if (!*more) break;
      PasskeySummary s;
      std::string created;
      std::optional<std::string> used;
      if (auto sc = rows->scan(s.ID, s.Name, created, used); !sc) return fail("scan passkey: {}", sc.error().message);
      auto t = parseDBTime(created);
      if (!t) return fail("scan passkey: cannot read created_at \"{}\"", created);
      s.CreatedAt = *t;
      // NULL means the passkey has not been used to sign in yet; LastUsedAt then stays unset and
      // passkeysJSON leaves the key out.
      if (used) {
        auto u = parseDBTime(*used);
        if (!u) return fail("scan passkey: cannot read last_used_at \"{}\"", *used);
        s.LastUsedAt = *u;
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  // The owner is part of the condition, so the id of another profile's passkey deletes nothing and
  // reports "passkey not found", just like an id that does not exist.
  Result<void> deleteCredential(std::string_view ownerID, std::string_view id) {
    auto r = c_.exec(fmt::format("DELETE FROM {} WHERE id = ? AND {} = ?", creds_, owner_), id, ownerID);
    if (!r) return fail("delete passkey: {}", r.error().message);
    if (r->rowsAffected == 0) return fail("passkey not found");
    return ok();
  }

 private:
  db::Conn& c_;
  std::string users_, creds_, owner_;
};

WebAuthnStore storeOn(db::Conn& c) { return WebAuthnStore(c, "webauthn_users", "webauthn_credentials", "profile_id"); }

// ---- middleware helpers ----

// Static files and the sign-in posts; the public pages are the auth's own list.
bool isExempt(const http::Request& req, const http::PatternSet* publicPages) {
  // The sign-in posts must pass, or a locked profile would get the sign-in page as the answer to
  // its own sign-in. Without a list of public pages, no page outside /static/ is exempt.
  std::string_view path = req.path;
  if (path.starts_with("/static/")) return true;
  if (req.method == "GET" || req.method == "HEAD") return publicPages && publicPages->matches(req.method, path);
  if (req.method != "POST") return false;
  constexpr std::string_view prefix = "/api/profiles/";
  if (!path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  // Splits the rest into the profile id and the action: "/api/profiles/42/login" leaves
  // "42/login", the slash is at 2 and the tail is "/login". A slash at 0 means an empty id and is
  // not exempt. The tail is compared whole, so "/login/extra" does not pass either.
  auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  std::string_view tail = rest.substr(slash);
  return tail == "/login" || tail == "/passkey/login/begin" || tail == "/passkey/login/finish";
}

void internalError(http::ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(500);
  w.write("Internal server error\n");
}

json timeJSON(Time t) { return formatRFC3339(t); }

}  // namespace

// ---- time and JSON ----

std::string formatRFC3339(Time t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // Writes a fraction only when there is one and drops its trailing zeros: 45000 microseconds
  // become "045000", then ".045". The check for more than 0 also guarantees a non-zero digit, so
  // the loop stops before the string is empty.
  if (auto us = hms.subseconds().count(); us > 0) {
    std::string frac = fmt::format("{:06}", us);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

// Reads a date alone, or a date with a time after a space or "T", an optional fraction and an
// optional "Z" or "+hh:mm" offset. Text without an offset is taken as UTC, as dbTime writes it.
// Anything left over, or a value out of range, gives nullopt.
std::optional<Time> parseDBTime(std::string_view s) {
  // Succeeds only when the number fills all len characters, so "7-" is refused where two digits
  // are due. It checks the bounds itself, but a caller that indexes s directly must check the size
  // first.
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    if (pos + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return ec == std::errc() && p == s.data() + pos + len;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The order matters: the size is checked before s[4] and s[7] are read. Hours, minutes and
  // seconds keep their zeros when the text is only a date.
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
  std::size_t pos = 10;
  int64_t micros = 0;
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
    // The separator and "hh:mm:ss" take nine characters, which is why the size is compared with
    // pos + 9 before the colons are read.
    if (!num(pos + 1, 2, h) || s.size() < pos + 9 || s[pos + 3] != ':' || !num(pos + 4, 2, mi) || s[pos + 6] != ':' ||
        !num(pos + 7, 2, sec)) {
      return std::nullopt;
    }
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      // The first digit is worth 100000 microseconds and each further one a tenth of that: ".045"
      // gives 0 + 40000 + 5000 = 45000. After six digits the scale is 0, so finer digits are read
      // past but add nothing.
      int64_t scale = 100000;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        micros += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
    }
  }
  int64_t offset = 0;
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      ++pos;
    } else if ((s[pos] == '+' || s[pos] == '-') && s.size() == pos + 6 && s[pos + 3] == ':') {
      int oh, om;
      if (!num(pos + 1, 2, oh) || !num(pos + 4, 2, om)) return std::nullopt;
      // Offset in minutes, subtracted below to reach UTC: "10:00:00+02:00" has offset 120 and
      // becomes 08:00.
      offset = (oh * 60 + om) * (s[pos] == '+' ? 1 : -1);
      pos = s.size();
    } else {
      return std::nullopt;
    }
  }
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)), std::chrono::day(unsigned(d))};
  // ymd.ok() refuses days that do not exist, such as 29 February 2023. Second 60 is let through
  // for leap seconds and rolls over, so 23:59:60 becomes midnight of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return Time(std::chrono::sys_days(ymd)) + std::chrono::hours(h) + std::chrono::minutes(mi - offset) +
         std::chrono::seconds(sec) + std::chrono::microseconds(micros);
}

namespace {
// Optional fields without a value are left out instead of written as null. The keys appear in the
// order they are set here, because json is the ordered variant.
json profileObject(const Profile& p) {
  json j;
  j["id"] = p.ID;
  j["name"] = p.Name;
  if (p.Email) j["email"] = *p.Email;
  if (p.ExternalID) j["external_id"] = *p.ExternalID;
  j["is_default"] = p.IsDefault;
  j["created_at"] = timeJSON(p.CreatedAt);
  if (p.AccountID) j["account_id"] = *p.AccountID;
  j["protected"] = p.Protected;
  j["has_password"] = p.HasPassword;
  j["has_passkey"] = p.HasPasskey;
  return j;
}
}  // namespace

std::string profileJSON(const Profile& p) { return profileObject(p).dump(); }

std::string profilesJSON(const std::vector<Profile>& list) {
  // Starting from an explicit array makes an empty list come out as "[]"; a default json value
  // would print "null".
  json arr = json::array();
  for (const auto& p : list) arr.push_back(profileObject(p));
  return arr.dump();
}

std::string passkeysJSON(const std::vector<PasskeySummary>& list) {
  // Unlike profilesJSON, an empty list is the text "null" here, so readers of this JSON must
  // accept both null and an array.
  if (list.empty()) return "null";
  json arr = json::array();
  for (const auto& s : list) {
    json j;
    j["id"] = s.ID;
    j["name"] = s.Name;
    j["created_at"] = timeJSON(s.CreatedAt);
    if (s.LastUsedAt) j["last_used_at"] = timeJSON(*s.LastUsedAt);
    arr.push_back(std::move(j));
  }
  return arr.dump();
}

// ---- construction ----

LocalAuth::LocalAuth(std::shared_ptr<db::Pool> writer, SessionCodec codec, LocalAuthOptions opts)
    : LocalAuth(std::move(writer), SecretSource{}, std::move(opts)) {
  // The delegated constructor got an empty SecretSource, so the codec must be in place here. The
  // pointer is published only after the codec is built, and sessionCodec then never reaches the
  // secret source.
  codec_.emplace(std::move(codec));
  codecReady_.store(&*codec_, std::memory_order_release);
}

// opts.clock is read for ceremonies_ before opts is moved into opts_. Members are initialised in
// the order the class declares them, so ceremonies_ must stay declared ahead of opts_.
LocalAuth::LocalAuth(std::shared_ptr<db::Pool> writer, SecretSource secret, LocalAuthOptions opts)
    : db_(std::move(writer)),
      secret_(std::move(secret)),
      ceremonies_(opts.clock ? webauthn::CeremonyStore::Clock(opts.clock)
                             : webauthn::CeremonyStore::Clock([] { return std::chrono::system_clock::now(); })),
      opts_(std::move(opts)),
      addressProfileLimiter_(kAddressProfileFailureLimit, kFailureWindow),
      addressLimiter_(kAddressFailureLimit, kFailureWindow) {
  // Fills in the default page only when the caller gave none. The callback captures this, so it
  // must not be called after the object is gone.
  if (!opts_.loginRequired) {
    // The sign-in page in the profile's language (or the browser's).
    opts_.loginRequired = [this](http::Request& req, http::ResponseWriter& w, const Profile& p, bool hasPasskey) {
      auto locale = i18n::ResolveLocale(readConn(), p.ID, req.headers.get("Accept-Language"));
      // The sign-in route sends a refused password back with "login_error".
      const bool wrong = !web::queryParam(req.rawQuery, "login_error").empty();
      renderLoginRequired(w, i18n::NewLocalizer(locale), p, hasPasskey, wrong, http::scriptNonce(req));
    };
  }
}

// Builds the codec at once, so a secret that SessionCodec refuses is reported here and not at the
// first sign-in.
Result<std::shared_ptr<LocalAuth>> NewLocalAuth(std::shared_ptr<db::Pool> writer, std::string_view sessionSecret,
                                                LocalAuthOptions opts) {
  auto codec = SessionCodec::fromSecret(sessionSecret);
  if (!codec) return wrapErr(codec.error(), "new local auth");
  return std::make_shared<LocalAuth>(std::move(writer), std::move(*codec), std::move(opts));
}

// Cannot fail, because the secret is not asked for until sessionCodec first needs it; a bad or
// unavailable secret shows up there.
std::shared_ptr<LocalAuth> NewLocalAuth(std::shared_ptr<db::Pool> writer, LocalAuth::SecretSource secret,
                                        LocalAuthOptions opts) {
  return std::make_shared<LocalAuth>(std::move(writer), std::move(secret), std::move(opts));
}

// Sets a plain member that readConn reads without a lock, so call it before requests are served.
void LocalAuth::UseReader(std::shared_ptr<db::Pool> reader) { reader_ = std::move(reader); }

// Without a reader the writer pool serves the reads too.
db::Conn& LocalAuth::readConn() { return reader_ ? static_cast<db::Conn&>(*reader_) : static_cast<db::Conn&>(*db_); }

std::chrono::system_clock::time_point LocalAuth::now() const {
  return opts_.clock ? opts_.clock() : std::chrono::system_clock::now();
}

// ---- profiles ----

Result<std::vector<Profile>> LocalAuth::ListProfiles() { return readProfiles(*db_, "", "list profiles"); }

Result<Profile> LocalAuth::getProfile(std::string_view id) { return readProfile(*db_, id); }

// If several profiles are marked default, the oldest one is taken.
Result<Profile> LocalAuth::defaultProfile() {
  auto rows = db_->queryRow(fmt::format("{} WHERE is_default = 1 ORDER BY created_at ASC, rowid ASC LIMIT 1", kProfileColumns));
  if (!rows) return std::unexpected(Error(fmt::format("scan profile: {}", rows.error().message), rows.error().kind));
  return scanProfile(*rows);
}

Result<Profile> LocalAuth::CreateProfile(std::string_view name) {
  if (name.empty()) return fail("profile name must not be empty");
  auto t = now();
  auto id = newULID(t);
  if (!id) return fail("create profile: {}", id.error().message);
  std::string created = dbTime(t);
  auto r = db_->exec("INSERT INTO profiles (id, name, is_default, created_at) VALUES (?, ?, 0, ?)", *id, name, created);
  if (!r) return fail("create profile: {}", r.error().message);
  Profile p;
  p.ID = *id;
  p.Name = std::string(name);
  // Parsed back from the stored text, so the returned time is cut to milliseconds exactly as a
  // later read would give it. The dereference relies on parseDBTime accepting what dbTime writes.
  p.CreatedAt = *parseDBTime(created);
  return p;
}

Result<void> LocalAuth::RenameProfile(std::string_view id, std::string_view name) {
  if (name.empty()) return fail("profile name must not be empty");
  auto r = db_->exec("UPDATE profiles SET name = ? WHERE id = ?", name, id);
  if (!r) return fail("rename profile: {}", r.error().message);
  // No changed row means the id matched nothing, which the database itself does not report as an
  // error.
  if (r->rowsAffected == 0) return fail("profile not found");
  return ok();
}

// Loads the profile first, so an unknown id is an error instead of a delete that does nothing. The
// count matters when no profile is marked default: the first check alone would then let the only
// profile go.
Result<void> LocalAuth::DeleteProfile(std::string_view id) {
  auto p = MOVANTRA_TRY(getProfile(id));
  if (p.IsDefault) return fail("cannot delete the default profile");
  auto n = MOVANTRA_TRY(db_->queryValue<int64_t>("SELECT COUNT(*) FROM profiles"));
  if (n <= 1) return fail("cannot delete the last profile");
  MOVANTRA_TRY(db_->exec("DELETE FROM profiles WHERE id = ?", id));
  return ok();
}

// ---- passwords ----

Result<void> LocalAuth::SetPassword(std::string_view profileID, std::string_view password) {
  // The new hash goes into the epoch, so a caller that wants the current browser to stay signed in
  // must call IssueSession after this, not before.
  auto hash = MOVANTRA_TRY(hashPassword(password, opts_.bcryptCost));
  auto r = db_->exec("UPDATE profiles SET password_hash = ? WHERE id = ?", hash, profileID);
  if (!r) return fail("set password: {}", r.error().message);
  if (r->rowsAffected == 0) return fail("profile not found");
  return ok();
}

Result<void> LocalAuth::ClearPassword(std::string_view profileID) {
  // Writes NULL, not an empty string, because firstUnprotectedOn looks for password_hash IS NULL.
  auto r = db_->exec("UPDATE profiles SET password_hash = NULL WHERE id = ?", profileID);
  if (!r) return fail("clear password: {}", r.error().message);
  if (r->rowsAffected == 0) return fail("profile not found");
  return ok();
}

Result<bool> LocalAuth::VerifyPassword(std::string_view profileID, std::string_view password) {
  auto hash = db_->queryValue<std::optional<std::string>>("SELECT password_hash FROM profiles WHERE id = ?", profileID);
  if (!hash && hash.error().is(db::kNoRows)) {
    // An unknown profile is a wrong password, after as much work as a
    // known one takes.
    std::call_once(dummyOnce_, [this] {
      // Hashed with the same bcryptCost as real passwords, since the cost sets how long a check
      // takes. It is made once, on first need, and shared by concurrent requests.
      if (auto h = hashPassword("no profile of this id", opts_.bcryptCost)) dummyHash_ = std::move(*h);
    });
    if (!dummyHash_.empty()) (void)checkPassword(password, dummyHash_);
    return false;
  }
  if (!hash) return fail("verify password: {}", hash.error().message);
  // A profile without a password refuses every password, an empty one included.
  if (!*hash || (*hash)->empty()) return false;
  return checkPassword(password, **hash);
}

Result<bool> LocalAuth::IsProtected(std::string_view profileID) { return isProtectedOn(*db_, profileID); }

Result<std::optional<Profile>> LocalAuth::firstUnprotectedProfile() { return firstUnprotectedOn(*db_); }

// ---- sessions ----

Result<const SessionCodec*> LocalAuth::sessionCodec() {
  // The usual path takes no lock: the acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the finished codec.
  if (const SessionCodec* c = codecReady_.load(std::memory_order_acquire)) return c;
  std::lock_guard lock(codecMu_);
  // Another thread may have built the codec while this one waited for the lock; building it again
  // would replace an object others already point to.
  if (codec_) return &*codec_;
  if (!secret_) return fail("session secret: none given");
  // A failure from here on leaves codec_ empty, so the next call asks for the secret again.
  auto secret = secret_();
  if (!secret) return fail("session secret: {}", secret.error().message);
  auto codec = SessionCodec::fromSecret(*secret);
  if (!codec) return std::unexpected(codec.error());
  codec_.emplace(std::move(*codec));
  codecReady_.store(&*codec_, std::memory_order_release);
  return &*codec_;
}

Result<std::string> LocalAuth::epochOf(db::Conn& c, std::string_view profileID) {
  auto codec = MOVANTRA_TRY(sessionCodec());
  return epochOn(c, *codec, profileID);
}

// Reads the epoch through the writer, so a password or passkey stored just before is already
// counted. Call it after such changes, or the cookie is out of date as soon as it is issued.
Result<void> LocalAuth::IssueSession(http::ResponseWriter& w, std::string_view profileID, bool secure) {
  auto epoch = epochOf(*db_, profileID);
  if (!epoch) return fail("encode session: {}", epoch.error().message);
  int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  auto codec = sessionCodec();
  if (!codec) return fail("encode session: {}", codec.error().message);
  auto value = (*codec)->encode(kSessionCookie, SessionPayload{std::string(profileID), t, *epoch}, t);
  if (!value) return fail("encode session: {}", value.error().message);
  addCookie(w, kSessionCookie, *value, kSessionMaxAgeSeconds, secure);
  return ok();
}

// Max-age 0 makes the browser drop the cookie. Nothing changes in the database, so the profile's
// other sessions go on; EndSessions is what stops those.
void LocalAuth::ClearSession(http::ResponseWriter& w, bool secure) { addCookie(w, kSessionCookie, "", 0, secure); }

// Returns the profile the session cookie proves, or nothing. A missing codec is logged, since it
// is the server's trouble; a cookie that does not decode is simply no session.
std::optional<std::string> LocalAuth::sessionProfile(const http::Request& req) {
  auto value = requestCookie(req, kSessionCookie);
  if (!value || value->empty()) return std::nullopt;
  int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  auto codec = sessionCodec();
  if (!codec) {
    log::Warn("auth: session not read", {{"error", codec.error()}});
    return std::nullopt;
  }
  auto payload = (*codec)->decode(kSessionCookie, *value, t);
  if (!payload) return std::nullopt;
  auto epoch = epochOf(readConn(), payload->ProfileID);
  // A deleted profile has no epoch, so its cookies are refused as well. The comparison in constant
  // time does not show how much of the epoch matched.
  if (!epoch || !constantTimeEqual(*epoch, payload->Epoch)) return std::nullopt;
  return std::move(payload->ProfileID);
}

bool LocalAuth::validSessionFor(const http::Request& req, std::string_view profileID) {
  auto id = sessionProfile(req);
  return id && *id == profileID;
}

// Takes the profile from the session, not from the profile cookie, so only someone signed in can
// end its sessions. The higher count changes the input of the epoch for every browser of that
// profile. False means there was no valid session.
Result<bool> LocalAuth::EndSessions(const http::Request& req) {
  auto id = sessionProfile(req);
  if (!id) return false;
  auto r = db_->exec("UPDATE profiles SET signout_count = signout_count + 1 WHERE id = ?", *id);
  if (!r) return fail("end sessions: {}", r.error().message);
  return r->rowsAffected > 0;
}

// ---- passkeys ----

Result<webauthn::User> LocalAuth::webAuthnUser(const std::string& rpID, const Profile& p) {
  // Works on the writer because ensureHandle may insert a row. Handle and credentials both belong
  // to one rpID, so the same profile is a different user for another host.
  auto store = storeOn(*db_);
  auto handle = MOVANTRA_TRY(store.ensureHandle(rpID, p.ID, now()));
  auto creds = MOVANTRA_TRY(store.loadCredentials(rpID, p.ID));
  return webauthn::User{std::move(handle), p.Name, p.Name, std::move(creds)};
}

Result<std::string> LocalAuth::BeginPasskeyRegistration(std::string_view profileID, const http::Request& req) {
  auto rp = MOVANTRA_TRY(webauthn::relyingPartyFor(req, opts_.hosts));
  auto p = getProfile(profileID);
  if (!p) return fail("begin passkey registration: {}", p.error().message);
  auto user = MOVANTRA_TRY(webAuthnUser(rp.ID, *p));
  auto begun = webauthn::beginRegistration(rp, user, now());
  if (!begun) return fail("begin passkey registration: {}", begun.error().message);
  // The session stays on the server under the profile and the kind of ceremony, and only the
  // options go to the browser. FinishPasskeyRegistration looks it up by the same pair.
  ceremonies_.put(p->ID, CeremonyKind::Registration, std::move(begun->Session));
  return std::move(begun->Options);
}

Result<void> LocalAuth::FinishPasskeyRegistration(std::string_view profileID, std::string_view label,
                                                  const http::Request& req) {
  // Asks for a registration ceremony by kind, so one started for a login does not serve here.
  auto session = MOVANTRA_TRY(ceremonies_.take(std::string(profileID), CeremonyKind::Registration));
  auto rp = MOVANTRA_TRY(webauthn::relyingPartyFor(req, opts_.hosts));
  auto p = getProfile(profileID);
  if (!p) return fail("finish passkey registration: {}", p.error().message);
  auto user = MOVANTRA_TRY(webAuthnUser(rp.ID, *p));
  auto cred = webauthn::finishRegistration(rp, user, session, req.body);
  if (!cred) return fail("finish passkey registration: {}", cred.error().message);
  // An empty label becomes "Passkey". The new credential ID goes into the epoch, so as with
  // SetPassword a session that should go on must be issued afterwards.
  return storeOn(*db_).saveCredential(rp.ID, p->ID, *cred, label.empty() ? std::string_view("Passkey") : label, now());
}

Result<std::string> LocalAuth::BeginPasskeyLogin(std::string_view profileID, const http::Request& req) {
  auto rp = MOVANTRA_TRY(webauthn::relyingPartyFor(req, opts_.hosts));
  auto p = getProfile(profileID);
  if (!p) return fail("begin passkey login: {}", p.error().message);
  auto user = MOVANTRA_TRY(webAuthnUser(rp.ID, *p));
  // The list holds only this rpID's credentials, so a profile whose passkeys were all made under
  // another host ends here too.
  if (user.Credentials.empty()) return fail("no passkeys registered for this profile");
  auto begun = webauthn::beginLogin(rp, user, now());
  if (!begun) return fail("begin passkey login: {}", begun.error().message);
  ceremonies_.put(p->ID, CeremonyKind::Login, std::move(begun->Session));
  return std::move(begun->Options);
}

// Returns true or an error, never false. It sets no cookie: the caller issues the session after a
// true result.
Result<bool> LocalAuth::FinishPasskeyLogin(std::string_view profileID, const http::Request& req) {
  auto session = MOVANTRA_TRY(ceremonies_.take(std::string(profileID), CeremonyKind::Login));
  auto rp = MOVANTRA_TRY(webauthn::relyingPartyFor(req, opts_.hosts));
  auto p = getProfile(profileID);
  if (!p) return fail("finish passkey login: {}", p.error().message);
  auto user = MOVANTRA_TRY(webAuthnUser(rp.ID, *p));
  auto cred = webauthn::finishLogin(rp, user, session, req.body);
  if (!cred) return fail("finish passkey login: {}", cred.error().message);
  // The new counter must be stored before the login counts; if the update fails, so does the
  // sign-in.
  MOVANTRA_TRY(storeOn(*db_).touchCredential(rp.ID, *cred, now()));
  return true;
}

Result<std::vector<PasskeySummary>> LocalAuth::ListPasskeys(std::string_view profileID, const http::Request& req) {
  auto rp = webauthn::relyingPartyFor(req, opts_.hosts);
  // No passkey is ever registered for an IP address.
  if (!rp && rp.error().is(webauthn::kIPHost)) return std::vector<PasskeySummary>{};
  if (!rp) return std::unexpected(rp.error());
  return storeOn(*db_).listCredentials(rp->ID, profileID);
}

// Needs no rpID, so it also deletes passkeys made for another host, provided they belong to the
// profile.
Result<void> LocalAuth::DeletePasskey(std::string_view profileID, std::string_view passkeyID) {
  return storeOn(*db_).deleteCredential(profileID, passkeyID);
}

Result<bool> LocalAuth::hasPasskeys(std::string_view profileID) { return hasPasskeysOn(*db_, profileID); }

// ---- the acting profile ----

Result<Profile> LocalAuth::CurrentProfile(const http::Request& req) {
  db::Conn& c = readConn();
  if (auto cookie = requestCookie(req, kProfileCookie); cookie && !cookie->empty()) {
    // A cookie naming a deleted or unreadable profile is passed over in favour of the default one.
    // The cookie is only a choice, not a proof; Middleware asks for the session.
    if (auto p = readProfile(c, *cookie)) return p;
  }
  auto rows = c.queryRow(fmt::format("{} WHERE is_default = 1 ORDER BY created_at ASC, rowid ASC LIMIT 1", kProfileColumns));
  if (!rows) return std::unexpected(Error(fmt::format("scan profile: {}", rows.error().message), rows.error().kind));
  return scanProfile(*rows);
}

void LocalAuth::ExemptPublicPages(http::PatternSet pages) {
  // Replaces any earlier set. Requests read the pointer without a lock, so set it before serving.
  publicPages_ = std::make_shared<const http::PatternSet>(std::move(pages));
}

http::Middleware LocalAuth::Middleware() {
  // The handler captures this, so the LocalAuth must outlive the handlers built from it.
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
      auto current = CurrentProfile(req);
      if (!current) {
        log::Error("resolve active profile", {{"error", current.error()}});
        internalError(w);
        return;
      }
      // Exempt requests skip only the session check; they still get a profile in their context
      // below.
      if (!isExempt(req, publicPages_.get())) {
        db::Conn& c = readConn();
        auto prot = isProtectedOn(c, current->ID);
        // A check that failed counts as protected, so a database error asks for a session instead
        // of letting the request in.
        if ((!prot || *prot) && !validSessionFor(req, current->ID)) {
          // If the cookie names a protected profile A without a session and B is unprotected, this
          // request acts as B. The cookie is left alone, so A is tried again next time. The
          // sign-in page appears only when there is no such B or the query fails.
          auto fallback = firstUnprotectedOn(c);
          if (fallback && *fallback) {
            current = std::move(**fallback);
          } else {
            auto passkeys = hasPasskeysOn(c, current->ID);
            // A failed passkey lookup is passed on as "no passkey" and does not stop the page.
            opts_.loginRequired(req, w, *current, passkeys && *passkeys);
            return;
          }
        }
      }
      // Must come before next, as handlers read the profile from the context. current is moved
      // from here and must not be used afterwards.
      setProfileInCtx(req, std::move(*current));
      next(req, w);
    };
  };
}

// Null when no profile was set on the request, for example outside Middleware; the two helpers
// below give an empty string then.
const Profile* ProfileFromCtx(const http::Request& req) { return req.value(kProfileKey); }

std::string ProfileIDFromCtx(const http::Request& req) {
  const Profile* p = req.value(kProfileKey);
  return p ? p->ID : std::string();
}

std::string ProfileNameFromCtx(const http::Request& req) {
  const Profile* p = req.value(kProfileKey);
  return p ? p->Name : std::string();
}

void setProfileInCtx(http::Request& req, Profile p) { req.setValue(kProfileKey, std::move(p)); }

Impersonation ImpersonationFromCtx(const http::Request& req) {
  const ImpersonationInfo* info = req.value(kImpersonationKey);
  // The default value stands for no impersonation; the true below is set only when the context
  // holds an entry.
  if (!info) return {};
  return {info->AdminEmail, info->TargetEmail, true};
}

Result<std::shared_ptr<LocalAuth>> OpenLocalAuth(std::shared_ptr<db::Pool> writer, const std::string& publicBaseURL) {
  LocalAuthOptions opts;
  opts.hosts.publicBaseURL = publicBaseURL;
  // The lambda copies the shared pointer before writer is moved on the next line, and its copy
  // keeps the pool alive for as long as the secret source exists.
  auto secret = [writer] { return settings::SessionSecret(*writer); };
  // Passing a callable picks the overload that asks for the secret late, so opening succeeds even
  // if the secret cannot be read yet.
  return NewLocalAuth(std::move(writer), std::move(secret), std::move(opts));
}

}  // namespace movantra::auth
