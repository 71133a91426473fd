/*
 * Carries out the server side of WebAuthn registration and sign-in. relyingPartyFor turns the
 * request's host into a relying-party id and origin; a begin function then makes a random
 * challenge and returns it twice, encoded in the options for the browser and raw in a SessionData.
 * CeremonyStore can hold that session until the browser answers, and take hands it out once. The
 * finish functions check the answer against the session, using the CBOR, COSE key and signature
 * helpers of the unnamed namespace. They do not look at the session's expiry, which is judged in
 * take, and they return a Credential without storing it.
 */
#include "auth/webauthn.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <cbor.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/jsonread.hpp"
#include "http/http.hpp"

namespace movantra::auth::webauthn {
namespace {

using json = nlohmann::json;

// ---- CBOR reading ----

struct CborFree {
  // Dropping the root reference also releases the nested items, so pointers got from mapGetInt and
  // mapGetText must not outlive their CborPtr.
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborPtr = std::unique_ptr<cbor_item_t, CborFree>;

// Decodes one CBOR item from the front of data; read tells how many bytes it took.
Result<CborPtr> loadCbor(std::string_view data, std::size_t* read = nullptr) {
  cbor_load_result res{};
  cbor_item_t* item = cbor_load(reinterpret_cast<cbor_data>(data.data()), data.size(), &res);
  if (!item || res.error.code != CBOR_ERR_NONE) {
    if (item) cbor_decref(&item);
    return fail("malformed CBOR");
  }
  // Without read the item has to fill the whole input: the bytes 01 02 fail as trailing data. With
  // read the same input succeeds with *read = 1, and the caller goes on from there.
  if (read) *read = res.read;
  else if (res.read != data.size()) {
    cbor_decref(&item);
    return fail("trailing bytes after CBOR item");
  }
  return CborPtr(item);
}

// Returns nothing for null, for other item types and for values outside int64_t, so a failed map
// lookup can be passed straight in.
std::optional<int64_t> cborInt(const cbor_item_t* it) {
  if (!it) return std::nullopt;
  if (cbor_isa_uint(it)) {
    uint64_t v = cbor_get_int(it);
    if (v > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(v);
  }
  if (cbor_isa_negint(it)) {
    // CBOR stores a negative number as n, meaning -1 - n. The algorithm -7 thus arrives as 6, and
    // -1 - 6 gives -7 back.
    uint64_t v = cbor_get_int(it);
    if (v > uint64_t(INT64_MAX)) return std::nullopt;
    return -1 - int64_t(v);
  }
  return std::nullopt;
}

std::optional<Bytes> cborBytes(const cbor_item_t* it) {
  // An indefinite-length string is kept as a list of chunks and has no single buffer to copy, so
  // it is refused.
  if (!it || !cbor_isa_bytestring(it) || !cbor_bytestring_is_definite(it)) return std::nullopt;
  return Bytes(reinterpret_cast<const char*>(cbor_bytestring_handle(it)), cbor_bytestring_length(it));
}

std::optional<std::string> cborText(const cbor_item_t* it) {
  if (!it || !cbor_isa_string(it) || !cbor_string_is_definite(it)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(cbor_string_handle(it)), cbor_string_length(it));
}

// Returns a borrowed pointer into the map, or null when the key is absent or the item is no map.
// With duplicate keys the first match wins; keys that are not integers are passed over.
const cbor_item_t* mapGetInt(const cbor_item_t* map, int64_t key) {
  if (!map || !cbor_isa_map(map)) return nullptr;
  cbor_pair* pairs = cbor_map_handle(map);
  for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
    auto k = cborInt(pairs[i].key);
    if (k && *k == key) return pairs[i].value;
  }
  return nullptr;
}

const cbor_item_t* mapGetText(const cbor_item_t* map, std::string_view key) {
  if (!map || !cbor_isa_map(map)) return nullptr;
  cbor_pair* pairs = cbor_map_handle(map);
  for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
    auto k = cborText(pairs[i].key);
    if (k && *k == key) return pairs[i].value;
  }
  return nullptr;
}

// ---- OpenSSL keys ----

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds a public key from the collected parameters and returns null on failure. The builder stays
// the caller's to free. The OpenSSL free functions accept null, so one cleanup path serves the
// failed steps too.
PkeyPtr keyFromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  PkeyPtr key(pkey);
  if (key) {
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    // Importing parameters does not by itself prove the key sound. For an EC key this check
    // confirms that the point lies on the curve, so coordinates of the right length but off the
    // curve end as a null key.
    bool good = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!good) key.reset();
  }
  return key;
}

// The outcome of parseCOSEKey. ecPoint and curve stay empty for RSA and OKP keys, which is how
// verifyFidoU2F turns those away when it asks for "P-256".
struct ParsedKey {
  int64_t alg = 0;
  PkeyPtr key;
  Bytes ecPoint;  // 0x04 || x || y for EC2 keys
  std::string curve;
};

