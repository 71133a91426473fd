/*
 * Seals and opens short texts with AES-256-GCM and holds the one box the process currently uses.
 * At start-up ConfigureSecrets finds or creates the key file, reads it into a SecretBox and
 * publishes that through SetSecretBox; CurrentSecretBox then hands out shared pointers to it. A
 * value opens again only with the key and the context it was sealed with.
 */
#include "settings/secrets.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace movantra::settings {

namespace {

constexpr std::string_view kPrefix = "enc:v1:";
// The sizes fix the sealed layout: a 5-byte text gives 12 + 5 + 16 = 33 bytes, 44 base64
// characters, 51 with the prefix.
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

// Guards currentBox only. The pointer is copied out under it, so a box still in use outlives its
// replacement.
std::mutex boxMu;
std::shared_ptr<SecretBox> currentBox;

// p is null when allocation fails, which Seal and Open test first. Each instance frees its
// context, so it must not be copied.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

Result<std::string> readKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("read secret key {}: {}", path, std::strerror(errno));
  // One byte more than a key, so that a longer file reads as 33 bytes and is refused instead of
  // being cut to 32.
  Result<std::string> key(std::in_place, kKeySize + 1, '\0');
  ssize_t n = ::read(fd, key->data(), key->size());
  ::close(fd);
  if (n != ssize_t(kKeySize)) return fail("read secret key {}: want {} bytes", path, kKeySize);
  key->resize(kKeySize);
  return key;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // Four characters for every three bytes begun: 28 bytes give 4 * 10 = 40. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("illegal base64 data");
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return fail("illegal base64 data");
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" returns 3, and its two '=' are taken off
  // to leave 1.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

SecretBox::SecretBox(std::string key) : key_(std::move(key)) {}

bool SecretBox::IsSealed(std::string_view value) { return value.starts_with(kPrefix); }

Result<std::shared_ptr<SecretBox>> SecretBox::FromKeyFile(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) {
    // Written to a private temporary file, then linked into place: link
    // fails when another process got there first, and nobody ever reads a
    // half-written key.
    // From the kernel's generator (what the crypto library seeds its own
    // from), so that a first start does not start that library for this.
    std::string key(kKeySize, '\0');
    if (::getrandom(key.data(), key.size(), 0) != ssize_t(key.size()))
      return fail("create secret key: random source failed");
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return fail("create secret key {}: {}", tmp, std::strerror(errno));
    // Synced before the link, so the final name does not appear ahead of the key bytes on disk.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == ssize_t(key.size()) &&
              ::fsync(fd) == 0;
    // Kept because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(tmp.c_str());
      return fail("create secret key {}: {}", tmp, std::strerror(err));
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && err != EEXIST) return fail("create secret key {}: {}", path, std::strerror(err));
  }
  // Read back even after creating it: when another process won the link, its key counts and the
  // one made here is dropped.
  auto key = MOVANTRA_TRY(readKeyFile(path));
  return std::make_shared<SecretBox>(std::move(key));
}

Result<std::string> SecretBox::Seal(std::string_view plain, std::string_view context) const {
  std::string buf(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(buf.data());
  auto* ct = nonce + kNonceSize;
  // A fresh nonce for every call; repeating one under the same key would break GCM's protection.
  if (RAND_bytes(nonce, int(kNonceSize)) != 1) return fail("seal secret: random source failed");
  CipherCtx c;
  int len = 0;
  // The order matters: nonce length before the nonce, context (null output) before the text, tag
  // after the final step. GCM ciphertext is as long as the text, so the tag goes at ct +
  // plain.size().
  bool ok = c.p && EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()), nonce) == 1 &&
            EVP_EncryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                              int(context.size())) == 1 &&
            EVP_EncryptUpdate(c.p, ct, &len, reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.p, ct + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, int(kTagSize), ct + plain.size()) == 1;
  if (!ok) return fail("seal secret: cipher failed");
  return std::string(kPrefix) + base64Encode(buf);
}

Result<std::string> SecretBox::Open(std::string_view sealed, std::string_view context) const {
  if (!IsSealed(sealed)) return fail("open secret: not a sealed value");
  auto raw = base64Decode(sealed.substr(kPrefix.size()));
  // 28 bytes is the least possible: a sealed empty text.
  if (!raw || raw->size() < kNonceSize + kTagSize) return fail("open secret: malformed value");
  auto* nonce = reinterpret_cast<const unsigned char*>(raw->data());
  auto* ct = nonce + kNonceSize;
  size_t ctLen = raw->size() - kNonceSize - kTagSize;
  std::string plain(ctLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::string tag(raw->substr(kNonceSize + ctLen));
  CipherCtx c;
  int len = 0;
  // The final call checks the tag over context and ciphertext. Until it succeeds the bytes in
  // plain are unverified, so they are returned only when ok holds.
  bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()), nonce) == 1 &&
            EVP_DecryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                              int(context.size())) == 1 &&
            EVP_DecryptUpdate(c.p, out, &len, ct, int(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.p, out + len, &len) == 1;
  if (!ok) return fail("open secret: wrong key or damaged value");
  return plain;
}

std::string SecretKeyPath(const std::string& dbPath) { return dbPath + ".key"; }

Result<void> ConfigureSecrets(const std::string& dbPath) {
  auto box = MOVANTRA_TRY(SecretBox::FromKeyFile(SecretKeyPath(dbPath)));
  SetSecretBox(std::move(box));
  return ok();
}

std::shared_ptr<SecretBox> CurrentSecretBox() {
  std::lock_guard lock(boxMu);
  return currentBox;
}

void SetSecretBox(std::shared_ptr<SecretBox> box) {
  std::lock_guard lock(boxMu);
  currentBox = std::move(box);
}

}  // namespace movantra::settings
