// The S3 client: its signer against botocore's for fixed requests and
// times, and its calls against s3rver.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "backup/s3.hpp"
#include "s3peer.hpp"
#include "support.hpp"

namespace movantra::backup {
namespace {

// One request handed to both signers. The path is used as it stands in the url and in the
// SignRequest, so it has to be percent-encoded already, while the query pairs are raw:
// botocoreSignatures encodes them for the url and SignV4 receives them unencoded.
struct SignCase {
  const char* name;
  const char* method;
  const char* host;
  const char* path;  // encoded
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
  const char* date;
  const char* region;
};

// Writes one JSON line per case, runs the Python reference with that file as its standard input
// and returns its output lines, which the caller matches to the cases by position. Standard error
// is merged into the output and the exit status is not looked at, so a failed run shows up as a
// wrong number of lines or as a text that equals no signature.
std::vector<std::string> botocoreSignatures(const std::vector<SignCase>& cases, const std::string& access,
                                            const std::string& secret) {
  movantra::testing::TempDir dir;
  {
    // The inner block ends the stream's life before the command runs; that closes the file, so the
    // script reads all lines and not just the part already flushed.
    std::ofstream in(dir.file("in.jsonl"));
    for (const auto& c : cases) {
      std::string url = std::string("http://") + c.host + c.path;
      std::string qs;
      // The pairs keep the order of the case, so an unsorted query reaches the reference unsorted
      // too.
      for (const auto& [k, v] : c.query) qs += (qs.empty() ? "?" : "&") + URIEncode(k, false) + "=" + URIEncode(v, false);
      // dump() escapes line breaks and the zero byte, which keeps each case on one line. It throws
      // on strings that are not valid UTF-8, so bodies in the table have to be UTF-8.
      nlohmann::json j = {{"method", c.method}, {"url", url + qs}, {"body", c.body},     {"date", c.date},
                          {"region", c.region}, {"access", access}, {"secret", secret}};
      in << j.dump() << "\n";
    }
  }
  // Debian's python3 with Debian's botocore (python3-botocore).
  std::string cmd = "/usr/bin/python3 " + std::string(MOVANTRA_SOURCE_DIR) + "/tests/backup/sigv4_ref.py < " +
                    dir.file("in.jsonl") + " 2>&1";
  std::vector<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char line[4096];
  // When popen fails, p is null and the result stays empty, which the caller's size check reports.
  // A line of more than 4095 characters would arrive in pieces and upset the count.
  while (p && std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  if (p) ::pclose(p);
  return out;
}

TEST(S3Signer, MatchesBotocoreForFixedRequests) {
  const std::string access = "AKIDEXAMPLE", secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  // The body of the second case is built with an explicit length of 23, because a plain C string
  // would end at the zero byte after "page images " and lose the other 11 characters.
  std::vector<SignCase> cases = {
      {"list, path style, port in host", "GET", "127.0.0.1:9000", "/backups",
       {{"list-type", "2"}, {"prefix", "movantra-local/0/"}}, "", "20261216T113000Z", "eu-central-2"},
      {"put with body, key needing escapes", "PUT", "127.0.0.1:9000", "/backups/movantra%20local/%C3%A4%2Bx.mvr",
       {}, std::string("page images \0 and zeros", 23), "20261231T235959Z", "us-east-1"},
      {"delete, virtual host", "DELETE", "backups.s3.eu-central-2.amazonaws.com",
       "/movantra-local/9/0000000000000001-00000000000000ff-01765884600000000.mvr", {}, "", "20260101T000000Z",
       "eu-central-2"},
      {"continuation token with reserved characters, unsorted query", "GET", "localhost:4568", "/b",
       {{"prefix", "a b/"}, {"continuation-token", "1/2+3=="}, {"list-type", "2"}}, "", "20261216T000001Z",
       "eu-central-2"},
  };
  auto want = botocoreSignatures(cases, access, secret);
  // Has to stop the test here, since the loop reads want[i] for each case. The message shows the
  // first output line, which is where an error of the script would begin.
  ASSERT_EQ(want.size(), cases.size()) << (want.empty() ? "" : want.front());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SignRequest r;
    r.method = c.method;
    r.path = c.path;
    r.query = c.query;
    r.payloadSHA256 = SHA256Hex(c.body);
    // The payload hash goes in twice, as a field and as a header, and the date is both a header
    // and an argument; each pair must agree or the signature covers two different requests.
    r.headers = {{"host", c.host}, {"x-amz-content-sha256", r.payloadSHA256}, {"x-amz-date", c.date}};
    EXPECT_EQ(SignV4(r, c.date, c.region, access, secret), want[i]) << c.name;
  }
}

TEST(S3Client, StoresListsAndDeletesAgainstS3rver) {
  testing::S3rver peer;
  auto cfg = peer.config();
  S3Client s3({cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true});
  auto ctx = Context::Background();
  std::string body(100000, '\0');
  // Since 7 and 256 have no common factor, the bytes run through all 256 values before they
  // repeat: 0, 7, 14, and at i = 37 the product 259 becomes 3. Zero bytes and bytes that are not
  // text must survive the round trip.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
  // The blank and the plus sign both need escaping in a url, so this key fails if path and
  // signature treat them differently or if a plus comes back as a blank.
  ASSERT_TRUE(s3.put(ctx, "r/0/a b+c", body));
  ASSERT_TRUE(s3.put(ctx, "r/9/snap", "x"));
  ASSERT_TRUE(s3.put(ctx, "other/1", "y"));
  auto got = s3.get(ctx, "r/0/a b+c");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, body);

