/*
 * Checks the WebAuthn functions whole and in parts: the choice of relying party from the host,
 * registration and login, parsing of authenticator data and COSE keys, the attestation record, and
 * the store of pending ceremonies. Ceremony tests take options from a begin call, let
 * SoftAuthenticator answer them, and pass the answer with the begin's session to the finish call.
 * A login works only once the test has put the registered credential into the user, since the
 * helpers don't store it. Many refusals are compared by exact message, so those texts are part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/webauthn.hpp"
#include "soft_authenticator.hpp"

namespace movantra::auth::webauthn {
namespace {

using testing::SoftAuthenticator;
using json = nlohmann::json;
using namespace std::chrono_literals;

const TimePoint kT0 = TimePoint(std::chrono::seconds(1'800'000'000));

TEST(RelyingParty, AllowList) {
  struct Case {
    std::string host, publicURL;
    std::string id, origin;  // id empty: refused
  };
  // Without a public URL the accepted rows are localhost names, lower-cased and with the port kept
  // in the origin. With one, host and port must both agree with it: 443 is the https default and
  // matches, 8080 does not, and a trailing slash is dropped. The last garage row only begins with
  // the configured name, so a prefix comparison would wrongly let it in.
  const Case cases[] = {
      {"localhost:8080", "", "localhost", "http://localhost:8080"},
      {"localhost", "", "localhost", "http://localhost"},
      {"LocalHost:9", "", "localhost", "http://localhost:9"},
      {"app.localhost:8080", "", "app.localhost", "http://app.localhost:8080"},
      {"127.0.0.1:8080", "", "", ""},
      {"[::1]:8080", "", "", ""},
      {"evil.example:8080", "", "", ""},
      {"evil.example", "https://garage.example.ch", "", ""},
      {"garage.example.ch", "https://garage.example.ch/", "garage.example.ch", "https://garage.example.ch"},
      {"garage.example.ch:443", "https://garage.example.ch", "garage.example.ch", "https://garage.example.ch"},
      {"garage.example.ch:8443", "https://garage.example.ch:8443", "garage.example.ch",
       "https://garage.example.ch:8443"},
      {"garage.example.ch:8080", "https://garage.example.ch", "", ""},
      {"garage.example.ch.evil.example", "https://garage.example.ch", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto rp = relyingPartyFor(c.host, HostPolicy{c.publicURL});
    if (c.id.empty()) {
      ASSERT_FALSE(rp) << c.host;
      EXPECT_TRUE(rp.error().message.starts_with("configure webauthn: ")) << rp.error().message;
    } else {
      ASSERT_TRUE(rp) << c.host << ": " << rp.error().message;
      EXPECT_EQ(rp->ID, c.id);
      EXPECT_EQ(rp->Origin, c.origin);
      EXPECT_EQ(rp->DisplayName, "Movantra");
    }
  }
}

TEST(RelyingParty, AnIPAddressIsNamedAsSuchAndLoopbackPointsToLocalhost) {
  struct Case {
    std::string host;
    bool ip;
    std::string localhost;
  } cases[] = {
      {"127.0.0.1:8080", true, "localhost:8080"}, {"127.0.0.1", true, "localhost"},
      {"127.3.4.5:99", true, "localhost:99"},     {"[::1]:8080", true, "localhost:8080"},
      {"192.168.1.5:8080", true, ""},             {"[2001:db8::1]:8080", true, ""},
      {"localhost:8080", false, ""},              {"garage.example.ch", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto got = ipHostOf(c.host);
    EXPECT_EQ(got.IsIP, c.ip) << c.host;
    EXPECT_EQ(got.LocalhostAuthority, c.localhost) << c.host;
    if (c.ip) {
      EXPECT_TRUE(relyingPartyFor(c.host, HostPolicy{}).error().is(kIPHost)) << c.host;
    }
  }
}

// GoogleTest builds a new fixture for each test, so changes to user and opts don't reach other
// tests, but they do persist from one loop pass to the next within a test.
class Ceremony : public ::testing::Test {
 protected:
  RelyingParty rp{"localhost", "http://localhost:8080"};
  User user{std::string(64, '\x07'), "Mein Profil", "Mein Profil", {}};
  SoftAuthenticator::Options opts;

  // The session goes straight from begin to finish while the options pass through the
  // authenticator, so the challenge has to survive the round trip. The new credential is returned,
  // not added to user.
  Result<Credential> registerWith(SoftAuthenticator& a, const SoftAuthenticator::Options& o) {
    auto begun = MOVANTRA_TRY(beginRegistration(rp, user, kT0));
    return finishRegistration(rp, user, begun.Session, a.create(begun.Options, o));
  }
  // Needs the credential in user beforehand. The returned credential carries the updated counter
  // and flags; user keeps the old one until the test replaces it.
  Result<Credential> loginWith(SoftAuthenticator& a, const SoftAuthenticator::Options& o) {
    auto begun = MOVANTRA_TRY(beginLogin(rp, user, kT0));
    return finishLogin(rp, user, begun.Session, a.get(begun.Options, o));
  }
};

TEST_F(Ceremony, CreationOptions) {
  SoftAuthenticator a;
  auto first = registerWith(a, opts);
  ASSERT_TRUE(first) << first.error().message;
  user.Credentials.push_back(*first);
  auto begun = beginRegistration(rp, user, kT0);
  ASSERT_TRUE(begun);
  json o = json::parse(begun->Options)["publicKey"];
  EXPECT_EQ(o["rp"], json({{"name", "Movantra"}, {"id", "localhost"}}));
  EXPECT_EQ(o["user"]["name"], "Mein Profil");
  EXPECT_EQ(o["user"]["id"], base64URL(user.ID, false));
  EXPECT_EQ(o["timeout"], 120000);
  std::vector<int> algs;
  for (const auto& p : o["pubKeyCredParams"]) algs.push_back(p["alg"].get<int>());
  // The comparison includes order, which in creation options expresses preference from first to
  // last.
  EXPECT_EQ(algs, (std::vector<int>{-7, -35, -36, -257, -258, -259, -37, -38, -39, -8}));
  EXPECT_EQ(decodeBase64URL(o["challenge"].get<std::string>())->size(), 32u);
  ASSERT_EQ(o["excludeCredentials"].size(), 1u);
  EXPECT_EQ(o["excludeCredentials"][0]["id"], base64URL(a.credentialID(), false));
  EXPECT_EQ(o["excludeCredentials"][0]["transports"], json({"usb", "internal"}));
  EXPECT_FALSE(o.contains("authenticatorSelection"));
  EXPECT_FALSE(o.contains("attestation"));
  EXPECT_EQ(begun->Session.Expires, kT0 + 120s);
  // The same authenticator once more is refused.
  auto again = finishRegistration(rp, user, begun->Session, a.create(begun->Options, opts));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "this authenticator is already registered");
}

TEST_F(Ceremony, RegisterThenLogin) {
  for (auto fmt : {"none", "packed"}) {
    for (auto type : {SoftAuthenticator::KeyType::P256, SoftAuthenticator::KeyType::Ed25519}) {
      SCOPED_TRACE(std::string(fmt) + (type == SoftAuthenticator::KeyType::P256 ? " P-256" : " Ed25519"));
      // Each pass makes a new key under the same default id, so the credential of the previous
      // pass must go first.
      user.Credentials.clear();
      SoftAuthenticator a(type);
      opts.fmt = fmt;
      // BE has to be set already here, because a login that reports different backup eligibility
      // is refused.
      opts.flags = kFlagUP | kFlagUV | kFlagBE;
      auto cred = registerWith(a, opts);
      ASSERT_TRUE(cred) << cred.error().message;
      EXPECT_EQ(cred->ID, a.credentialID());
      EXPECT_EQ(cred->AttestationFormat, fmt);
      EXPECT_EQ(cred->AttestationType, std::string(fmt) == "packed" ? "self" : "none");
      EXPECT_EQ(cred->Transport, (std::vector<std::string>{"usb", "internal"}));
      EXPECT_EQ(cred->Attachment, "cross-platform");
      // create adds the AT bit itself: 0x01, 0x04 and 0x08 with 0x40 give 0x4d.
      EXPECT_EQ(cred->FlagsByte, kFlagUP | kFlagUV | kFlagBE | kFlagAT);
      EXPECT_TRUE(cred->UserPresent && cred->UserVerified && cred->BackupEligible && !cred->BackupState);
      EXPECT_EQ(cred->AAGUID, std::string(16, '\x11'));
      EXPECT_EQ(cred->Attestation.PublicKeyAlgorithm, type == SoftAuthenticator::KeyType::P256 ? kES256 : kEdDSA);
      EXPECT_EQ(cred->Attestation.ClientDataHash, sha256(cred->Attestation.ClientDataJSON));
      user.Credentials.push_back(*cred);

      // UV is left out, so this also shows that a login passes without user verification. BS may
      // be set now because BE is.
      opts.flags = kFlagUP | kFlagBE | kFlagBS;
      auto used = loginWith(a, opts);
      ASSERT_TRUE(used) << used.error().message;
      EXPECT_EQ(used->SignCount, 1u);
      EXPECT_FALSE(used->CloneWarning);
      EXPECT_TRUE(used->BackupState);
    }
  }
}

TEST_F(Ceremony, CertificateAttestation) {
  for (auto fmt : {"packed-x5c", "fido-u2f"}) {
    SCOPED_TRACE(fmt);
    SoftAuthenticator a;
    opts.fmt = fmt;
    auto cred = registerWith(a, opts);
    ASSERT_TRUE(cred) << cred.error().message;
    EXPECT_EQ(cred->AttestationType, "basic");
    EXPECT_EQ(cred->AttestationFormat, std::string(fmt) == "fido-u2f" ? "fido-u2f" : "packed");
    // The first credential was never put into user, so the repeat isn't stopped as a duplicate and
    // gets as far as the signature.
    opts.tamperSignature = true;
    auto bad = registerWith(a, opts);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("signature verification failed"), std::string::npos) << bad.error().message;
    // opts outlives the pass; left on, the flag would break the next format's good registration.
    opts.tamperSignature = false;
  }
  // fido-u2f knows only P-256 credential keys.
  SoftAuthenticator ed(SoftAuthenticator::KeyType::Ed25519);
  opts.fmt = "fido-u2f";
  auto r = registerWith(ed, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "fido-u2f credential key is not on P-256");
}

TEST_F(Ceremony, RegistrationRefusals) {
  struct Case {
    const char* name;
    std::function<void(SoftAuthenticator::Options&)> change;
    std::string error;
  };
  // Each row changes one thing from valid options, apart from tampering, which also needs "packed"
  // because a "none" registration carries no signature to damage. The false challenge has the
  // right length of 32 bytes, so only its content can fail. "tpm" and "packed-empty" both go out
  // with an empty statement.
  const Case cases[] = {
      {"wrong origin", [](auto& o) { o.origin = "http://evil.localhost:8080"; }, "origin \"http://evil.localhost:8080\" is not allowed"},
      {"wrong challenge", [](auto& o) { o.challenge = base64URL(std::string(32, 'x'), false); }, "challenge does not match"},
      {"wrong type", [](auto& o) { o.type = "webauthn.get"; }, "client data type is not webauthn.create"},
      {"wrong rp id", [](auto& o) { o.rpID = "evil.example"; }, "relying-party id hash does not match"},
      {"no user presence", [](auto& o) { o.flags = kFlagUV; }, "user presence flag not set"},
      {"backup state alone", [](auto& o) { o.flags = kFlagUP | kFlagBS; }, "backup state set without backup eligibility"},
      {"tampered self attestation", [](auto& o) { o.fmt = "packed"; o.tamperSignature = true; },
       "packed attestation: signature verification failed"},
      {"unknown format", [](auto& o) { o.fmt = "tpm"; }, "unsupported attestation format \"tpm\""},
      {"packed without statement", [](auto& o) { o.fmt = "packed-empty"; }, "packed attestation lacks its algorithm"},
  };
  for (const auto& c : cases) {
    SoftAuthenticator a;
    SoftAuthenticator::Options o;
    c.change(o);
    auto cred = registerWith(a, o);
    ASSERT_FALSE(cred) << c.name;
    EXPECT_EQ(cred.error().message, c.error) << c.name;
  }
  // Garbage bodies.
  auto begun = beginRegistration(rp, user, kT0);
  for (std::string body : {"", "[]", "{}", R"({"type":5})", R"({"type":"public-key","id":"AA","rawId":"AA"})",
                           R"({"type":"public-key","id":"AA","rawId":"AA","response":{"clientDataJSON":7}})"}) {
    EXPECT_FALSE(finishRegistration(rp, user, begun->Session, body)) << body;
  }
}

TEST_F(Ceremony, LoginRefusals) {
  SoftAuthenticator a;
  auto cred = registerWith(a, opts);
  ASSERT_TRUE(cred);
  // This entry stays as registered for the whole test: counter 0 and no BE, so the row that sets
  // BE counts as a change.
  user.Credentials.push_back(*cred);
  struct Case {
    const char* name;
    std::function<void(SoftAuthenticator::Options&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"wrong origin", [](auto& o) { o.origin = "http://localhost:9999"; }, "origin \"http://localhost:9999\" is not allowed"},
      {"wrong challenge", [](auto& o) { o.challenge = base64URL(std::string(32, 'x'), false); }, "challenge does not match"},
      {"wrong type", [](auto& o) { o.type = "webauthn.create"; }, "client data type is not webauthn.get"},
      {"wrong rp id", [](auto& o) { o.rpID = "localhost.evil"; }, "relying-party id hash does not match"},
      {"tampered signature", [](auto& o) { o.tamperSignature = true; }, "signature verification failed"},
      {"backup eligibility changed", [](auto& o) { o.flags = kFlagUP | kFlagBE; }, "backup eligibility changed"},
      {"no user presence", [](auto& o) { o.flags = 0; }, "user presence flag not set"},
  };
  for (const auto& c : cases) {
    SoftAuthenticator::Options o;
    c.change(o);
    auto used = loginWith(a, o);
    ASSERT_FALSE(used) << c.name;
    EXPECT_EQ(used.error().message, c.error) << c.name;
  }
  // A credential of another authenticator is not among the allowed ones.
  SoftAuthenticator stranger(SoftAuthenticator::KeyType::P256, "stranger");
  auto used = loginWith(stranger, opts);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().message, "credential is not among the allowed ones");
  // A key swapped under a known credential id fails its signature.
  SoftAuthenticator impostor(SoftAuthenticator::KeyType::P256, a.credentialID());
  // The id matches, so the lookup succeeds, and the stored public key of a is what rejects the
  // signature.
  used = loginWith(impostor, opts);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().message, "signature verification failed");
  // Garbage bodies.
  auto begun = beginLogin(rp, user, kT0);
  std::string id = base64URL(a.credentialID(), false);
  // The early bodies fail on shape; the last has a string in every response field and a known id,
  // so it has to be refused on content.
  for (std::string body : {std::string("{}"), std::string(R"({"type":[]})"),
                           R"({"type":"public-key","id":")" + id + R"(","rawId":")" + id + R"(","response":[]})",
                           R"({"type":"public-key","id":")" + id + R"(","rawId":")" + id +
                               R"(","response":{"clientDataJSON":"e30","authenticatorData":"AA","signature":"AA"}})"}) {
    EXPECT_FALSE(finishLogin(rp, user, begun->Session, body)) << body;
  }
  // No credentials, no login options.
  User empty = user;
  empty.Credentials.clear();
  EXPECT_FALSE(beginLogin(rp, empty, kT0));
}

TEST_F(Ceremony, SignCount) {
  SoftAuthenticator a;
  a.signCount = 5;
  auto cred = registerWith(a, opts);
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->SignCount, 5u);
  user.Credentials.push_back(*cred);

  auto used = loginWith(a, opts);  // 6
  ASSERT_TRUE(used);
  EXPECT_EQ(used->SignCount, 6u);
  EXPECT_FALSE(used->CloneWarning);
  // Later logins are compared with the stored credential. Without this it would still hold 5, and
  // a counter of 6 would look fresh.
  user.Credentials[0] = *used;

  // A replayed counter and a regressed one: accepted, flagged, counter kept.
  for (uint32_t next : {6u, 3u}) {
    a.signCount = next;
    // With step 0 get sends next unchanged: 6 equals the stored 6 and 3 lies below it, so neither
    // has advanced. The result isn't stored, so both compare against 6.
    a.counterStep = 0;
    auto again = loginWith(a, opts);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->CloneWarning) << next;
    EXPECT_EQ(again->SignCount, 6u);
  }

  // Authenticators without a counter send 0 every time: no warning.
  SoftAuthenticator zero(SoftAuthenticator::KeyType::P256, "zero-counter");
  zero.counterStep = 0;
  user.Credentials.clear();
  auto zc = registerWith(zero, opts);
  ASSERT_TRUE(zc);
  user.Credentials.push_back(*zc);
  for (int i = 0; i < 2; ++i) {
    auto z = loginWith(zero, opts);
    ASSERT_TRUE(z);
    EXPECT_FALSE(z->CloneWarning);
    EXPECT_EQ(z->SignCount, 0u);
  }
}

TEST_F(Ceremony, SessionBoundToRelyingPartyAndUser) {
  SoftAuthenticator a;
  auto begun = beginRegistration(rp, user, kT0);
  // Same id, other port: the relying-party hash still matches and only the origin differs.
  RelyingParty other{"localhost", "http://localhost:9090"};
  auto r = finishRegistration(other, user, begun->Session, a.create(begun->Options, opts));
  ASSERT_FALSE(r);
  User someoneElse = user;
  someoneElse.ID = std::string(64, '\x08');
  // The answer doesn't name the user, so the refusal must come from the user the session was begun
  // for.
  EXPECT_FALSE(finishRegistration(rp, someoneElse, begun->Session, a.create(begun->Options, opts)));
}

TEST(AuthenticatorData, Malformed) {
  // The shortest valid form: 32 bytes of hash, one of flags and four of counter, 37 in all.
  // Cutting to 36 loses the last counter byte.
  std::string base = sha256("localhost") + char(kFlagUP) + std::string(4, '\0');
  EXPECT_TRUE(parseAuthenticatorData(base));
  EXPECT_FALSE(parseAuthenticatorData(base.substr(0, 36)));
  EXPECT_FALSE(parseAuthenticatorData(base + "x"));  // leftover bytes
  std::string at = base;
  // Byte 32 is the flags byte, right after the hash. AT promises credential data, which the inputs
  // below fail to deliver in full.
  at[32] = char(kFlagUP | kFlagAT);
  EXPECT_FALSE(parseAuthenticatorData(at + std::string(16, '\0') + "\x00\x05" + "abc"));  // truncated id
  // Length 1 and id "a" are complete, so the input ends where the public key should begin.
  EXPECT_FALSE(parseAuthenticatorData(at + std::string(16, '\0') + std::string("\x00\x01", 2) + "a"));  // no key
}

TEST(COSEKey, RefusesBadKeys) {
  // EC2 with an algorithm of another curve, and an unknown key type.
  SoftAuthenticator a;
  EXPECT_FALSE(coseKeyAlgorithm("\xa0"));  // empty map
  EXPECT_FALSE(coseKeyAlgorithm("not cbor"));
  // {1: 2, 3: -35, -1: 1, -2: 32 bytes, -3: 32 bytes}: P-256 key labelled ES384.
  std::string x(32, '\x01');
  // The algorithm -35 takes two bytes, 38 22, since CBOR stores -1 - v, here 34.
  std::string key = std::string("\xa5\x01\x02\x03\x38\x22\x20\x01\x21\x58\x20", 11) + x + "\x22\x58\x20" + x;
  auto r = coseKeyAlgorithm(key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "algorithm -35 does not fit curve P-256");
  // The same with ES256 names a point that is not on the curve.
  key[4] = '\x26';
  EXPECT_FALSE(coseKeyAlgorithm(key));
}

TEST(AttestationRecord, RoundTrip) {
  // The hash is an arbitrary 32-byte value, not that of the JSON text, and must come back as
  // given. With the last member empty, the encoded text has no "object" key.
  AttestationRecord rec{"{\"a\":1}", std::string(32, '\x01'), "ad", -7, ""};
  std::string text = encodeAttestationRecord(rec);
  EXPECT_EQ(json::parse(text).count("object"), 0u);
  auto back = decodeAttestationRecord(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ClientDataJSON, rec.ClientDataJSON);
  EXPECT_EQ(back->ClientDataHash, rec.ClientDataHash);
  EXPECT_EQ(back->AuthenticatorData, "ad");
  EXPECT_EQ(back->PublicKeyAlgorithm, -7);
  EXPECT_EQ(encodeAttestationRecord({}), "{}");
  // Text outside the base64 alphabet must fail the decode rather than yield empty bytes.
  EXPECT_FALSE(decodeAttestationRecord("{\"object\":\"***\"}"));
}

TEST(CeremonyStoreTest, KindsReplacementAndExpiry) {
  TimePoint now = kT0;
  // The store asks this lambda for the time, so adding to now moves its clock.
  CeremonyStore store([&] { return now; });
  // Expiry counts from now at the moment of the call, so a session made after the clock has moved
  // gets a full timeout again.
  auto session = [&](std::string c) {
    SessionData s;
    s.Challenge = std::move(c);
    s.Expires = now + kCeremonyTimeout;
    return s;
  };
  const std::string none = "no matching passkey ceremony in progress for this profile";
  EXPECT_EQ(store.take("p", CeremonyKind::Login).error().message, none);

  // A login finish after a registration begin; the registration stays.
  store.put("p", CeremonyKind::Registration, session("reg"));
  EXPECT_EQ(store.take("p", CeremonyKind::Login).error().message, none);
  // A later begin replaces the earlier one, whatever its kind.
  store.put("p", CeremonyKind::Login, session("login"));
  // This failed take leaves the login entry in place, and the next one picks it up.
  EXPECT_EQ(store.take("p", CeremonyKind::Registration).error().message, none);
  auto got = store.take("p", CeremonyKind::Login);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Challenge, "login");
  EXPECT_EQ(store.take("p", CeremonyKind::Login).error().message, none);  // consumed

  // Profiles do not share entries.
  store.put("a", CeremonyKind::Login, session("a"));
  EXPECT_FALSE(store.take("b", CeremonyKind::Login));
  EXPECT_TRUE(store.take("a", CeremonyKind::Login));

  // 120 s is still in time, 121 s is not, and the expired entry is gone.
  store.put("p", CeremonyKind::Login, session("x"));
  now += 120s;
  EXPECT_TRUE(store.take("p", CeremonyKind::Login));
  store.put("p", CeremonyKind::Login, session("y"));
  // The second session began at kT0 + 120 s and ends at + 240 s; the clock now reads + 241 s.
  now += 121s;
  EXPECT_EQ(store.take("p", CeremonyKind::Login).error().message, "passkey ceremony expired, please try again");
  EXPECT_EQ(store.take("p", CeremonyKind::Login).error().message, none);
}

}  // namespace
}  // namespace movantra::auth::webauthn
