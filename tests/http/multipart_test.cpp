/*
 * Exercises multipart form parsing along two paths: parseMultipart on a body held whole in memory,
 * and readMultipartForm on a stream that arrives in pieces and may spill to a temporary file. Most
 * bodies come from body(), which frames parts with the boundary named in kType, so the two must
 * change together. PiecewiseBody stands in for the network and can fail partway, and entriesIn
 * looks for files left behind.
 */
#include <gtest/gtest.h>

#include "http/multipart.hpp"

#include <dirent.h>
#include <stdlib.h>

#include "http/http.hpp"
#include "support.hpp"

namespace movantra::http {
namespace {

using namespace std::literals;

// The boundary itself starts with four dashes, and a delimiter line adds two more, hence the six
// dashes in the bodies below.
const std::string kType = "multipart/form-data; boundary=----b0undary";

// The CRLF added after a part belongs to the next delimiter and not to the part's value, so
// body({}) is just the closing line.
std::string body(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += "------b0undary\r\n" + std::string(p) + "\r\n";
  return out + "------b0undary--\r\n";
}

TEST(Multipart, ReadsFieldsAndFiles) {
  // The sv suffix matters for the third part: its data holds a NUL byte, and a plain literal would
  // be cut off there. The second part checks a lower-case header name and an unquoted name.
  auto parts = parseMultipart(
      kType, body({"Content-Disposition: form-data; name=\"current_password\"\r\n\r\nalt & geheim"sv,
                   "content-disposition: form-data; name=new_password\r\n\r\nline one\r\nline two"sv,
                   "Content-Disposition: form-data; name=\"doc\"; filename=\"a \\\"b\\\".pdf\"\r\n"
                   "Content-Type: application/pdf\r\n\r\n%PDF\0\r\n--x"sv,
                   "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"sv}));
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 4u);
  EXPECT_EQ((*parts)[0].name, "current_password");
  EXPECT_EQ((*parts)[0].value, "alt & geheim");
  // A part without a filename parameter leaves it unset, which tells a plain field from a file.
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].value, "line one\r\nline two");
  EXPECT_EQ((*parts)[2].filename, "a \"b\".pdf");
  EXPECT_EQ((*parts)[2].contentType, "application/pdf");
  // Ten bytes: four for "%PDF", the NUL, CRLF and "--x". A line that starts with two dashes but
  // isn't the boundary stays part of the data.
  EXPECT_EQ((*parts)[2].value, std::string("%PDF\0\r\n--x", 10));
  EXPECT_EQ((*parts)[3].value, "");

  // The closing line may end the body without CRLF; a quoted boundary is read.
  auto closed = parseMultipart("Multipart/Form-Data; charset=utf-8; boundary=\"a b\"",
                               "--a b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--a b--");
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(closed->at(0).value, "1");
  // A closing line alone is a valid form without parts, not an error.
  auto none = parseMultipart(kType, "------b0undary--");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Multipart, RefusesMalformedBodies) {
  // This field is well formed, so a row that uses it fails for the reason it names and not because
  // of the part.
  const std::string field = "Content-Disposition: form-data; name=\"a\"\r\n\r\nv";
  struct Case {
    std::string type;
    std::string body;
    const char* why;
  };
  const Case cases[] = {
      {"multipart/form-data", body({field}), "no boundary"},
      {"multipart/form-data; boundary=", body({field}), "empty boundary"},
      {"multipart/mixed; boundary=----b0undary", body({field}), "not form-data"},
      {kType, "preamble\r\n" + body({field}), "text before the first boundary"},
      {kType, "------b0undary\r\n" + field + "\r\n", "never closed"},
      {kType, "------b0undary\r\n" + field, "part not closed"},
      {kType, body({field}) + "more", "data after the closing boundary"},
      {kType, "------b0undary  \r\n" + field + "\r\n------b0undary--", "blanks after the boundary"},
      {kType, body({"\r\nv"}), "part without headers"},
      {kType, body({"Content-Type: text/plain\r\n\r\nv"}), "no Content-Disposition"},
      {kType, body({"Content-Disposition: attachment; name=\"a\"\r\n\r\nv"}), "not form-data disposition"},
      {kType, body({"Content-Disposition: form-data\r\n\r\nv"}), "no name"},
      {kType, body({"Content-Disposition: form-data; name=\"\"\r\n\r\nv"}), "empty name"},
      {kType, body({"Content-Disposition: form-data; name=\"a\r\n\r\nv"}), "unclosed quote"},
      {kType, body({"Content-Disposition: form-data; name=\"a\"\r\nbroken header\r\n\r\nv"}), "header without colon"},
      {kType,
       body({"Content-Disposition: form-data; name=\"a\"\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nv"}),
       "two dispositions"},
      {kType, "------b0undary\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n------b0undaryX\r\n", "boundary run on"},
  };
  for (const auto& c : cases) {
    auto r = parseMultipart(c.type, c.body);
    EXPECT_FALSE(r) << c.why;
    if (!r) {
      // Callers can rely on the "multipart: " prefix for malformed input, whatever the detail.
      EXPECT_TRUE(r.error().message.starts_with("multipart: ")) << c.why;
    }
  }

  // MIME allows a boundary of at most 70 characters from a limited set, so 71 characters fail, and
  // so does "<" even inside quotes.
  EXPECT_TRUE(multipartBoundary("multipart/form-data; boundary=" + std::string(70, 'x')));
  EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')));
  EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=\"a<b\""));

  std::string many;
  for (int i = 0; i < 3; ++i) many += "------b0undary\r\n" + field + "\r\n";
  many += "------b0undary--";
  // The third argument caps the number of parts and is inclusive: three parts pass with 3 and fail
  // with 2.
  EXPECT_TRUE(parseMultipart(kType, many, 3));
  EXPECT_FALSE(parseMultipart(kType, many, 2));
}

