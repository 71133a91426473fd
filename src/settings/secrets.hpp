#pragma once
// Secret setting values are kept sealed in the database (AES-256-GCM) with a
// key that lives in a file beside the database file, never in it: a copied,
// downloaded or replicated database alone reveals no secret. Losing the key
// file loses the secrets (they are typed in again); nothing else is lost.
//
// Start-up calls ConfigureSecrets(dbPath) once after opening the database.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::settings {

class SecretBox {
 public:
  // 32 key bytes.
  explicit SecretBox(std::string key);
  // The key in the file at path, which is created (mode 0600, 32 random
  // bytes) when it does not exist yet; safe when several processes race.
  static Result<std::shared_ptr<SecretBox>> FromKeyFile(const std::string& path);

  // "enc:v1:" followed by base64 of nonce, ciphertext and tag; context is
  // bound to the text (the setting's key), so a sealed value cannot be
  // moved under another key.
  Result<std::string> Seal(std::string_view plain, std::string_view context) const;
  Result<std::string> Open(std::string_view sealed, std::string_view context) const;
  static bool IsSealed(std::string_view value);

 private:
  std::string key_;
};

// The key file of a database file: "<dbPath>.key".
std::string SecretKeyPath(const std::string& dbPath);
// Loads (or creates) the key file of the database and makes it the one the
// stores use.
Result<void> ConfigureSecrets(const std::string& dbPath);
// The box in use; null before ConfigureSecrets (then secrets cannot be set).
std::shared_ptr<SecretBox> CurrentSecretBox();
void SetSecretBox(std::shared_ptr<SecretBox> box);

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

}  // namespace movantra::settings
