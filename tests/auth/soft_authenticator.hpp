#pragma once
// A software authenticator for tests: holds an EC P-256 (or Ed25519) key made
// with OpenSSL and builds the attestation objects, authenticator data, client
// data and signatures a browser would hand over, as JSON.
#include <cstdint>
#include <string>
#include <string_view>

namespace movantra::auth::testing {

class SoftAuthenticator {
 public:
  enum class KeyType { P256, Ed25519 };
  explicit SoftAuthenticator(KeyType type = KeyType::P256, std::string credentialID = "soft-credential-0001");
  ~SoftAuthenticator();
  SoftAuthenticator(const SoftAuthenticator&) = delete;
  SoftAuthenticator& operator=(const SoftAuthenticator&) = delete;

  struct Options {
    std::string rpID = "localhost";
    std::string origin = "http://localhost:8080";
    std::string type;       // empty: the right one for the ceremony
    std::string challenge;  // base64url; empty: taken from the options JSON
    // "none", "packed" (self attestation), "packed-x5c" (an attestation
    // certificate of its own), "fido-u2f" or "packed-empty" (no statement);
    // any other name is sent as is.
    std::string fmt = "none";
    uint8_t flags = 0x01 | 0x04;  // UP | UV
    bool tamperSignature = false;
  };

  // The credential JSON for creation options (the server's JSON text).
  std::string create(std::string_view optionsJSON, const Options& o);
  // The assertion JSON for request options; signs with the next counter.
  std::string get(std::string_view optionsJSON, const Options& o);

  const std::string& credentialID() const { return credentialID_; }
  uint32_t signCount = 0;
  uint32_t counterStep = 1;  // 0 keeps the counter where it is

 private:
  std::string coseKey() const;
  std::string sign(std::string_view data) const;
  std::string attestationCertificate();
  void* key_ = nullptr;  // EVP_PKEY
  void* attKey_ = nullptr;  // EVP_PKEY of the attestation certificate
  KeyType type_;
  std::string credentialID_;
};

}  // namespace movantra::auth::testing