// Labels 1 and 3 are common to the key types, but the negative labels change meaning with kty: -1
// is the curve for EC2 and OKP and the modulus for RSA. The type is therefore settled before they
// are read.
Result<ParsedKey> parseCOSEKey(std::string_view cose) {
  auto item = loadCbor(cose);
  if (!item) return fail("credential public key: {}", item.error().message);
  const cbor_item_t* m = item->get();
  if (!cbor_isa_map(m)) return fail("credential public key is not a map");
  auto kty = cborInt(mapGetInt(m, 1));
  auto alg = cborInt(mapGetInt(m, 3));
  if (!kty || !alg) return fail("credential public key lacks its key type or algorithm");
  ParsedKey out;
  out.alg = *alg;
  if (*kty == 2) {  // EC2
    auto crv = cborInt(mapGetInt(m, -1));
    auto x = cborBytes(mapGetInt(m, -2));
    auto y = cborBytes(mapGetInt(m, -3));
    if (!crv || !x || !y) return fail("EC2 key lacks its curve or coordinates");
    std::size_t len = 0;
    int64_t wantAlg = 0;
    // The curve fixes both the coordinate length and the one algorithm accepted with it.
    // Coordinates are whole bytes, so P-521 needs 66 of them: 65 bytes would hold just 520 bits.
    if (*crv == 1) out.curve = "P-256", len = 32, wantAlg = kES256;
    else if (*crv == 2) out.curve = "P-384", len = 48, wantAlg = kES384;
    else if (*crv == 3) out.curve = "P-521", len = 66, wantAlg = kES512;
    else return fail("unsupported EC2 curve {}", *crv);
    if (*alg != wantAlg) return fail("algorithm {} does not fit curve {}", *alg, out.curve);
    if (x->size() != len || y->size() != len) return fail("EC2 coordinates of the wrong length");
    // An uncompressed point is the marker byte 0x04 followed by both coordinates, 1 + 32 + 32 = 65
    // bytes on P-256. verifyFidoU2F signs over this same form.
    out.ecPoint = "\x04" + *x + *y;
    // The builder stores pointers to the curve name and the point, not copies. Both must stay
    // alive and unchanged until keyFromParams has converted them.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, out.curve.c_str(), 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, out.ecPoint.data(), out.ecPoint.size());
    out.key = keyFromParams("EC", bld);
    OSSL_PARAM_BLD_free(bld);
  } else if (*kty == 3) {  // RSA
    if (*alg != kRS256 && *alg != kRS384 && *alg != kRS512 && *alg != kPS256 && *alg != kPS384 && *alg != kPS512) {
      return fail("algorithm {} does not fit an RSA key", *alg);
    }
    auto n = cborBytes(mapGetInt(m, -1));
    auto e = cborBytes(mapGetInt(m, -2));
    if (!n || !e || n->empty() || e->empty()) return fail("RSA key lacks its modulus or exponent");
    BIGNUM* bn = BN_bin2bn(u8(*n), int(n->size()), nullptr);
    BIGNUM* be = BN_bin2bn(u8(*e), int(e->size()), nullptr);
    // The builder refers to bn and be until keyFromParams converts them, so they are freed after
    // that call and not before.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    out.key = keyFromParams("RSA", bld);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    // A key that failed to build skips the size test and is reported by the common null check at
    // the end.
    if (out.key && EVP_PKEY_get_bits(out.key.get()) < 2048) return fail("RSA key shorter than 2048 bits");
  } else if (*kty == 1) {  // OKP
    auto crv = cborInt(mapGetInt(m, -1));
    auto x = cborBytes(mapGetInt(m, -2));
    if (*alg != kEdDSA) return fail("algorithm {} does not fit an OKP key", *alg);
    // Curve 6 is Ed25519, whose raw public key is exactly 32 bytes.
    if (!crv || *crv != 6 || !x || x->size() != 32) return fail("unsupported OKP key");
    out.key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(*x), x->size()));
  } else {
    return fail("unsupported key type {}", *kty);
  }
  if (!out.key) return fail("invalid credential public key");
  return out;
}

const EVP_MD* digestFor(int64_t alg) {
  switch (alg) {
    case kES256: case kRS256: case kPS256: return EVP_sha256();
    case kES384: case kRS384: case kPS384: return EVP_sha384();
    case kES512: case kRS512: case kPS512: return EVP_sha512();
    default: return nullptr;
  }
}

bool isSupportedAlg(int64_t alg) { return std::find(std::begin(kAlgorithms), std::end(kAlgorithms), alg) != std::end(kAlgorithms); }

