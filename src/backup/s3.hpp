#pragma once
// A small S3 client on libcurl: PUT, GET, DELETE and ListObjectsV2, signed
// with signature version 4. Path-style ("host/bucket/key") or virtual-host
// ("bucket.host/key") addressing. The secret key signs requests and never
// appears in a URL, a log record or an error text.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace movantra::backup {

// Error kind of a GET or DELETE of a key that is not there.
inline constexpr std::string_view kNotFound = "not_found";

struct S3Config {
  std::string bucket;
  std::string endpoint;  // "http://127.0.0.1:9000"; empty: AWS for the region
  std::string region;    // empty: "us-east-1"
  std::string accessKeyID;
  std::string secretAccessKey;
  bool forcePathStyle = false;
};

// One request to sign. path is the encoded URI path ("/bucket/a%20b"),
// query the decoded parameters; headers holds lower-case names and must
// include "host", "x-amz-date" and "x-amz-content-sha256".
struct SignRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::map<std::string, std::string> headers;
  std::string payloadSHA256;  // hex
};

// The value of the Authorization header; amzDate is "YYYYMMDDTHHMMSSZ".
std::string SignV4(const SignRequest& r, std::string_view amzDate, std::string_view region,
                   std::string_view accessKeyID, std::string_view secretAccessKey);
// URI encoding of one path segment or query part (unreserved kept).
std::string URIEncode(std::string_view s, bool keepSlash);
std::string SHA256Hex(std::string_view data);
std::string AMZDate(std::chrono::system_clock::time_point t);

struct ObjectInfo {
  std::string key;
  int64_t size = 0;
};

class S3Client {
 public:
  explicit S3Client(S3Config cfg);

  Result<void> put(const Context& ctx, const std::string& key, std::string_view body);
  // kNotFound when the key is not there.
  Result<std::string> get(const Context& ctx, const std::string& key);
  Result<void> remove(const Context& ctx, const std::string& key);
  // Every key under prefix, in key order.
  Result<std::vector<ObjectInfo>> list(const Context& ctx, const std::string& prefix);

  const S3Config& config() const { return cfg_; }

 private:
  struct Response {
    long status = 0;
    std::string body;
  };
  Result<Response> call(const Context& ctx, const std::string& method, const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& query, std::string_view body);
  S3Config cfg_;
  std::string scheme_, host_;  // of the endpoint
};

}  // namespace movantra::backup
