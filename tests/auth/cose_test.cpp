/*
 * Generates real key pairs with OpenSSL, encodes their public halves as COSE maps with libcbor,
 * signs a fixed text with the private halves and checks which combinations the verifier accepts.
 * The map layout follows the key type, while the algorithm number, digest and padding come from
 * the caller, so one RSA key can be paired with several algorithms. A mismatch between the map and
 * the signature is therefore easy to build, and the last checks rely on that.
 */
#include <gtest/gtest.h>

#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "auth/webauthn.hpp"

namespace movantra::auth::webauthn {
namespace {

// EVP_PKEY is an incomplete type to users of OpenSSL, so unique_ptr's default delete would not
// compile; keys have to go back through the library's own free function.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns a key parameter as big-endian bytes. With pad 0 the result has the minimal length, as
// for the RSA modulus and exponent: 65537 gives the three bytes 01 00 01. A nonzero pad fixes the
// width and fills with zeros on the left.
std::string bn(EVP_PKEY* k, const char* param, std::size_t pad = 0) {
  BIGNUM* b = nullptr;
  // Because b is null on entry, OpenSSL allocates the number, and this function has to free it.
  EVP_PKEY_get_bn_param(k, param, &b);
  std::string out(pad ? pad : std::size_t(BN_num_bytes(b)), '\0');
  BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), int(out.size()));
  BN_free(b);
  return out;
}

// CBOR stores a negative integer v as the unsigned value -1 - v, so -1 is stored as 0 and -257 as
// 256.
cbor_item_t* num(int64_t v) { return v >= 0 ? cbor_build_uint64(uint64_t(v)) : cbor_build_negint64(uint64_t(-1 - v)); }
cbor_item_t* bytes(const std::string& b) { return cbor_build_bytestring(reinterpret_cast<cbor_data>(b.data()), b.size()); }

std::string coseOf(EVP_PKEY* k, int64_t alg) {
  // Five is the capacity, needed by the elliptic curve layout; the RSA and Ed25519 layouts fill
  // only four pairs.
  cbor_item_t* m = cbor_new_definite_map(5);
  // The map takes its own reference to key and value, and cbor_move gives up the creator's. The
  // map is then the sole owner, so the one cbor_decref at the end frees the whole tree.
  auto put = [&](int64_t key, cbor_item_t* v) { cbor_map_add(m, cbor_pair{cbor_move(num(key)), cbor_move(v)}); };
  if (EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA) {
    put(1, num(3));
    put(3, num(alg));
    put(-1, bytes(bn(k, OSSL_PKEY_PARAM_RSA_N)));
    put(-2, bytes(bn(k, OSSL_PKEY_PARAM_RSA_E)));
  } else if (EVP_PKEY_get_base_id(k) == EVP_PKEY_ED25519) {
    std::string x(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(x.data()), &len);
    put(1, num(1));
    put(3, num(alg));
    put(-1, num(6));
    put(-2, bytes(x));
  } else {
    // Coordinates have a fixed width per curve: 521 bits need 66 bytes. Without the padding, a
    // coordinate that happens to start with a zero byte would come out too short.
    std::size_t size = alg == kES256 ? 32 : alg == kES384 ? 48 : 66;
    put(1, num(2));
    put(3, num(alg));
    put(-1, num(alg == kES256 ? 1 : alg == kES384 ? 2 : 3));
    put(-2, bytes(bn(k, OSSL_PKEY_PARAM_EC_PUB_X, size)));
    put(-3, bytes(bn(k, OSSL_PKEY_PARAM_EC_PUB_Y, size)));
  }
  unsigned char* buf = nullptr;
  std::size_t cap = 0;
  std::size_t n = cbor_serialize_alloc(m, &buf, &cap);
  std::string out(reinterpret_cast<char*>(buf), n);
  free(buf);
  cbor_decref(&m);
  return out;
}

// Ed25519 hashes internally, so md must be null for it, and it can only sign in one call, which is
// why the streaming update functions are not used here.
std::string signWith(EVP_PKEY* k, const EVP_MD* md, bool pss, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(ctx, &pctx, md, nullptr, k);
  if (pss) {
    // Padding can only be chosen after the init call has set up pctx and before signing. The salt
    // is as long as the digest, for example 32 bytes with SHA-256. pctx belongs to ctx and is not
    // freed separately.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  std::size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  // The first call only reported an upper bound. ECDSA signatures are DER encoded and vary in
  // length, so the string is cut to what was really written.
  sig.resize(len);
  return sig;
}

TEST(COSESignature, EveryOfferedAlgorithm) {
  Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
  Key p256(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Key p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  Key p521(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  Key ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  // The key pointers are borrowed from the owners above, which outlive the table.
  struct Case {
    int64_t alg;
    EVP_PKEY* key;
    const EVP_MD* md;
    bool pss;
  };
  const Case cases[] = {
      {kES256, p256.get(), EVP_sha256(), false}, {kES384, p384.get(), EVP_sha384(), false},
      {kES512, p521.get(), EVP_sha512(), false}, {kRS256, rsa.get(), EVP_sha256(), false},
      {kRS384, rsa.get(), EVP_sha384(), false},  {kRS512, rsa.get(), EVP_sha512(), false},
      {kPS256, rsa.get(), EVP_sha256(), true},   {kPS384, rsa.get(), EVP_sha384(), true},
      {kPS512, rsa.get(), EVP_sha512(), true},   {kEdDSA, ed.get(), nullptr, false},
  };
  const std::string data = "authenticator data || client data hash";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    std::string cose = coseOf(c.key, c.alg);
    EXPECT_EQ(coseKeyAlgorithm(cose), c.alg);
    std::string sig = signWith(c.key, c.md, c.pss, data);
    EXPECT_TRUE(verifyCOSESignature(cose, data, sig));
    EXPECT_FALSE(verifyCOSESignature(cose, data + "x", sig));
    // Flipping one bit keeps the length, so the refusal must come from the content, be it a wrong
    // number or a broken DER encoding.
    sig[sig.size() / 2] ^= 0x01;
    EXPECT_FALSE(verifyCOSESignature(cose, data, sig));
  }
  // A PKCS#1 v1.5 signature does not pass as PSS, nor the other way round.
  EXPECT_FALSE(verifyCOSESignature(coseOf(rsa.get(), kPS256), data, signWith(rsa.get(), EVP_sha256(), false, data)));
  EXPECT_FALSE(verifyCOSESignature(coseOf(rsa.get(), kRS256), data, signWith(rsa.get(), EVP_sha256(), true, data)));
  // Short RSA keys are refused.
  Key small(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024)));
  // The size is checked as soon as the algorithm is read from the key, so no signature is needed
  // to see the refusal.
  EXPECT_EQ(coseKeyAlgorithm(coseOf(small.get(), kRS256)).error().message, "RSA key shorter than 2048 bits");
}

}  // namespace
}  // namespace movantra::auth::webauthn
