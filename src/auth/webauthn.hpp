#pragma once
// A WebAuthn relying party of our own: creation and request options, and the
// verification of registration and assertion answers (client data,
// authenticator data, attestation statements "none", "packed" and "fido-u2f",
// signatures with ES256/384/512, RS256/384/512, PS256/384/512 and EdDSA, and
// the signature counter). Also the in-memory store of pending ceremonies.
// OpenSSL, libcbor and the JSON library stay in the .cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/bytes.hpp"
#include "core/error.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::auth::webauthn {

using TimePoint = std::chrono::system_clock::time_point;

// COSE algorithm numbers offered at registration, in order of preference.
inline constexpr int64_t kES256 = -7, kES384 = -35, kES512 = -36, kRS256 = -257, kRS384 = -258, kRS512 = -259,
                         kPS256 = -37, kPS384 = -38, kPS512 = -39, kEdDSA = -8;
inline constexpr int64_t kAlgorithms[] = {kES256, kES384, kES512, kRS256, kRS384,
                                          kRS512, kPS256, kPS384, kPS512, kEdDSA};
inline constexpr auto kCeremonyTimeout = std::chrono::seconds(120);

// Flag bits of the authenticator data.
inline constexpr uint8_t kFlagUP = 0x01, kFlagUV = 0x04, kFlagBE = 0x08, kFlagBS = 0x10, kFlagAT = 0x40,
                         kFlagED = 0x80;

struct RelyingParty {
  std::string ID;      // the relying-party id, a domain name
  std::string Origin;  // the only origin accepted in client data
  std::string DisplayName = "Movantra";
};

// The hosts that may act as relying party: loopback names ("localhost" and
// names below it) over plain http with any port, and the host of the
// configured public base URL with the origin that URL names. The Host header
// is never trusted beyond this list.
struct HostPolicy {
  std::string publicBaseURL;  // may be empty
};

// The relying party for a request's Host header. An IP address or a host
// outside the allow-list fails with "configure webauthn: ...".
Result<RelyingParty> relyingPartyFor(std::string_view host, const HostPolicy& policy);
Result<RelyingParty> relyingPartyFor(const http::Request& req, const HostPolicy& policy);
// The error kind of relyingPartyFor for a host that is an IP address.
inline constexpr std::string_view kIPHost = "webauthn-ip-host";

// What a Host header says about passkeys on it: whether it names an IP
// address, and for a loopback address (127.0.0.0/8, [::1]) the same
// authority by name ("localhost:8080"), where passkeys work.
struct IPHost {
  bool IsIP = false;
  std::string LocalhostAuthority;  // empty unless a loopback address
};
IPHost ipHostOf(std::string_view hostHeader);

// What the authenticator data says.
struct AuthenticatorData {
  Bytes RPIDHash;
  uint8_t Flags = 0;
  uint32_t SignCount = 0;
  bool HasAttestedCredential = false;
  Bytes AAGUID;
  Bytes CredentialID;
  Bytes CredentialPublicKey;  // COSE form
  Bytes Extensions;           // CBOR, when flag ED is set
};
Result<AuthenticatorData> parseAuthenticatorData(std::string_view data);

// The algorithm of a COSE public key, after checking that the key is usable.
Result<int64_t> coseKeyAlgorithm(std::string_view coseKey);
// Verifies sig over data with a COSE public key and its algorithm.
Result<void> verifyCOSESignature(std::string_view coseKey, std::string_view data, std::string_view sig);

// The attestation data kept with a credential.
struct AttestationRecord {
  Bytes ClientDataJSON;
  Bytes ClientDataHash;
  Bytes AuthenticatorData;
  int64_t PublicKeyAlgorithm = 0;
  Bytes Object;
};
// JSON with the keys "clientDataJSON", "clientDataHash", "authenticatorData",
// "publicKeyAlgorithm" and "object", each left out when empty; bytes in
// standard Base64.
std::string encodeAttestationRecord(const AttestationRecord& rec);
Result<AttestationRecord> decodeAttestationRecord(std::string_view json);

struct Credential {
  Bytes ID;
  Bytes PublicKey;  // COSE form
  std::string AttestationType;
  std::string AttestationFormat;
  std::vector<std::string> Transport;
  uint8_t FlagsByte = 0;
  bool UserPresent = false;
  bool UserVerified = false;
  bool BackupEligible = false;
  bool BackupState = false;
  Bytes AAGUID;
  uint32_t SignCount = 0;
  bool CloneWarning = false;
  std::string Attachment;
  AttestationRecord Attestation;

  // Sets the four flags from the flags byte.
  void setFlags(uint8_t flags);
};

struct User {
  Bytes ID;  // the user handle
  std::string Name;
  std::string DisplayName;
  std::vector<Credential> Credentials;
};

// What a ceremony must remember between its begin and its finish.
struct SessionData {
  Bytes Challenge;
  std::string RPID;
  std::string Origin;
  Bytes UserID;
  std::vector<Bytes> AllowedCredentialIDs;
  TimePoint Expires{};
  bool RequireUserVerification = false;
};

struct Begun {
  std::string Options;  // JSON object with the member "publicKey"
  SessionData Session;
};

// Creation options: a 32-byte challenge, every algorithm above, the user's
// credentials as the exclusion list and a timeout of 120 s.
Result<Begun> beginRegistration(const RelyingParty& rp, const User& user, TimePoint now);
// Verifies the browser's credential (its JSON form) and gives the new credential.
Result<Credential> finishRegistration(const RelyingParty& rp, const User& user, const SessionData& session,
                                      std::string_view body);

// Request options: a 32-byte challenge, the user's credentials as the
// allowed ones and a timeout of 120 s. A user without credentials fails.
Result<Begun> beginLogin(const RelyingParty& rp, const User& user, TimePoint now);
// Verifies the browser's assertion (its JSON form) and gives the used
// credential with its counter, clone warning and backup state brought up to
// date. A counter that did not increase sets the clone warning, keeps the
// stored counter and does not refuse the login.
Result<Credential> finishLogin(const RelyingParty& rp, const User& user, const SessionData& session,
                               std::string_view body);

enum class CeremonyKind { Registration, Login };

// At most one pending ceremony per profile; a begin replaces what was there.
class CeremonyStore {
 public:
  using Clock = std::function<TimePoint()>;
  explicit CeremonyStore(Clock clock = [] { return std::chrono::system_clock::now(); });

  TimePoint now() const { return clock_(); }
  void put(const std::string& profileID, CeremonyKind kind, SessionData session);
  // Removes and returns the profile's ceremony of this kind. Fails with
  // "no matching passkey ceremony in progress for this profile" (an entry of
  // the other kind stays) or "passkey ceremony expired, please try again"
  // (the entry is removed all the same).
  Result<SessionData> take(const std::string& profileID, CeremonyKind kind);

 private:
  struct Entry {
    CeremonyKind kind;
    SessionData session;
  };
  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Entry> pending_;
};

}  // namespace movantra::auth::webauthn
