/*
 * Drives LocalAuth through its public calls against a real migrated database: profiles, passwords,
 * sessions and passkeys. Rows that the calls under test would not produce, such as a far creation
 * date or a credential for another host, are written with SQL through the same pool. Passkey tests
 * run the full exchange of begin, authenticator answer and finish. Expiry is tested by moving the
 * fixture's clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "soft_authenticator.hpp"

namespace movantra::auth {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::AuthDB;
using testing::Recorder;
using testing::request;
using testing::SoftAuthenticator;

// Adds nothing to the fixture; it only gives these tests their own suite name.
class Profiles : public AuthDB {};

TEST_F(Profiles, FreshDatabaseAndCreateListRename) {
  auto list = auth->ListProfiles();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "default");
  EXPECT_EQ((*list)[0].Name, "Mein Profil");
  EXPECT_TRUE((*list)[0].IsDefault);
  EXPECT_FALSE((*list)[0].Protected);

  // Only the empty name is refused. Names are neither trimmed nor unique, as the two profiles
  // below show; the id alone tells them apart.
  EXPECT_EQ(auth->CreateProfile("").error().message, "profile name must not be empty");
  auto a = auth->CreateProfile(" Anna ");
  auto b = auth->CreateProfile(" Anna ");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ID.size(), 26u);
  EXPECT_NE(a->ID, b->ID);
  EXPECT_EQ(a->Name, " Anna ");  // stored unchanged
  EXPECT_FALSE(a->IsDefault || a->Protected || a->HasPassword || a->HasPasskey);

  // The default profile comes first even when it is the newest.
  ASSERT_TRUE(writer->exec("UPDATE profiles SET created_at = '2999-01-01 00:00:00' WHERE id = 'default'"));
  list = auth->ListProfiles();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "default");
  EXPECT_EQ((*list)[1].ID, a->ID);
  EXPECT_EQ((*list)[2].ID, b->ID);
  // The time handed back on creation must equal the one read from the database, so neither may
  // carry a precision the other lacks.
  EXPECT_EQ((*list)[1].CreatedAt, a->CreatedAt);

  EXPECT_TRUE(auth->RenameProfile(a->ID, "Ben"));
  EXPECT_EQ(auth->getProfile(a->ID)->Name, "Ben");
  EXPECT_EQ(auth->RenameProfile(a->ID, "").error().message, "profile name must not be empty");
  EXPECT_EQ(auth->RenameProfile("nobody", "X").error().message, "profile not found");
  auto unknown = auth->getProfile("nobody");
  ASSERT_FALSE(unknown);
  // Reading an unknown profile keeps the database's error kind under a prefix, so callers can test
  // for it with is(), while renaming one reports a plain message.
  EXPECT_TRUE(unknown.error().is(db::kNoRows));
  EXPECT_TRUE(unknown.error().message.starts_with("scan profile: "));
}

TEST_F(Profiles, JSONForm) {
  Profile p;
  p.ID = "default";
  p.Name = "Mein \"Profil\"";
  p.IsDefault = true;
  p.CreatedAt = *parseDBTime("2026-03-01 08:09:10");
  p.HasPassword = p.Protected = true;
  // Compared as text, so the order of the keys counts too. An empty e-mail leaves its key out,
  // whereas the false flag is written.
  EXPECT_EQ(profileJSON(p),
            R"({"id":"default","name":"Mein \"Profil\"","is_default":true,"created_at":"2026-03-01T08:09:10Z",)"
            R"("protected":true,"has_password":true,"has_passkey":false})");
  p.Email = "a@b.ch";
  EXPECT_EQ(json::parse(profileJSON(p))["email"], "a@b.ch");
  // Trailing zeros of the fraction are dropped: .250 becomes .25, and whole seconds have no
  // fraction at all.
  EXPECT_EQ(formatRFC3339(*parseDBTime("2026-03-01 08:09:10.250")), "2026-03-01T08:09:10.25Z");
  // An offset is converted to UTC, so 08:09:10 at +01:00 becomes 07:09:10Z.
  EXPECT_EQ(formatRFC3339(*parseDBTime("2026-03-01T08:09:10+01:00")), "2026-03-01T07:09:10Z");
  EXPECT_FALSE(parseDBTime("01.03.2026"));
  // An empty list is written as null and not as [], so a reader of this JSON must accept both null
  // and an array.
  EXPECT_EQ(passkeysJSON({}), "null");
}

TEST_F(Profiles, Delete) {
  EXPECT_EQ(auth->DeleteProfile("default").error().message, "cannot delete the default profile");
  auto a = auth->CreateProfile("Anna");
  // Asked again with a second profile present: the refusal belongs to the default profile itself
  // and not to it being the last one.
  EXPECT_EQ(auth->DeleteProfile("default").error().message, "cannot delete the default profile");
  EXPECT_TRUE(auth->DeleteProfile("nobody").error().is(db::kNoRows));

  // A profile that owns a vehicle stays, and so does the vehicle.
  ASSERT_TRUE(writer->exec("INSERT INTO cars (id, name, owner_profile_id) VALUES ('c1', 'Golf', ?)", a->ID));
  auto r = auth->DeleteProfile(a->ID);
  ASSERT_FALSE(r);
  // The foreign key of the cars table stops the delete. The error keeps its kind, so a caller can
  // tell an owner of vehicles from other failures.
  EXPECT_TRUE(r.error().is(db::kForeignKey)) << r.error().message;
  EXPECT_TRUE(auth->getProfile(a->ID));
  EXPECT_EQ(*writer->queryValue<int64_t>("SELECT COUNT(*) FROM cars"), 1);

  // A profile with a password, passkey rows and a share goes with them.
  ASSERT_TRUE(writer->exec("UPDATE cars SET owner_profile_id = 'default'"));
  // Ownership has just moved to the default profile, so nothing blocks the delete any more, and
  // the rows added from here on must disappear with the profile.
  ASSERT_TRUE(auth->SetPassword(a->ID, "12345678"));
  ASSERT_TRUE(writer->exec("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c1', ?, 'viewer')", a->ID));
  ASSERT_TRUE(writer->exec("INSERT INTO webauthn_users (id, rpid, profile_id, handle) VALUES ('u1', 'localhost', ?, x'01')", a->ID));
  ASSERT_TRUE(writer->exec("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                           "VALUES ('k1', 'localhost', ?, x'02', x'03', 'Passkey')",
                           a->ID));
  ASSERT_TRUE(auth->DeleteProfile(a->ID));
  // No other profile has rows in these tables, so a count of zero over the whole table proves that
  // the dependent rows went along.
  for (auto table : {"car_shares", "webauthn_users", "webauthn_credentials"}) {
    EXPECT_EQ(*writer->queryValue<int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
  }
  EXPECT_EQ(auth->ListProfiles()->size(), 1u);
}

class Passwords : public AuthDB {};

TEST_F(Passwords, SetVerifyClear) {
  auto a = auth->CreateProfile("Anna");
  EXPECT_FALSE(*auth->IsProtected(a->ID));
  // The star takes the value out of a result that must hold one; the answer is a plain false and
  // not a failure.
  EXPECT_FALSE(*auth->VerifyPassword(a->ID, "anything"));  // no password: no match, no error
  auto unknown = auth->VerifyPassword("nobody", "x");
  ASSERT_TRUE(unknown) << "an unknown profile is a wrong password, not an error";
  EXPECT_FALSE(*unknown);
  // Unlike the password check, the protection check does report an unknown profile as an error, so
  // it cannot be mistaken for an open one.
  EXPECT_TRUE(auth->IsProtected("nobody").error().message.starts_with("check protected: "));

  ASSERT_TRUE(auth->SetPassword(a->ID, "geheim123"));
  EXPECT_TRUE(*auth->VerifyPassword(a->ID, "geheim123"));
  EXPECT_FALSE(*auth->VerifyPassword(a->ID, "geheim124"));
  EXPECT_TRUE(*auth->IsProtected(a->ID));
  auto p = auth->getProfile(a->ID);
  EXPECT_TRUE(p->Protected && p->HasPassword && !p->HasPasskey);

  // Refused passwords leave the stored one in place.
  EXPECT_EQ(auth->SetPassword(a->ID, "1234567").error().message, "password must be at least 8 characters");
  // bcrypt works on at most 72 bytes. A password of 73 is refused instead of being cut silently,
  // which would let different long passwords match.
  EXPECT_TRUE(auth->SetPassword(a->ID, std::string(73, 'a')).error().message.starts_with("hash password: "));
  // Still the password from before both refusals, so the checks run before anything is stored.
  EXPECT_TRUE(*auth->VerifyPassword(a->ID, "geheim123"));
  EXPECT_EQ(auth->SetPassword("nobody", "12345678").error().message, "profile not found");

  ASSERT_TRUE(auth->ClearPassword(a->ID));
  EXPECT_FALSE(*auth->IsProtected(a->ID));
  EXPECT_EQ(auth->ClearPassword("nobody").error().message, "profile not found");

  // An empty hash text counts as no password.
  ASSERT_TRUE(writer->exec("UPDATE profiles SET password_hash = '' WHERE id = ?", a->ID));
  // Both the profile's flag and the protection check have to treat the empty text like a missing
  // hash, or they would contradict each other.
  EXPECT_FALSE(auth->getProfile(a->ID)->HasPassword);
  EXPECT_FALSE(*auth->IsProtected(a->ID));
}

// Closes the profiles one after the other and watches the choice move on: default first, then the
// others by age, and nothing once each is protected.
TEST_F(Passwords, FirstUnprotectedProfile) {
  auto older = auth->CreateProfile("Older");
  // Sets the two creation times apart, so that the order by age is well defined.
  now += 1s;
  auto newer = auth->CreateProfile("Newer");
  ASSERT_TRUE(writer->exec("UPDATE profiles SET created_at = '2999-01-01 00:00:00' WHERE id = 'default'"));
  // Two layers are opened here: the result, which may hold an error, and the optional in it, which
  // is empty when no open profile is left.
  EXPECT_EQ((*auth->firstUnprotectedProfile())->ID, "default");
  ASSERT_TRUE(auth->SetPassword("default", "12345678"));
  EXPECT_EQ((*auth->firstUnprotectedProfile())->ID, older->ID);
  ASSERT_TRUE(auth->SetPassword(older->ID, "12345678"));
  // The credential belongs to a host name other than the one the test requests use, yet it
  // protects the profile, since protection does not depend on the host.
  ASSERT_TRUE(writer->exec("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                           "VALUES ('k1', 'other.localhost', ?, x'02', x'03', 'Passkey')",
                           newer->ID));
  EXPECT_EQ(*auth->firstUnprotectedProfile(), std::nullopt);
}

class Sessions : public AuthDB {
 protected:
  // Plays the browser's part by sending back the session cookie that rec received. The recorder
  // must hold one, because the optional is opened unchecked.
  http::Request withSession(const Recorder& rec) {
    auto req = request();
    testing::addCookie(req, "session", *rec.cookie("session"));
    return req;
  }
};

TEST_F(Sessions, IssueValidateAndEnd) {
  auto a = auth->CreateProfile("Anna");
  ASSERT_TRUE(auth->SetPassword(a->ID, "12345678"));
  Recorder rec;
  ASSERT_TRUE(auth->IssueSession(rec, a->ID));
  auto set = rec.h.values("Set-Cookie");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_TRUE(set[0].ends_with("; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax")) << set[0];

  auto req = withSession(rec);
  EXPECT_TRUE(auth->validSessionFor(req, a->ID));
  EXPECT_FALSE(auth->validSessionFor(req, "default"));  // issued for A, not B
  EXPECT_FALSE(auth->validSessionFor(request(), a->ID));

  // A changed character or an age past 30 days.
  std::string value = *rec.cookie("session");
  std::string tampered = value;
  // Picks a replacement that differs from the character already there, whatever it is, so the
  // cookie is changed in each run.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'x' ? 'y' : 'x';
  auto bad = request();
  testing::addCookie(bad, "session", tampered);
  EXPECT_FALSE(auth->validSessionFor(bad, a->ID));
  // The limit is 2592000 s, which is 30 days of 86400 s, and one second more is too old. The age
  // is checked on the server, as the request still carries the cookie whatever its Max-Age says.
  now += std::chrono::seconds(kSessionMaxAgeSeconds + 1);
  EXPECT_FALSE(auth->validSessionFor(req, a->ID));
  // The clock goes back so that the next refusals can only come from the changed credentials and
  // not from age.
  now -= std::chrono::seconds(kSessionMaxAgeSeconds + 1);

  // A new password, or a new passkey, ends the sessions issued before.
  EXPECT_TRUE(auth->validSessionFor(req, a->ID));
  // The same text is set again and the session still ends, so validity hangs on the act of setting
  // a password and not on what it says.
  ASSERT_TRUE(auth->SetPassword(a->ID, "12345678"));
  EXPECT_FALSE(auth->validSessionFor(req, a->ID));
  Recorder again;
  ASSERT_TRUE(auth->IssueSession(again, a->ID));
  auto req2 = withSession(again);
  EXPECT_TRUE(auth->validSessionFor(req2, a->ID));
  // Written past LocalAuth on purpose: the session ends all the same, so the check must look at
  // the stored credentials and cannot rely on being told about a registration.
  ASSERT_TRUE(writer->exec("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                           "VALUES ('k1', 'localhost', ?, x'02', x'03', 'Passkey')",
                           a->ID));
  EXPECT_FALSE(auth->validSessionFor(req2, a->ID));

  Recorder cleared;
  // Needs no LocalAuth object. The browser drops the cookie because of Max-Age=0; the path has to
  // match the one used when it was set.
  LocalAuth::ClearSession(cleared);
  EXPECT_EQ(cleared.h.get("Set-Cookie"), "session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

TEST_F(Sessions, BadSecret) {
  // A secret given as text is decoded during construction, so a bad one shows up here and not at
  // the first sign-in.
  auto a = NewLocalAuth(writer, "not base64");
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().message.starts_with("new local auth: decode session secret: ")) << a.error().message;
}

// The secret is asked for when a session is first issued or read, once
// however many requests ask at the same time, and again after a failure.
TEST_F(Sessions, SecretOnFirstUse) {
  auto a = auth->CreateProfile("Anna");
  Recorder issued;
  ASSERT_TRUE(auth->IssueSession(issued, a->ID));
  auto req = withSession(issued);

  // Atomic because the provider may be called from several threads below, and declared before lazy
  // because the callback refers to both by reference.
  std::atomic<int> asked{0};
  std::atomic<bool> failNext{true};
  auto lazy = NewLocalAuth(writer, [&]() -> Result<std::string> {
    ++asked;
    // exchange returns the old value and stores false, so exactly the first call fails and the
    // later ones succeed.
    if (failNext.exchange(false)) return fail("key file unreadable");
    return base64Std(std::string(64, '\x5a'));
  });
  EXPECT_EQ(asked, 0);

  Recorder refused;
  auto r = lazy->IssueSession(refused, a->ID);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("key file unreadable"), std::string::npos) << r.error().message;
  // When the secret cannot be had, the response must stay without a session cookie.
  EXPECT_FALSE(refused.cookie("session"));
  EXPECT_EQ(asked, 1);

  // The same key as the secret given at construction: each reads the
  // other's sessions.
  std::vector<std::thread> readers;
  readers.reserve(8);
  std::atomic<int> valid{0};
  // Eight requests may all meet the secret while it is not loaded yet. Each must wait for it or
  // find it there; none may be turned away because another is loading it.
  for (int i = 0; i < 8; ++i) readers.emplace_back([&] { valid += lazy->validSessionFor(req, a->ID) ? 1 : 0; });
  for (auto& t : readers) t.join();
  EXPECT_EQ(valid, 8);
  // One failed call and one successful call shared by all eight threads. A count of 1 would mean
  // that the failure had been kept, a higher one that threads had asked separately.
  EXPECT_EQ(asked, 2);
  Recorder again;
  ASSERT_TRUE(lazy->IssueSession(again, a->ID));
  EXPECT_TRUE(auth->validSessionFor(withSession(again), a->ID));
  // Issuing uses the secret that reading has loaded, so the count stays at 2.
  EXPECT_EQ(asked, 2);
}

class Passkeys : public AuthDB {
 protected:
  // Lives as long as the test, so a login can answer with the key made during the registration.
  // Both helpers pass it opts, through which a test asks for a faulty answer.
  SoftAuthenticator authenticator;
  SoftAuthenticator::Options opts;

  // Runs one whole registration. Both halves use the same request, so they see the same host,
  // which decides the relying party. A failing begin returns its error at once and the
  // authenticator is not asked.
  Result<void> registerPasskey(const std::string& profile, std::string label = "", std::string host = "localhost:8080") {
    auto req = request("POST", "/", host);
    auto options = MOVANTRA_TRY(auth->BeginPasskeyRegistration(profile, req));
    req.body = authenticator.create(options, opts);
    return auth->FinishPasskeyRegistration(profile, label, req);
  }
  // The login counterpart. A refused answer may arrive as an error in the result, so tests check
  // the result itself and not just the value in it.
  Result<bool> login(const std::string& profile, std::string host = "localhost:8080") {
    auto req = request("POST", "/", host);
    auto options = MOVANTRA_TRY(auth->BeginPasskeyLogin(profile, req));
    req.body = authenticator.get(options, opts);
    return auth->FinishPasskeyLogin(profile, req);
  }
};

TEST_F(Passkeys, RegisterListLoginDelete) {
  auto a = auth->CreateProfile("Anna");
  EXPECT_EQ(auth->BeginPasskeyLogin(a->ID, request()).error().message, "no passkeys registered for this profile");

  ASSERT_TRUE(registerPasskey(a->ID)) ;
  auto p = auth->getProfile(a->ID);
  EXPECT_TRUE(p->HasPasskey && p->Protected && !p->HasPassword);
  EXPECT_TRUE(*auth->hasPasskeys(a->ID));
  auto list = auth->ListPasskeys(a->ID, request());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // An empty label is replaced by this default name.
  EXPECT_EQ((*list)[0].Name, "Passkey");
  EXPECT_FALSE((*list)[0].LastUsedAt);
  // A passkey that was never used has no such key at all, rather than a null value.
  EXPECT_EQ(json::parse(passkeysJSON(*list))[0].count("last_used_at"), 0u);

  // The options of the next registration exclude the first authenticator.
  auto options = auth->BeginPasskeyRegistration(a->ID, request());
  // Identifiers travel as base64url without padding, which the second argument switches off.
  // Listing them here keeps the browser from registering the same authenticator twice.
  EXPECT_EQ(json::parse(*options)["publicKey"]["excludeCredentials"][0]["id"],
            base64URL(authenticator.credentialID(), false));

  // Moves the clock so that the time of use differs from the time of registration.
  now += 5s;
  auto ok = login(a->ID);
  ASSERT_TRUE(ok) << ok.error().message;
  list = auth->ListPasskeys(a->ID, request());
  ASSERT_TRUE((*list)[0].LastUsedAt);
  // Compared in whole seconds, since the fixture's clock is finer than the stored time needs to
  // be.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*(*list)[0].LastUsedAt),
            std::chrono::floor<std::chrono::seconds>(now));
  EXPECT_EQ(*writer->queryValue<int64_t>("SELECT sign_count FROM webauthn_credentials"), 1);
  EXPECT_TRUE(json::parse(passkeysJSON(*list))[0].contains("last_used_at"));

  // A regressed counter still signs in but leaves its mark.
  authenticator.signCount = 0;
  // The database holds a count of 1, and an answer that does not go beyond it may come from a
  // copied authenticator. The login is let through, clone_warning is set and the stored count is
  // not lowered.
  ASSERT_TRUE(login(a->ID));
  EXPECT_EQ(*writer->queryValue<int64_t>("SELECT clone_warning FROM webauthn_credentials"), 1);
  EXPECT_EQ(*writer->queryValue<int64_t>("SELECT sign_count FROM webauthn_credentials"), 1);

  // A tampered signature does not.
  opts.tamperSignature = true;
  EXPECT_FALSE(login(a->ID));
  opts.tamperSignature = false;

  // Another host name is another relying party: no passkeys there, though
  // the profile stays protected.
  EXPECT_EQ(auth->BeginPasskeyLogin(a->ID, request("POST", "/", "app.localhost:8080")).error().message,
            "no passkeys registered for this profile");
  EXPECT_EQ(auth->ListPasskeys(a->ID, request("GET", "/", "app.localhost:8080"))->size(), 0u);
  // Listing depends on the host name but protection does not. Otherwise opening the site under
  // another name would make the profile look open.
  EXPECT_TRUE(*auth->IsProtected(a->ID));
  // An IP address cannot be a relying party.
  EXPECT_TRUE(auth->BeginPasskeyLogin(a->ID, request("POST", "/", "127.0.0.1:8080"))
                  .error().message.starts_with("configure webauthn: "));

  // Deleting needs the owner.
  std::string id = (*list)[0].ID;
  // The id exists, but under another profile. The message is the same as for an unknown id, so it
  // does not reveal the difference.
  EXPECT_EQ(auth->DeletePasskey("default", id).error().message, "passkey not found");
  ASSERT_TRUE(auth->ClearPassword(a->ID));
  EXPECT_TRUE(*auth->IsProtected(a->ID));  // clearing the password leaves the passkey
  ASSERT_TRUE(auth->DeletePasskey(a->ID, id));
  EXPECT_FALSE(*auth->IsProtected(a->ID));
}

TEST_F(Passkeys, LabelsAndCeremonies) {
  ASSERT_TRUE(registerPasskey("default", "Laptop"));
  EXPECT_EQ((*auth->ListPasskeys("default", request()))[0].Name, "Laptop");
  const std::string none = "no matching passkey ceremony in progress for this profile";

  // A finish without a begin, and a login finish after a registration begin.
  auto req = request("POST");
  // The body is still empty, yet the error is about the ceremony, so that is looked up before the
  // answer is parsed.
  EXPECT_EQ(auth->FinishPasskeyLogin("default", req).error().message, none);
  ASSERT_TRUE(auth->BeginPasskeyRegistration("default", req));
  EXPECT_EQ(auth->FinishPasskeyLogin("default", req).error().message, none);
  // A registration begin followed by a login begin leaves only the login.
  ASSERT_TRUE(auth->BeginPasskeyRegistration("default", req));
  auto options = auth->BeginPasskeyLogin("default", req);
  ASSERT_TRUE(options);
  // A profile has room for one ceremony, and the later begin replaces the earlier one. The kind is
  // kept with it, so a login ceremony cannot finish a registration.
  EXPECT_EQ(auth->FinishPasskeyRegistration("default", "", req).error().message, none);
  // 121 s later the ceremony has expired, and is gone.
  now += 121s;
  // A proper answer to the right options, so age is the only reason left for the refusal.
  req.body = authenticator.get(*options, opts);
  EXPECT_EQ(auth->FinishPasskeyLogin("default", req).error().message, "passkey ceremony expired, please try again");
  // The same request once more: the expired ceremony was removed by the first try, which changes
  // the message.
  EXPECT_EQ(auth->FinishPasskeyLogin("default", req).error().message, none);
  // A failed finish consumes its ceremony too.
  options = auth->BeginPasskeyLogin("default", req);
  req.body = "{}";
  EXPECT_TRUE(auth->FinishPasskeyLogin("default", req).error().message.starts_with("finish passkey login: "));
  // Now the answer would be right, but the broken one before it has used up the ceremony. Each
  // challenge allows a single attempt, and a new try needs a new begin.
  req.body = authenticator.get(*options, opts);
  EXPECT_EQ(auth->FinishPasskeyLogin("default", req).error().message, none);
  // Registering for a profile that does not exist.
  EXPECT_TRUE(auth->BeginPasskeyRegistration("nobody", req).error().message.starts_with("begin passkey registration: "));
}

}  // namespace
}  // namespace movantra::auth
