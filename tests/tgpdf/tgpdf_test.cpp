// The document mirror's key rules, its directory lookups and the signed
// links of the download offload.
#include "tgpdf/tgpdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace movantra::tgpdf {
namespace {

using movantra::testing::TempDir;

// Only language 1 adds a suffix here; 0 and 2 give the plain key. In the first case the spaces and
// the hyphen go and the letters are raised, so " 1ab 234-x " becomes 1AB234X.pdf. A code with
// nothing left after that gives an empty key, not a bare ".pdf" or "_fr.pdf".
TEST(Keys, NormalisedCodeWithLanguageSuffix) {
  struct Case {
    std::string code;
    int lang;
    std::string key;
  } cases[] = {
      {" 1ab 234-x ", 0, "1AB234X.pdf"},
      {"1ab234", 1, "1AB234_fr.pdf"},
      {"1AB234", 2, "1AB234.pdf"},
      {" -./* ", 0, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MirrorKeyLang(c.code, c.lang), c.key) << c.code;
  // With no key to look for, a null mirror is accepted even when French is asked for.
  EXPECT_EQ(ResolveKey(nullptr, "-./", true), "");
}

struct Dir : ::testing::Test {
  TempDir tmp;
  std::shared_ptr<DirMirror> m;
  void put(const std::string& name, const std::string& body) { std::ofstream(tmp.file(name)) << body; }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test uses a null m. The
  // mirror is opened while the folder is still empty, and must find files that put adds later.
  void SetUp() override {
    auto opened = OpenDir(tmp.path());
    ASSERT_TRUE(opened) << opened.error().message;
    m = *opened;
  }
};

TEST_F(Dir, OpensOnlyGeneratedKeysOfRegularFiles) {
  put("1AB234.pdf", "%PDF-1.4 x");
  put("x.pdf", "outside");
  put("lower.pdf", "lower");
  // On POSIX a backslash is an ordinary character in a file name, so this is a real file directly
  // in the root, and its refusal below has to come from the form of the key.
  put("a\\b.pdf", "backslash");
  std::filesystem::create_directory(tmp.file("a"));
  put("a/b.pdf", "nested");
  // A well-formed key that names a directory, to separate the check of the file type from the
  // check of the key.
  std::filesystem::create_directory(tmp.file("2CD1.pdf"));
  EXPECT_TRUE(m->Has("1AB234.pdf"));
  auto o = m->Open("1AB234.pdf");
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->size, 10);
  char buf[32];
  auto n = o->body->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "%PDF-1.4 x");

  // Some of these keys name files that exist, such as lower.pdf and a/b.pdf. They must fail with
  // the same message as MISSING.pdf, so a caller can't tell a refused key from an absent file.
  for (std::string key : {"../x.pdf", "a/b.pdf", "a\\b.pdf", ".pdf", "_fr.pdf", "2CD1.pdf", "lower.pdf",
                          "1AB234.PDF", "", "MISSING.pdf"}) {
    EXPECT_FALSE(m->Has(key)) << key;
    auto r = m->Open(key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message, kNotFoundMessage) << key;
  }
}

// The same open mirror is asked before and after the French file appears, so an earlier miss must
// not be remembered.
TEST_F(Dir, FrenchPreferredOnlyWhenPresent) {
  put("1AB234.pdf", "de");
  EXPECT_EQ(ResolveKey(m.get(), "1ab234", true), "1AB234.pdf");
  put("1AB234_fr.pdf", "fr");
  EXPECT_EQ(ResolveKey(m.get(), "1ab234", true), "1AB234_fr.pdf");
  EXPECT_EQ(ResolveKey(m.get(), "1ab234", false), "1AB234.pdf");
}

TEST(OpenDir, RefusesWhatIsNoDirectory) {
  TempDir tmp;
  std::ofstream(tmp.file("file")) << "x";
  auto r = OpenDir(tmp.file("file"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tgpdf: \"" + tmp.file("file") + "\" is not a directory");
  EXPECT_FALSE(OpenDir(tmp.file("missing")));
}

// The signed message is the key, a newline and the expiry in decimal, with no newline at the end.
// The shell pipeline computes the same HMAC outside the program and turns it into unpadded
// URL-safe base64.
TEST(Signing, MatchesAnIndependentHMACAndKeepsTheLinkForm) {
  const std::string secret = "s3cr3t-key", key = "1AB234.pdf";
  const int64_t exp = 1767225600;
  TempDir tmp;
  {
    std::ofstream(tmp.file("msg"), std::ios::binary) << key << "\n" << exp;
  }
  auto r = movantra::testing::run(
      {"/bin/sh", "-c",
       "openssl dgst -sha256 -hmac '" + secret + "' -binary < '" + tmp.file("msg") +
           "' | base64 -w0 | tr '+/' '-_' | tr -d '='"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SignToken(secret, key, exp), r.out);
  // SHA-256 gives 32 bytes, which take 44 base64 characters including one "="; without the padding
  // 43 remain.
  EXPECT_EQ(r.out.size(), 43u);
  EXPECT_EQ(SignedURL("https://dl.example.ch/", secret, key, exp),
            "https://dl.example.ch/tg/1AB234.pdf?exp=1767225600&sig=" + r.out);
  EXPECT_EQ(SignedURL("https://dl.example.ch", secret, key, exp), SignedURL("https://dl.example.ch/", secret, key, exp));
  // Both the expiry and the key are under the signature, so changing either one gives another
  // token.
  EXPECT_NE(SignToken(secret, key, exp + 1), r.out);
  EXPECT_NE(SignToken(secret, "1AB235.pdf", exp), r.out);
}

}  // namespace
}  // namespace movantra::tgpdf