// A body that arrives in small pieces and may break after some of them.
class PiecewiseBody final : public BodyStream {
 public:
  // With the default failAfter the position can't reach the limit, so the stream ends normally.
  PiecewiseBody(std::string data, std::size_t piece, std::size_t failAfter = SIZE_MAX)
      : data_(std::move(data)), piece_(piece), failAfter_(failAfter) {}
  // Hands out the smallest of the caller's room, one piece and what is left, and 0 at the end. The
  // failure is tested before copying and pos_ then stays put, so later reads fail again.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (pos_ >= failAfter_) return failKind(std::string(kReadTimeout), "read deadline passed");
    std::size_t m = std::min({n, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, m, buf);
    pos_ += m;
    return m;
  }
  // True as soon as the last byte is handed out, without a further empty read.
  bool done() const override { return pos_ == data_.size(); }

 private:
  std::string data_;
  std::size_t piece_, pos_ = 0, failAfter_;
};

// Skips the "." and ".." entries. A directory that can't be opened also counts as 0.
std::size_t entriesIn(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++n;
    closedir(d);
  }
  return n;
}

TEST(MultipartForm, SpillsPastTheMemoryLimitWithoutLeavingAFile) {
  // TMPDIR is pointed at this fresh directory, so a spill file left behind would show up in the
  // count.
  movantra::testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string file(300000, '\0');
  // Each byte is the previous plus 138 modulo 251, so the pattern repeats every 251 bytes. A
  // 4096-byte piece isn't a multiple of that, so a lost or swapped piece changes the result. CR is
  // never followed by LF, so no delimiter can occur inside the file.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = char(i * 7919 % 251);
  const std::string b = body({"Content-Disposition: form-data; name=\"note\"\r\n\r\nhallo"sv,
                              "Content-Disposition: form-data; name=\"file\"; filename=\"scan.jpg\"\r\n"
                              "Content-Type: image/jpeg\r\n\r\n" + file});
  // In memory (limit above the body), spilled from the start, spilled midway.
  for (std::size_t limit : {std::size_t(1) << 20, std::size_t(0), std::size_t(100000)}) {
    Request req;
    req.headers.set("Content-Type", kType);
    // A stream can be read once, so each limit gets a new one.
    req.bodyStream = std::make_shared<PiecewiseBody>(b, 4096);
    auto parts = readMultipartForm(req, limit);
    ASSERT_TRUE(parts) << parts.error().message;
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ(parts->at(0).value, "hallo");
    EXPECT_EQ(parts->at(1).filename, "scan.jpg");
    EXPECT_TRUE(parts->at(1).value == file) << "limit " << limit;
    // Counted while the parts are still alive: their contents must not depend on a file that
    // remains in the directory.
    EXPECT_EQ(entriesIn(tmp.path()), 0u) << "limit " << limit;
  }
  ::unsetenv("TMPDIR");
}

TEST(MultipartForm, PassesBodyFailuresOnWithTheirKind) {
  const std::string b = body({"Content-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n" +
                              std::string(50000, 'x')});
  Request req;
  req.headers.set("Content-Type", kType);
  // The stream breaks after 20000 of some 50000 bytes, well past the memory limit of 1000, so the
  // error arrives when spilling is already due.
  req.bodyStream = std::make_shared<PiecewiseBody>(b, 1000, 20000);
  auto parts = readMultipartForm(req, 1000);
  ASSERT_FALSE(parts);
  // The kind must survive the trip through the parser, so that a caller can tell a timeout from a
  // malformed form.
  EXPECT_TRUE(parts.error().is(kReadTimeout)) << parts.error().message;

  Request broken;
  broken.headers.set("Content-Type", kType);
  // The closing line is 18 bytes with its CRLF, and the CRLF before it makes 20. Cutting those
  // leaves a body that ends cleanly inside the file data, which must still be refused.
  broken.bodyStream = std::make_shared<PiecewiseBody>(b.substr(0, b.size() - 20), 1000);
  EXPECT_FALSE(readMultipartForm(broken, 0));
}

}  // namespace
}  // namespace movantra::http