  auto listed = s3.list(ctx, "r/");
  ASSERT_TRUE(listed) << listed.error().message;
  // Three objects were stored, but "other/1" lies outside the prefix. The indexes below rely on S3
  // listing keys in byte order, which puts "r/0/" before "r/9/".
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, "r/0/a b+c");
  EXPECT_EQ((*listed)[0].size, 100000);
  EXPECT_EQ((*listed)[1].key, "r/9/snap");

  ASSERT_TRUE(s3.remove(ctx, "r/0/a b+c"));
  auto gone = s3.get(ctx, "r/0/a b+c");
  ASSERT_FALSE(gone);
  // A missing object has to be recognisable by its error kind, so that a caller can tell it from a
  // failed request.
  EXPECT_TRUE(gone.error().is(kNotFound));
}

// Stores and lists through the host name, then reads the same object through a path-style client.
// The second client names the bucket in the path, so the read succeeds only if the host name led
// to that same bucket.
TEST(S3Client, VirtualHostAddressingPutsTheBucketIntoTheHost) {
  testing::S3rver peer("vhosted", "localhost");
  auto cfg = peer.config();
  // "vhosted.s3.localhost" resolves to the loopback address.
  S3Client s3({"vhosted", "http://s3.localhost:" + std::to_string(peer.port()), cfg.Region, cfg.AccessKeyID,
               cfg.SecretAccessKey, false});
  auto ctx = Context::Background();
  ASSERT_TRUE(s3.put(ctx, "r/0/k", "v"));
  auto listed = s3.list(ctx, "r/");
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  S3Client pathStyle({"vhosted", peer.endpoint(), cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true});
  auto got = pathStyle.get(ctx, "r/0/k");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "v");
}

TEST(S3Client, ListingFollowsContinuationTokens) {
  testing::S3rver peer;
  auto cfg = peer.config();
  S3Client s3({cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true});
  auto ctx = Context::Background();
  // One page of a listing holds 1000 keys.
  for (int i = 0; i < 1003; ++i) ASSERT_TRUE(s3.put(ctx, fmt::format("p/{:05d}", i), "")) << i;
  auto listed = s3.list(ctx, "p/");
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1003u);
  // With 1003 keys the listing needs two pages, 1000 keys and 3. The set shows that no key came
  // twice, which the size alone would not if others were missing.
  std::set<std::string> keys;
  for (const auto& o : *listed) keys.insert(o.key);
  EXPECT_EQ(keys.size(), 1003u);
  // Padding to five digits makes byte order equal to number order, so the last key is the one of i
  // = 1002; unpadded, "p/999" would sort last.
  EXPECT_EQ(listed->back().key, "p/01002");
}

TEST(S3Client, FailuresNameTheKeyButNeverTheSecret) {
  testing::S3rver peer;
  auto cfg = peer.config();
  auto ctx = Context::Background();
  // The peer creates only cfg.Bucket, so this request reaches a running server and is refused
  // there. The message must carry the key from the client and the error code from the server's
  // answer.
  S3Client missingBucket({"no-such-bucket", cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true});
  auto put = missingBucket.put(ctx, "k/1", "x");
  ASSERT_FALSE(put);
  EXPECT_NE(put.error().message.find("k/1"), std::string::npos) << put.error().message;
  EXPECT_NE(put.error().message.find("NoSuchBucket"), std::string::npos) << put.error().message;
  EXPECT_EQ(put.error().message.find(cfg.SecretAccessKey), std::string::npos);

  // No server listens on this port, so the failure comes from the connection and there is no
  // answer to quote; this error path has to keep the secret out as well.
  int closed = movantra::testing::freePort();
  S3Client unreachable({cfg.Bucket, "http://127.0.0.1:" + std::to_string(closed), cfg.Region, cfg.AccessKeyID,
                        cfg.SecretAccessKey, true});
  auto list = unreachable.list(ctx, "x/");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message.find(cfg.SecretAccessKey), std::string::npos);

  // The context ends before the call while the peer is still up, so the error can only stem from
  // the cancellation.
  auto cancelled = Context::WithCancel();
  cancelled.cancel();
  auto r = S3Client({cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true})
               .get(cancelled, "k/1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cancelled"), std::string::npos);
}

}  // namespace
}  // namespace movantra::backup
