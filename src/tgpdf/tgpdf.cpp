/*
 * Turns type-approval codes into file names, opens those files from one directory, and builds
 * signed download links. A code runs through normalize, MirrorKeyLang and ResolveKey to become a
 * key. DirMirror tests a key again with ValidKey before joining it to the root, so a slash or a
 * parent-directory step never gets into a path. Signing touches no file and takes the key as it is
 * given.
 */
#include "tgpdf/tgpdf.hpp"

#include <fcntl.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace movantra::tgpdf {

namespace {

bool alnumUpper(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Three bytes become four characters; a rest of one byte gives two more and a rest of two gives
// three, without "=". A 32-byte digest is ten groups and two bytes: 40 + 3 = 43 characters.
std::string base64URL(const unsigned char* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | unsigned(data[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = n - i; rest > 0) {
    // With one byte left, data[i + 1] lies past the end, so zero bits stand in for it.
    unsigned v = unsigned(data[i]) << 16 | (rest == 2 ? unsigned(data[i + 1]) << 8 : 0u);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (rest == 2) out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

class FileStream final : public Stream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return size_t(got);
      if (errno != EINTR) return fail("tgpdf: read: {}", std::strerror(errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

bool ValidKey(std::string_view key) {
  std::string_view stem;
  // Tested first, because such a key also ends in ".pdf": the shorter cut would leave "_fr" in the
  // stem and the loop below would refuse it.
  if (key.ends_with("_fr.pdf")) stem = key.substr(0, key.size() - 7);
  else if (key.ends_with(".pdf")) stem = key.substr(0, key.size() - 4);
  else return false;
  if (stem.empty()) return false;
  for (char c : stem)
    if (!alnumUpper(c)) return false;
  return true;
}

bool DirMirror::Has(std::string_view key) const {
  if (!ValidKey(key)) return false;
  struct stat st {};
  std::string path = root_ + "/" + std::string(key);
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<Object> DirMirror::Open(std::string_view key) const {
  if (!ValidKey(key)) return fail("{}", kNotFoundMessage);
  std::string path = root_ + "/" + std::string(key);
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here before the type check is
  // reached.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail("{}", kNotFoundMessage);
    return fail("tgpdf: open {}: {}", key, std::strerror(errno));
  }
  // From here the stream owns fd, and each early return below closes it.
  auto stream = std::make_unique<FileStream>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("tgpdf: stat {}: {}", key, std::strerror(errno));
  // Checked on the open file: a directory, device or pipe named like a key
  // is not an object.
  if (!S_ISREG(st.st_mode)) return fail("{}", kNotFoundMessage);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return Object{std::move(stream), int64_t(st.st_size)};
}

Result<std::shared_ptr<DirMirror>> OpenDir(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("tgpdf: stat {}: {}", path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("tgpdf: \"{}\" is not a directory", path);
  return std::make_shared<DirMirror>(path);
}

std::string normalize(std::string_view code) {
  std::string out;
  for (char c : code) {
    // ASCII only: other bytes, blanks and punctuation are dropped, so " 1vc-123.a " gives
    // "1VC123A".
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (alnumUpper(c)) out += c;
  }
  return out;
}

std::string MirrorKeyLang(std::string_view code, int lang) {
  std::string n = normalize(code);
  if (n.empty()) return "";
  return n + (lang == 1 ? "_fr.pdf" : ".pdf");
}

std::string ResolveKey(const Mirror* mirror, std::string_view code, bool preferFrench) {
  std::string key = MirrorKeyLang(code, 0);
  if (key.empty()) return "";
  // A null mirror gives the default key; that key is returned without asking whether its file
  // exists.
  if (preferFrench && mirror) {
    std::string fr = MirrorKeyLang(code, 1);
    if (!fr.empty() && mirror->Has(fr)) return fr;
  }
  return key;
}

std::string SignToken(std::string_view secret, std::string_view key, int64_t expiry) {
  // The checking side has to rebuild these exact bytes, for example "1AB234.pdf\n1700000000".
  std::string msg = std::string(key) + "\n" + std::to_string(expiry);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), digest, &len);
  return base64URL(digest, len);
}

std::string SignedURL(std::string_view base, std::string_view secret, std::string_view key, int64_t expiry) {
  if (base.ends_with('/')) base.remove_suffix(1);
  // The key has the generated form and the token is base64url: neither needs
  // escaping in the path or the query.
  return fmt::format("{}/tg/{}?exp={}&sig={}", base, key, expiry, SignToken(secret, key, expiry));
}

}  // namespace movantra::tgpdf
