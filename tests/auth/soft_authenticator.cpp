/*
 * Plays browser and authenticator in one: the server's options JSON goes in, and the credential
 * JSON that a registration or login finish expects comes out. create and get both build the client
 * data text and the authenticator data, sign over them as the ceremony or format requires, and
 * wrap the parts in JSON. The credential key is made once in the constructor and serves every
 * later call, so a login verifies against the public key create handed out. signCount is shared as
 * well: create reports it unchanged, get advances it first.
 */
#include "soft_authenticator.hpp"

#include <stdexcept>

#include <cbor.h>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "auth/bytes.hpp"

namespace movantra::auth::testing {
namespace {

using json = nlohmann::json;

EVP_PKEY* pk(void* p) { return static_cast<EVP_PKEY*>(p); }

// Takes over the caller's reference: the item is released here, so it must not be used afterwards.
// libcbor allocates the buffer, hence the copy into a string before free.
std::string serialise(cbor_item_t* item) {
  unsigned char* buf = nullptr;
  std::size_t size = 0;
  std::size_t len = cbor_serialize_alloc(item, &buf, &size);
  std::string out(reinterpret_cast<char*>(buf), len);
  free(buf);
  cbor_decref(&item);
  return out;
}

// cbor_map_add takes references of its own, so cbor_move gives up the caller's. The map then owns
// both items, and releasing it frees the whole tree.
void put(cbor_item_t* map, cbor_item_t* k, cbor_item_t* v) {
  cbor_map_add(map, cbor_pair{cbor_move(k), cbor_move(v)});
}

cbor_item_t* bytes(std::string_view b) {
  return cbor_build_bytestring(reinterpret_cast<cbor_data>(b.data()), b.size());
}

// Integers in their shortest form, as authenticators write them.
cbor_item_t* integer(int64_t v) {
  // CBOR stores a negative v as -1 - v, so -7 becomes 6 in a negative item. Computing it this way
  // also stays in range for the smallest int64_t.
  uint64_t u = v >= 0 ? uint64_t(v) : uint64_t(-1 - v);
  if (u <= 0xff) return v >= 0 ? cbor_build_uint8(uint8_t(u)) : cbor_build_negint8(uint8_t(u));
  if (u <= 0xffff) return v >= 0 ? cbor_build_uint16(uint16_t(u)) : cbor_build_negint16(uint16_t(u));
  return v >= 0 ? cbor_build_uint64(u) : cbor_build_negint64(u);
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The challenge stays in its base64url text, because client data carries it in that form. A
// missing or non-string member makes the JSON library throw.
std::string challengeOf(std::string_view optionsJSON) {
  return json::parse(optionsJSON)["publicKey"]["challenge"].get<std::string>();
}

}  // namespace

SoftAuthenticator::SoftAuthenticator(KeyType type, std::string credentialID)
    : type_(type), credentialID_(std::move(credentialID)) {
  key_ = type == KeyType::P256 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                               : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key_) throw std::runtime_error("keygen failed");
}

SoftAuthenticator::~SoftAuthenticator() {
  EVP_PKEY_free(pk(key_));
  EVP_PKEY_free(pk(attKey_));
}

namespace {
// The first EVP_DigestSign call only asks for the largest size, the second signs. ECDSA signatures
// are DER and vary in length, so the string is cut to the length actually written.
std::string signWith(EVP_PKEY* key, const EVP_MD* md, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, key);
  std::size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}
}  // namespace

// A self-signed attestation certificate as authenticator makers issue them.
std::string SoftAuthenticator::attestationCertificate() {
  // Made on first use and kept, so every certificate of this object carries the same key. create
  // relies on this call having run before it signs with attKey_.
  if (!attKey_) attKey_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // Version numbers count from zero, so 2 means X.509 v3, which the extension below needs.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, pk(attKey_));
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CH"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Keys"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Authenticator Attestation"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Soft"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(cert, pk(attKey_), EVP_sha256());
  int len = i2d_X509(cert, nullptr);
  std::string der(std::size_t(len), '\0');
  // i2d_X509 moves the pointer it is given past the bytes written, so it needs a separate
  // variable.
  unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  X509_free(cert);
  return der;
}

