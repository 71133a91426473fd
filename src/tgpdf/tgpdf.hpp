#pragma once
// The local mirror of scanned type-approval documents: one PDF per
// type-approval code, named by the key rules below, and the signed links of
// the download offload server.
//
//   auto m = tgpdf::OpenDir("/data/tgpdf");
//   std::string key = tgpdf::ResolveKey(m->get(), "1AB234", preferFrench);
//   if (auto o = (*m)->Open(key)) copy(*o->body, o->size);
//   std::string link = tgpdf::SignedURL(base, secret, key, expiry);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::tgpdf {

// The error of a key that is refused or names no readable regular file.
inline constexpr std::string_view kNotFoundMessage = "tgpdf: mirror object not found";

// A readable stream of one stored object; closed when destroyed.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

struct Object {
  std::unique_ptr<Stream> body;
  int64_t size = 0;
};

class Mirror {
 public:
  virtual ~Mirror() = default;
  // The key is acceptable and names a stored object.
  virtual bool Has(std::string_view key) const = 0;
  virtual Result<Object> Open(std::string_view key) const = 0;
};

// A mirror over one directory. Only keys in their generated form (upper-case
// letters and digits, then ".pdf" or "_fr.pdf") are looked up, and only
// regular files are opened.
class DirMirror final : public Mirror {
 public:
  explicit DirMirror(std::string root) : root_(std::move(root)) {}
  bool Has(std::string_view key) const override;
  Result<Object> Open(std::string_view key) const override;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// The mirror over a directory; "tgpdf: \"<path>\" is not a directory" for a
// path that is something else, the lookup error for one that is missing.
Result<std::shared_ptr<DirMirror>> OpenDir(const std::string& path);

// A key has the generated form and may be looked up.
bool ValidKey(std::string_view key);

// The code trimmed, upper-cased, with only A–Z and 0–9 kept.
std::string normalize(std::string_view code);
// The normalised code with "_fr.pdf" (lang 1) or ".pdf" (else); empty for a
// code without letters or digits.
std::string MirrorKeyLang(std::string_view code, int lang);
// The French key when it is preferred and the mirror has it, else the
// default key; empty for a code without letters or digits.
std::string ResolveKey(const Mirror* mirror, std::string_view code, bool preferFrench);

// HMAC-SHA256 of key, "\n" and the expiry in decimal, keyed with the secret,
// in base64url without padding (43 characters).
std::string SignToken(std::string_view secret, std::string_view key, int64_t expiry);
// base (one trailing "/" removed) + "/tg/" + key + "?exp=<expiry>&sig=<token>".
std::string SignedURL(std::string_view base, std::string_view secret, std::string_view key, int64_t expiry);

}  // namespace movantra::tgpdf