// Verifies sig over data with key under the COSE algorithm alg.
Result<void> verifyWith(EVP_PKEY* key, int64_t alg, std::string_view data, std::string_view sig) {
  if (!isSupportedAlg(alg)) return fail("unsupported signature algorithm {}", alg);
  // Ed25519 does its own hashing, so OpenSSL requires a null digest for it and the one-shot
  // EVP_DigestVerify used below.
  const EVP_MD* md = alg == kEdDSA ? nullptr : digestFor(alg);
  int keyType = EVP_PKEY_get_base_id(key);
  // The algorithm has to agree with the type of the actual key, because in an attestation it comes
  // from the client's statement. RSA is found by elimination: a supported algorithm that is
  // neither EdDSA nor one of the ES family counts as RSA, so a new entry in kAlgorithms needs a
  // look here.
  bool fits = (alg == kEdDSA && keyType == EVP_PKEY_ED25519) ||
              ((alg == kES256 || alg == kES384 || alg == kES512) && keyType == EVP_PKEY_EC) ||
              (alg != kEdDSA && alg != kES256 && alg != kES384 && alg != kES512 && keyType == EVP_PKEY_RSA);
  if (!fits) return fail("signature algorithm {} does not fit the key", alg);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool good = ctx && EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
  if (good && (alg == kPS256 || alg == kPS384 || alg == kPS512)) {
    // PSS has to be chosen explicitly, since RSA keys default to PKCS #1 v1.5 padding. The salt
    // must be as long as the digest, 32 bytes for PS256; another length fails.
    good = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  // The call returns 1 for a match, 0 for a mismatch and possibly a negative number on error, so
  // the result is compared with 1 and not used as a truth value.
  good = good && EVP_DigestVerify(ctx, u8(sig), sig.size(), u8(data), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!good) return fail("signature verification failed");
  return ok();
}

// ---- attestation statements ----

struct AttestationResult {
  // "none", "self" or "basic"; finishRegistration copies it into the credential's AttestationType.
  std::string type;
};

Result<X509Ptr> firstCertificate(const cbor_item_t* stmt) {
  const cbor_item_t* x5c = mapGetText(stmt, "x5c");
  if (!x5c || !cbor_isa_array(x5c) || cbor_array_size(x5c) == 0) return fail("attestation lacks its certificate");
  auto der = cborBytes(cbor_array_handle(x5c)[0]);
  if (!der) return fail("attestation certificate is not a byte string");
  const unsigned char* p = u8(*der);
  X509Ptr cert(d2i_X509(nullptr, &p, long(der->size())));
  // d2i_X509 moves p past what it has read. Unless p ends exactly at the end of the buffer, bytes
  // follow the certificate and it is refused.
  if (!cert || p != u8(*der) + der->size()) return fail("malformed attestation certificate");
  return cert;
}

// The signature covers the authenticator data followed by the client data hash. Without x5c the
// credential's own key must have made it ("self"); with x5c it is the key of the first certificate
// ("basic"), after that certificate's form has been checked.
Result<AttestationResult> verifyPacked(const cbor_item_t* stmt, const AuthenticatorData& ad, std::string_view authData,
                                       std::string_view clientDataHash, const ParsedKey& credKey) {
  auto alg = cborInt(mapGetText(stmt, "alg"));
  if (!alg) return fail("packed attestation lacks its algorithm");
  auto sig = cborBytes(mapGetText(stmt, "sig"));
  if (!sig) return fail("packed attestation lacks its signature");
  std::string signedData = std::string(authData) + std::string(clientDataHash);
  if (!mapGetText(stmt, "x5c")) {
    // In self attestation the statement's algorithm must equal the one stored in the key itself,
    // so the statement cannot select a different one for the same key.
    if (*alg != credKey.alg) return fail("self attestation algorithm differs from the credential's");
    if (auto r = verifyWith(credKey.key.get(), *alg, signedData, *sig); !r) return fail("packed attestation: {}", r.error().message);
    return AttestationResult{"self"};
  }
  auto cert = MOVANTRA_TRY(firstCertificate(stmt));
  // X.509 versions count from zero, so 2 means version 3.
  if (X509_get_version(cert.get()) != 2) return fail("attestation certificate is not version 3");
  if (X509_get_extension_flags(cert.get()) & EXFLAG_CA) return fail("attestation certificate is a CA");
  char ou[128] = {0};
  // The lookup returns -1 when the subject has no OU, which the <= 0 test catches before the text
  // is compared.
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_organizationalUnitName, ou, sizeof ou) <= 0 ||
      std::string_view(ou) != "Authenticator Attestation") {
    return fail("attestation certificate subject lacks OU \"Authenticator Attestation\"");
  }
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.45724.1.1.4", 1);
  int idx = X509_get_ext_by_OBJ(cert.get(), oid, -1);
  ASN1_OBJECT_free(oid);
  // The extension is optional: idx is -1 when it is absent and the test is skipped. When present,
  // its data is a DER OCTET STRING of tag 0x04, length 16 and the AAGUID, 18 bytes in all, and
  // must name the AAGUID in the authenticator data.
  if (idx >= 0) {
    ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(X509_get_ext(cert.get(), idx));
    std::string_view der(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), std::size_t(ASN1_STRING_length(v)));
    if (der.size() != 18 || der[0] != 0x04 || der[1] != 16 || der.substr(2) != ad.AAGUID) {
      return fail("attestation certificate names another AAGUID");
    }
  }
  // X509_get0_pubkey lends the key without a new reference, so it is not freed here and lives as
  // long as cert.
  EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
  if (!certKey) return fail("attestation certificate without a usable key");
  if (auto r = verifyWith(certKey, *alg, signedData, *sig); !r) return fail("packed attestation: {}", r.error().message);
  return AttestationResult{"basic"};
}