std::string SoftAuthenticator::coseKey() const {
  // Five is the capacity. The header is written from the pairs added, so an Ed25519 key, having no
  // y, goes out as a map of four.
  cbor_item_t* m = cbor_new_definite_map(5);
  if (type_ == KeyType::P256) {
    BIGNUM *x = nullptr, *y = nullptr;
    EVP_PKEY_get_bn_param(pk(key_), OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(pk(key_), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    // Coordinates must be exactly 32 bytes. BN_bn2binpad pads on the left, where a value with a
    // leading zero byte would otherwise come out short.
    std::string xs(32, '\0'), ys(32, '\0');
    BN_bn2binpad(x, reinterpret_cast<unsigned char*>(xs.data()), 32);
    BN_bn2binpad(y, reinterpret_cast<unsigned char*>(ys.data()), 32);
    BN_free(x);
    BN_free(y);
    put(m, integer(1), integer(2));
    put(m, integer(3), integer(-7));
    put(m, integer(-1), integer(1));
    put(m, integer(-2), bytes(xs));
    put(m, integer(-3), bytes(ys));
  } else {
    std::string xs(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(pk(key_), reinterpret_cast<unsigned char*>(xs.data()), &len);
    put(m, integer(1), integer(1));
    put(m, integer(3), integer(-8));
    put(m, integer(-1), integer(6));
    put(m, integer(-2), bytes(xs));
  }
  return serialise(m);
}

std::string SoftAuthenticator::sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so OpenSSL wants a null digest for it.
  const EVP_MD* md = type_ == KeyType::P256 ? EVP_sha256() : nullptr;
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, pk(key_));
  std::size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

std::string SoftAuthenticator::create(std::string_view optionsJSON, const Options& o) {
  std::string clientData = json{{"type", o.type.empty() ? "webauthn.create" : o.type},
                                {"challenge", o.challenge.empty() ? challengeOf(optionsJSON) : o.challenge},
                                {"origin", o.origin},
                                {"crossOrigin", false}}
                               .dump();
  // Relying-party hash (32 bytes), flags (1) and counter (4), 37 in all. 0x40 announces the
  // attested credential data appended next: AAGUID, two-byte id length, id, public key. The
  // default id has 20 characters, so its length reads 00 14.
  std::string authData = sha256(o.rpID) + char(o.flags | 0x40) + be32(signCount);
  authData += std::string(16, '\x11');  // AAGUID
  authData += char(credentialID_.size() >> 8);
  authData += char(credentialID_.size() & 0xff);
  authData += credentialID_;
  authData += coseKey();

  cbor_item_t* stmt = cbor_new_definite_map(3);
  std::string fmt = o.fmt;
  if (o.fmt == "packed") {
    std::string sig = sign(authData + sha256(clientData));
    if (o.tamperSignature) sig[sig.size() / 2] ^= 1;
    put(stmt, cbor_build_string("alg"), integer(type_ == KeyType::P256 ? -7 : -8));
    put(stmt, cbor_build_string("sig"), bytes(sig));
  } else if (o.fmt == "packed-x5c" || o.fmt == "fido-u2f") {
    std::string der = attestationCertificate();
    std::string signedData = authData + sha256(clientData);
    if (o.fmt == "fido-u2f") {
      // An uncompressed point: the 0x04 prefix, then x at offset 1 and y at 33. An Ed25519 key has
      // no such point, and the 0x04 filler stays throughout.
      std::string point(65, '\x04');
      if (type_ == KeyType::P256) {
        BIGNUM *bx = nullptr, *by = nullptr;
        EVP_PKEY_get_bn_param(pk(key_), OSSL_PKEY_PARAM_EC_PUB_X, &bx);
        EVP_PKEY_get_bn_param(pk(key_), OSSL_PKEY_PARAM_EC_PUB_Y, &by);
        BN_bn2binpad(bx, reinterpret_cast<unsigned char*>(point.data() + 1), 32);
        BN_bn2binpad(by, reinterpret_cast<unsigned char*>(point.data() + 33), 32);
        BN_free(bx);
        BN_free(by);
      }
      // U2F signs its own layout instead of the authenticator data, starting with a reserved zero
      // byte.
      signedData = std::string(1, '\0') + sha256(o.rpID) + sha256(clientData) + credentialID_ + point;
    }
    std::string sig = signWith(pk(attKey_), EVP_sha256(), signedData);
    if (o.tamperSignature) sig[sig.size() / 2] ^= 1;
    if (o.fmt == "packed-x5c") put(stmt, cbor_build_string("alg"), integer(-7));
    put(stmt, cbor_build_string("sig"), bytes(sig));
    cbor_item_t* chain = cbor_new_definite_array(1);
    cbor_array_push(chain, cbor_move(bytes(der)));
    put(stmt, cbor_build_string("x5c"), chain);
    if (o.fmt == "packed-x5c") fmt = "packed";
  } else if (o.fmt == "packed-empty") {
    fmt = "packed";  // a statement without algorithm and signature
  }
  // For "none" or an unknown name stmt is still an empty map, so attStmt is present in every case.
  cbor_item_t* att = cbor_new_definite_map(3);
  put(att, cbor_build_string("fmt"), cbor_build_string(fmt.c_str()));
  put(att, cbor_build_string("attStmt"), stmt);
  put(att, cbor_build_string("authData"), bytes(authData));
  std::string attObj = serialise(att);

  std::string id = base64URL(credentialID_, false);
  return json{{"id", id},
              {"rawId", id},
              {"type", "public-key"},
              {"authenticatorAttachment", "cross-platform"},
              {"response",
               {{"clientDataJSON", base64URL(clientData, false)},
                {"attestationObject", base64URL(attObj, false)},
                {"transports", {"usb", "internal"}}}}}
      .dump();
}

std::string SoftAuthenticator::get(std::string_view optionsJSON, const Options& o) {
  // Stepping comes first, so the first login after a registration at 0 reports 1.
  signCount += counterStep;
  std::string clientData = json{{"type", o.type.empty() ? "webauthn.get" : o.type},
                                {"challenge", o.challenge.empty() ? challengeOf(optionsJSON) : o.challenge},
                                {"origin", o.origin}}
                               .dump();
  // Just the 37-byte head, without credential data; the flags go out exactly as the options give
  // them.
  std::string authData = sha256(o.rpID) + char(o.flags) + be32(signCount);
  std::string sig = sign(authData + sha256(clientData));
  if (o.tamperSignature) sig[sig.size() / 2] ^= 1;
  std::string id = base64URL(credentialID_, false);
  return json{{"id", id},
              {"rawId", id},
              {"type", "public-key"},
              {"response",
               {{"clientDataJSON", base64URL(clientData, false)},
                {"authenticatorData", base64URL(authData, false)},
                {"signature", base64URL(sig, false)}}}}
      .dump();
}

}  // namespace movantra::auth::testing