// Handles the older U2F form, which allows exactly one certificate and P-256 on both sides. The
// statement carries no algorithm that is read here; ES256 is fixed.
Result<AttestationResult> verifyFidoU2F(const cbor_item_t* stmt, const AuthenticatorData& ad,
                                        std::string_view clientDataHash, const ParsedKey& credKey) {
  const cbor_item_t* x5c = mapGetText(stmt, "x5c");
  if (!x5c || !cbor_isa_array(x5c) || cbor_array_size(x5c) != 1) return fail("fido-u2f attestation needs one certificate");
  auto sig = cborBytes(mapGetText(stmt, "sig"));
  if (!sig) return fail("fido-u2f attestation lacks its signature");
  auto cert = MOVANTRA_TRY(firstCertificate(stmt));
  EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
  char group[32] = {0};
  std::size_t glen = 0;
  // The same curve can be reported as "prime256v1" or as "P-256", so both names are accepted.
  if (!certKey || EVP_PKEY_get_base_id(certKey) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(certKey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1 ||
      (std::string_view(group) != "prime256v1" && std::string_view(group) != "P-256")) {
    return fail("fido-u2f certificate key is not on P-256");
  }
  if (credKey.curve != "P-256") return fail("fido-u2f credential key is not on P-256");
  // Rebuilds the signed message: a zero byte, the relying-party hash, the client data hash, the
  // credential id and the public point. With a 64-byte id that is 1 + 32 + 32 + 64 + 65 = 194
  // bytes. The zero byte is built by count because a "\0" literal would convert to an empty
  // string.
  std::string data = std::string(1, '\0') + ad.RPIDHash + std::string(clientDataHash) + ad.CredentialID + credKey.ecPoint;
  if (auto r = verifyWith(certKey, kES256, data, *sig); !r) return fail("fido-u2f attestation: {}", r.error().message);
  return AttestationResult{"basic"};
}

// ---- JSON and client data ----

std::optional<Bytes> jsonBytes(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return decodeBase64URL(it->get_ref<const std::string&>());
}

// A missing or non-string member reads as an empty string, so callers that compare with a fixed
// word need no separate test for absence.
std::string jsonText(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<json> parseObject(std::string_view text, std::string_view what) {
  json j = readJSON(text);
  if (j.is_discarded() || !j.is_object()) return fail("{} is not a JSON object", what);
  return j;
}

// Ties the browser's signed statement to this ceremony: its kind, its challenge and the page that
// ran it. wantType keeps a registration answer from passing as a sign-in and the reverse.
Result<void> checkClientData(std::string_view clientDataJSON, std::string_view wantType, const SessionData& session) {
  auto cd = MOVANTRA_TRY(parseObject(clientDataJSON, "client data"));
  auto str = [&](const char* k) -> std::string {
    auto it = cd.find(k);
    return it != cd.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (str("type") != wantType) return fail("client data type is not {}", wantType);
  // The client data carries the challenge as base64url text while the session holds the raw bytes,
  // so it is decoded before the comparison.
  auto challenge = decodeBase64URL(str("challenge"));
  if (!challenge || !constantTimeEqual(*challenge, session.Challenge)) return fail("challenge does not match");
  if (str("origin") != session.Origin) return fail("origin \"{}\" is not allowed", str("origin"));
  // Refuses just an explicit true. A client that leaves the member out passes.
  if (auto it = cd.find("crossOrigin"); it != cd.end() && it->is_boolean() && it->get<bool>()) {
    return fail("cross-origin ceremonies are not allowed");
  }
  return ok();
}

// User presence is required in both ceremonies, user verification when the session asks for it.
// The begin functions do not set RequireUserVerification, so it keeps its default unless the
// caller changes it. A credential that is backed up must also be eligible for backup, so BS
// without BE is contradictory.
Result<void> checkFlags(uint8_t flags, const SessionData& session) {
  if (!(flags & kFlagUP)) return fail("user presence flag not set");
  if (session.RequireUserVerification && !(flags & kFlagUV)) return fail("user verification required");
  if ((flags & kFlagBS) && !(flags & kFlagBE)) return fail("backup state set without backup eligibility");
  return ok();
}

// Builds the list used both to exclude known authenticators at registration and to name the
// allowed ones at sign-in. Transports are left out when unknown, not sent as an empty array.
json credentialDescriptors(const std::vector<Credential>& creds) {
  json list = json::array();
  for (const auto& c : creds) {
    json d = {{"type", "public-key"}, {"id", base64URL(c.ID, false)}};
    if (!c.Transport.empty()) d["transports"] = c.Transport;
    list.push_back(std::move(d));
  }
  return list;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // above 0x7F can have.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isIPAddress(std::string_view host) {
  std::string h(host);
  // Brackets in a host are reserved for IP literals, so they settle the question without parsing.
  // inet_pton would reject the brackets themselves.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return true;
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// Checks ASCII host names: at most 253 characters, labels of 1 to 63 letters, digits or hyphens,
// with no hyphen at either end of a label.
bool isDomainName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  // The loop runs one step past the end so that the last label is closed like one followed by a
  // dot. "a." fails because its final label is empty.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (label == 0 || label > 63) return false;
      // host[i - label] is the first character of the label. The zero-length test above must come
      // first, or i - 1 could fall before the start.
      if (host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    char c = host[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    ++label;
  }
  return true;
}

// Splits "host:port" (or "[v6]:port"); the port is empty when absent.
bool splitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  if (hostport.starts_with('[')) {
    auto end = hostport.find(']');
    if (end == std::string_view::npos) return false;
    // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and "8080". isIPAddress
    // recognises them and ipHostOf strips them.
    host = std::string(hostport.substr(0, end + 1));
    std::string_view rest = hostport.substr(end + 1);
    if (rest.empty()) port.clear();
    else if (rest[0] == ':') port = std::string(rest.substr(1));
    else return false;
  } else {
    auto colon = hostport.rfind(':');
    if (colon == std::string_view::npos) {
      host = std::string(hostport), port.clear();
    } else {
      host = std::string(hostport.substr(0, colon));
      port = std::string(hostport.substr(colon + 1));
    }
  }
  // An empty port passes, so "a.example:" is treated like "a.example".
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) && port.size() <= 5;
}

}  // namespace

// ---- public ----

void Credential::setFlags(uint8_t flags) {
  // Keeps the raw byte next to the decoded flags; the conversion to bool makes a nonzero masked
  // value true.
  FlagsByte = flags;
  UserPresent = flags & kFlagUP;
  UserVerified = flags & kFlagUV;
  BackupEligible = flags & kFlagBE;
  BackupState = flags & kFlagBS;
}

// Settles the host in a fixed order: IP addresses are refused, localhost names are accepted, and
// another domain is accepted when it matches policy.publicBaseURL. ID and Origin are filled in;
// DisplayName, which beginRegistration sends, is left for the caller to set.
Result<RelyingParty> relyingPartyFor(std::string_view hostHeader, const HostPolicy& policy) {
  std::string host, port;
  if (hostHeader.empty() || !splitHostPort(hostHeader, host, port)) {
    return fail("configure webauthn: invalid host \"{}\"", hostHeader);
  }
  host = lower(host);
  // This failure has a kind of its own so that a caller can tell it from other host errors, for
  // example to use ipHostOf and offer a localhost address instead.
  if (isIPAddress(host))
    return failKind(std::string(kIPHost), "configure webauthn: the relying-party id \"{}\" is an IP address, not a domain name", host);
  if (!isDomainName(host)) return fail("configure webauthn: \"{}\" is not a valid domain name", host);
  RelyingParty rp;
  rp.ID = host;
  if (host == "localhost" || host.ends_with(".localhost")) {
    rp.Origin = "http://" + host + (port.empty() ? "" : ":" + port);
    return rp;
  }
  std::string_view base = policy.publicBaseURL;
  std::string scheme;
  if (base.starts_with("https://")) scheme = "https", base.remove_prefix(8);
  else if (base.starts_with("http://")) scheme = "http", base.remove_prefix(7);
  if (!scheme.empty()) {
    // Cuts the path, query and fragment off: "app.example.com/x" becomes "app.example.com". When
    // none is there, find_first_of returns npos and the whole text is kept.
    std::string_view authority = base.substr(0, base.find_first_of("/?#"));
    std::string pubHost, pubPort;
    if (splitHostPort(authority, pubHost, pubPort) && lower(pubHost) == host &&
        (port.empty() || port == pubPort || (pubPort.empty() && port == (scheme == "https" ? "443" : "80")))) {
      // Scheme and port come from the base URL, not from the request, so the origin is the public
      // one even when the Host header omits the port.
      rp.Origin = scheme + "://" + host + (pubPort.empty() ? "" : ":" + pubPort);
      return rp;
    }
  }
  return fail("configure webauthn: host \"{}\" is not an allowed relying-party host", host);
}

Result<RelyingParty> relyingPartyFor(const http::Request& req, const HostPolicy& policy) {
  // req.host takes precedence; the Host header is read just when it is empty.
  std::string host = req.host.empty() ? req.headers.get("Host") : req.host;
  return relyingPartyFor(host, policy);
}

IPHost ipHostOf(std::string_view hostHeader) {
  IPHost out;
  std::string host, port;
  if (hostHeader.empty() || !splitHostPort(hostHeader, host, port) || !isIPAddress(host)) return out;
  out.IsIP = true;
  // inet_pton does not understand brackets, so "[::1]" is reduced to "::1".
  std::string bare = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  unsigned char buf[16];
  bool loopback = false;
  if (inet_pton(AF_INET, bare.c_str(), buf) == 1) loopback = buf[0] == 127;
  else if (inet_pton(AF_INET6, bare.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    loopback = std::equal(std::begin(buf), std::end(buf), std::begin(one));
  }
  if (loopback) out.LocalhostAuthority = "localhost" + (port.empty() ? std::string() : ":" + port);
  return out;
}

// The fixed head is 32 bytes of relying-party hash, 1 byte of flags and 4 bytes of counter, 37 in
// all. The flags then tell whether a credential and an extension map follow, in that order; pos
// tracks how far the input has been consumed.
Result<AuthenticatorData> parseAuthenticatorData(std::string_view data) {
  if (data.size() < 37) return fail("authenticator data too short");
  AuthenticatorData ad;
  ad.RPIDHash = Bytes(data.substr(0, 32));
  ad.Flags = uint8_t(data[32]);
  // The counter is big-endian: 00 00 01 02 is 258. Going through uint8_t first keeps a signed char
  // such as 0xFF from being sign-extended into the upper bits.
  ad.SignCount = (uint32_t(uint8_t(data[33])) << 24) | (uint32_t(uint8_t(data[34])) << 16) |
                 (uint32_t(uint8_t(data[35])) << 8) | uint32_t(uint8_t(data[36]));
  std::size_t pos = 37;
  if (ad.Flags & kFlagAT) {
    // 16 bytes of AAGUID and 2 bytes of id length must be there before either is read.
    if (data.size() < pos + 18) return fail("attested credential data too short");
    ad.HasAttestedCredential = true;
    ad.AAGUID = Bytes(data.substr(pos, 16));
    std::size_t idLen = (std::size_t(uint8_t(data[pos + 16])) << 8) | uint8_t(data[pos + 17]);
    pos += 18;
    if (idLen == 0 || idLen > 1023) return fail("credential id of invalid length");
    if (data.size() < pos + idLen) return fail("credential id truncated");
    ad.CredentialID = Bytes(data.substr(pos, idLen));
    pos += idLen;
    std::size_t read = 0;
    // The key has no length field of its own; the CBOR reader finds its end. The exact original
    // bytes are kept, not a re-encoding.
    auto key = loadCbor(data.substr(pos), &read);
    if (!key) return fail("credential public key: {}", key.error().message);
    ad.CredentialPublicKey = Bytes(data.substr(pos, read));
    pos += read;
  }
  if (ad.Flags & kFlagED) {
    std::size_t read = 0;
    auto ext = loadCbor(data.substr(pos), &read);
    if (!ext || !cbor_isa_map(ext->get())) return fail("malformed extensions");
    ad.Extensions = Bytes(data.substr(pos, read));
    pos += read;
  }
  // The input must be used up exactly. With neither AT nor ED set, 37 bytes pass and 38 fail.
  if (pos != data.size()) return fail("leftover bytes after authenticator data");
  return ad;
}

// Parses the whole key and not just its algorithm label, so an invalid key yields an error and no
// algorithm.
Result<int64_t> coseKeyAlgorithm(std::string_view coseKey) {
  auto k = MOVANTRA_TRY(parseCOSEKey(coseKey));
  return k.alg;
}

// The algorithm is taken from the key itself, so the sender of a signature has no say in it.
// finishLogin calls this with the stored key, which is parsed again at each sign-in.
Result<void> verifyCOSESignature(std::string_view coseKey, std::string_view data, std::string_view sig) {
  auto k = MOVANTRA_TRY(parseCOSEKey(coseKey));
  return verifyWith(k.key.get(), k.alg, data, sig);
}

// Empty fields and a zero algorithm are left out, and decodeAttestationRecord leaves absent fields
// at their defaults, so the two round-trip. The record uses standard Base64, unlike the base64url
// of the browser messages.
std::string encodeAttestationRecord(const AttestationRecord& rec) {
  json j = json::object();
  if (!rec.ClientDataJSON.empty()) j["clientDataJSON"] = base64Std(rec.ClientDataJSON);
  if (!rec.ClientDataHash.empty()) j["clientDataHash"] = base64Std(rec.ClientDataHash);
  if (!rec.AuthenticatorData.empty()) j["authenticatorData"] = base64Std(rec.AuthenticatorData);
  if (rec.PublicKeyAlgorithm != 0) j["publicKeyAlgorithm"] = rec.PublicKeyAlgorithm;
  if (!rec.Object.empty()) j["object"] = base64Std(rec.Object);
  return j.dump();
}

Result<AttestationRecord> decodeAttestationRecord(std::string_view text) {
  auto j = MOVANTRA_TRY(parseObject(text, "attestation record"));
  AttestationRecord rec;
  auto field = [&](const char* key, Bytes& out) -> bool {
    auto it = j.find(key);
    if (it == j.end()) return true;
    // An absent field is fine, but one that is present with the wrong type fails the whole record.
    if (!it->is_string()) return false;
    auto b = decodeBase64Std(it->get_ref<const std::string&>());
    if (!b) return false;
    out = std::move(*b);
    return true;
  };
  if (!field("clientDataJSON", rec.ClientDataJSON) || !field("clientDataHash", rec.ClientDataHash) ||
      !field("authenticatorData", rec.AuthenticatorData) || !field("object", rec.Object)) {
    return fail("attestation record holds invalid base64");
  }
  if (auto it = j.find("publicKeyAlgorithm"); it != j.end()) {
    if (!it->is_number_integer()) return fail("attestation record holds an invalid algorithm");
    rec.PublicKeyAlgorithm = it->get<int64_t>();
  }
  return rec;
}

// Starts a registration. Options is the JSON for the browser; Session has to be kept on the server
// and given to finishRegistration, which compares the answer with its challenge, relying party and
// user.
Result<Begun> beginRegistration(const RelyingParty& rp, const User& user, TimePoint now) {
  auto challenge = MOVANTRA_TRY(randomBytes(32));
  json params = json::array();
  // The list order tells the browser which algorithms are preferred, so the order of kAlgorithms
  // matters.
  for (int64_t alg : kAlgorithms) params.push_back({{"type", "public-key"}, {"alg", alg}});
  json pk = {
      {"rp", {{"name", rp.DisplayName}, {"id", rp.ID}}},
      {"user", {{"name", user.Name}, {"displayName", user.DisplayName}, {"id", base64URL(user.ID, false)}}},
      {"challenge", base64URL(challenge, false)},
      {"pubKeyCredParams", params},
      {"timeout", std::chrono::duration_cast<std::chrono::milliseconds>(kCeremonyTimeout).count()},
  };
  // Lets an authenticator that already holds one of these credentials decline. finishRegistration
  // checks for duplicates again, since the browser's cooperation cannot be assumed.
  if (!user.Credentials.empty()) pk["excludeCredentials"] = credentialDescriptors(user.Credentials);
  Begun out;
  out.Options = json{{"publicKey", pk}}.dump();
  // The move has to come after the options have encoded the challenge, as it leaves the local
  // value unspecified.
  out.Session.Challenge = std::move(challenge);
  out.Session.RPID = rp.ID;
  out.Session.Origin = rp.Origin;
  out.Session.UserID = user.ID;
  out.Session.Expires = now + kCeremonyTimeout;
  return out;
}

// Checks a registration answer from the outside in: session, JSON envelope, client data,
// authenticator data, key and finally the attestation. The first failure ends it, and a Credential
// is built only after the last check.
Result<Credential> finishRegistration(const RelyingParty& rp, const User& user, const SessionData& session,
                                      std::string_view body) {
  if (session.RPID != rp.ID || session.Origin != rp.Origin) return fail("ceremony began for another relying party");
  if (!constantTimeEqual(session.UserID, user.ID)) return fail("ceremony began for another user");
  auto cred = MOVANTRA_TRY(parseObject(body, "credential"));
  if (jsonText(cred, "type") != "public-key") return fail("credential type is not public-key");
  auto rawID = jsonBytes(cred, "rawId");
  auto id = jsonBytes(cred, "id");
  // id and rawId carry the same bytes in the browser's JSON, so they are compared after decoding.
  if (!rawID || !id || *rawID != *id) return fail("credential id missing or inconsistent");
  auto respIt = cred.find("response");
  if (respIt == cred.end() || !respIt->is_object()) return fail("credential lacks its response");
  const json& resp = *respIt;
  auto clientDataJSON = jsonBytes(resp, "clientDataJSON");
  auto attObj = jsonBytes(resp, "attestationObject");
  if (!clientDataJSON || !attObj) return fail("response lacks client data or attestation object");

  MOVANTRA_TRY(checkClientData(*clientDataJSON, "webauthn.create", session));
  // The hash is taken over the bytes as received. Hashing the parsed and re-written JSON could
  // give another value and break the signature check.
  Bytes clientDataHash = sha256(*clientDataJSON);

  auto att = loadCbor(*attObj);
  if (!att || !cbor_isa_map(att->get())) return fail("malformed attestation object");
  auto fmtName = cborText(mapGetText(att->get(), "fmt"));
  // stmt points into the tree owned by att, so att has to stay in scope until the attestation has
  // been verified.
  const cbor_item_t* stmt = mapGetText(att->get(), "attStmt");
  auto authData = cborBytes(mapGetText(att->get(), "authData"));
  if (!fmtName || !stmt || !cbor_isa_map(stmt) || !authData) return fail("attestation object lacks fmt, attStmt or authData");

  auto ad = MOVANTRA_TRY(parseAuthenticatorData(*authData));
  // The authenticator sends the SHA-256 of the relying-party id it worked for, which ties the
  // credential to this domain.
  if (!constantTimeEqual(ad.RPIDHash, sha256(rp.ID))) return fail("relying-party id hash does not match");
  MOVANTRA_TRY(checkFlags(ad.Flags, session));
  if (!ad.HasAttestedCredential) return fail("authenticator data lacks the attested credential");
  // rawId comes from the unsigned JSON envelope; the id in the authenticator data is the one that
  // gets stored.
  if (ad.CredentialID != *rawID) return fail("credential id differs from the authenticator data");
  auto key = MOVANTRA_TRY(parseCOSEKey(ad.CredentialPublicKey));
  if (!isSupportedAlg(key.alg)) return fail("credential algorithm {} was not offered", key.alg);
  for (const auto& c : user.Credentials) {
    if (c.ID == ad.CredentialID) return fail("this authenticator is already registered");
  }

  AttestationResult result;
  if (*fmtName == "none") {
    // The "none" format carries no evidence, so its statement must be an empty map.
    if (cbor_map_size(stmt) != 0) return fail("attestation \"none\" with a statement");
    result.type = "none";
  } else if (*fmtName == "packed") {
    auto r = MOVANTRA_TRY(verifyPacked(stmt, ad, *authData, clientDataHash, key));
    result = r;
  } else if (*fmtName == "fido-u2f") {
    auto r = MOVANTRA_TRY(verifyFidoU2F(stmt, ad, clientDataHash, key));
    result = r;
  } else {
    return fail("unsupported attestation format \"{}\"", *fmtName);
  }

  Credential out;
  out.ID = ad.CredentialID;
  out.PublicKey = ad.CredentialPublicKey;
  out.AttestationType = result.type;
  out.AttestationFormat = *fmtName;
  if (auto t = resp.find("transports"); t != resp.end() && t->is_array()) {
    for (const auto& v : *t) {
      // Entries that are not strings are skipped without failing the registration, since
      // transports are mere hints.
      if (v.is_string()) out.Transport.push_back(v.get<std::string>());
    }
  }
  out.setFlags(ad.Flags);
  out.AAGUID = ad.AAGUID;
  out.SignCount = ad.SignCount;
  if (auto a = cred.find("authenticatorAttachment"); a != cred.end() && a->is_string()) {
    std::string v = a->get<std::string>();
    // An unknown attachment value is dropped and Attachment keeps its default.
    if (v == "platform" || v == "cross-platform") out.Attachment = v;
  }
  // Keeps the raw material of the attestation in the form that encodeAttestationRecord turns into
  // text.
  out.Attestation.ClientDataJSON = *clientDataJSON;
  out.Attestation.ClientDataHash = clientDataHash;
  out.Attestation.AuthenticatorData = *authData;
  out.Attestation.PublicKeyAlgorithm = key.alg;
  out.Attestation.Object = *attObj;
  return out;
}

// Starts a sign-in for a known user. With no credentials it fails before a challenge is made, as
// there would be nothing to allow.
Result<Begun> beginLogin(const RelyingParty& rp, const User& user, TimePoint now) {
  if (user.Credentials.empty()) return fail("found no credentials for user");
  auto challenge = MOVANTRA_TRY(randomBytes(32));
  json pk = {
      {"challenge", base64URL(challenge, false)},
      {"timeout", std::chrono::duration_cast<std::chrono::milliseconds>(kCeremonyTimeout).count()},
      {"rpId", rp.ID},
      {"allowCredentials", credentialDescriptors(user.Credentials)},
  };
  Begun out;
  out.Options = json{{"publicKey", pk}}.dump();
  out.Session.Challenge = std::move(challenge);
  out.Session.RPID = rp.ID;
  out.Session.Origin = rp.Origin;
  out.Session.UserID = user.ID;
  // Records which credentials were offered, so that finishLogin can hold the answer to this list.
  for (const auto& c : user.Credentials) out.Session.AllowedCredentialIDs.push_back(c.ID);
  out.Session.Expires = now + kCeremonyTimeout;
  return out;
}

// Checks a sign-in answer and returns an updated copy of the stored credential. user is not
// modified, so the caller must save the result to keep the new counter, backup state and clone
// warning.
Result<Credential> finishLogin(const RelyingParty& rp, const User& user, const SessionData& session,
                               std::string_view body) {
  if (session.RPID != rp.ID || session.Origin != rp.Origin) return fail("ceremony began for another relying party");
  if (!constantTimeEqual(session.UserID, user.ID)) return fail("ceremony began for another user");
  auto cred = MOVANTRA_TRY(parseObject(body, "assertion"));
  if (jsonText(cred, "type") != "public-key") return fail("credential type is not public-key");
  auto rawID = jsonBytes(cred, "rawId");
  auto id = jsonBytes(cred, "id");
  if (!rawID || !id || *rawID != *id) return fail("credential id missing or inconsistent");
  auto respIt = cred.find("response");
  if (respIt == cred.end() || !respIt->is_object()) return fail("assertion lacks its response");
  const json& resp = *respIt;
  auto clientDataJSON = jsonBytes(resp, "clientDataJSON");
  auto authData = jsonBytes(resp, "authenticatorData");
  auto sig = jsonBytes(resp, "signature");
  if (!clientDataJSON || !authData || !sig) return fail("assertion lacks client data, authenticator data or signature");

  // Two tests, because the user's credentials may change between begin and finish: one added since
  // is not in the session's list, and one removed since is no longer found in user.Credentials.
  if (!session.AllowedCredentialIDs.empty() &&
      std::find(session.AllowedCredentialIDs.begin(), session.AllowedCredentialIDs.end(), *rawID) ==
          session.AllowedCredentialIDs.end()) {
    return fail("credential is not among the allowed ones");
  }
  auto stored = std::find_if(user.Credentials.begin(), user.Credentials.end(),
                             [&](const Credential& c) { return c.ID == *rawID; });
  if (stored == user.Credentials.end()) return fail("credential does not belong to the user");
  // Authenticators may omit the user handle, so an absent, null or empty one is skipped. One that
  // is given must decode to the user's id.
  if (auto uh = resp.find("userHandle"); uh != resp.end() && uh->is_string() && !uh->get_ref<const std::string&>().empty()) {
    auto handle = decodeBase64URL(uh->get_ref<const std::string&>());
    if (!handle || !constantTimeEqual(*handle, user.ID)) return fail("user handle does not match");
  }

  MOVANTRA_TRY(checkClientData(*clientDataJSON, "webauthn.get", session));
  auto ad = MOVANTRA_TRY(parseAuthenticatorData(*authData));
  if (!constantTimeEqual(ad.RPIDHash, sha256(rp.ID))) return fail("relying-party id hash does not match");
  MOVANTRA_TRY(checkFlags(ad.Flags, session));
  // Backup eligibility is fixed when a credential is created, so a different value does not belong
  // to the stored one.
  if (bool(ad.Flags & kFlagBE) != stored->BackupEligible) return fail("backup eligibility changed");

  // The signature covers the authenticator data followed by the hash of the client data. It is
  // what vouches for the flags, counter and challenge examined above, so nothing is returned
  // before it has passed.
  std::string signedData = *authData + sha256(*clientDataJSON);
  MOVANTRA_TRY(verifyCOSESignature(stored->PublicKey, signedData, *sig));

  Credential out = *stored;
  // Two zeros mean the authenticator keeps no counter. Otherwise it must rise: with 5 stored, 6 is
  // saved, while 5 or 0 sets CloneWarning and leaves 5 in place. The sign-in still succeeds, so
  // reacting to the warning is up to the caller.
  if (ad.SignCount != 0 || stored->SignCount != 0) {
    if (ad.SignCount <= stored->SignCount) out.CloneWarning = true;
    else out.SignCount = ad.SignCount;
  }
  out.BackupState = ad.Flags & kFlagBS;
  return out;
}

// The clock is passed in, so expiry follows the caller's notion of time; take reads it.
CeremonyStore::CeremonyStore(Clock clock) : clock_(std::move(clock)) {}

void CeremonyStore::put(const std::string& profileID, CeremonyKind kind, SessionData session) {
  std::lock_guard lock(mu_);
  // There is one slot per profile, shared by both kinds. Beginning a new ceremony replaces the
  // pending one, so a sign-in begun during a registration makes that registration fail at take.
  pending_.insert_or_assign(profileID, Entry{kind, std::move(session)});
}

// Hands a session out once, so that a challenge cannot be used twice. Asking for the wrong kind
// fails but leaves the pending entry in place.
Result<SessionData> CeremonyStore::take(const std::string& profileID, CeremonyKind kind) {
  std::optional<SessionData> found;
  {
    // The lock covers finding and erasing together, so of two simultaneous calls just one gets the
    // session. The clock is called after it is released.
    std::lock_guard lock(mu_);
    auto it = pending_.find(profileID);
    if (it != pending_.end() && it->second.kind == kind) {
      found = std::move(it->second.session);
      pending_.erase(it);
    }
  }
  if (!found) return fail("no matching passkey ceremony in progress for this profile");
  // A default TimePoint means no expiry, and a session whose expiry equals the current time is
  // still accepted. An expired one has already been erased, so a retry needs a new begin.
  if (found->Expires != TimePoint{} && found->Expires < clock_()) {
    return fail("passkey ceremony expired, please try again");
  }
  return std::move(*found);
}

}  // namespace movantra::auth::webauthn
