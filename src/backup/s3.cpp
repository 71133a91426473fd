/*
 * Sends signed requests to an S3 endpoint through libcurl and turns the answers into Result
 * values. put, get, remove and list go through call, which hashes the body, has SignV4 sign the
 * request and runs one blocking transfer. call reports cancellation and transport failures as
 * errors and hands back any HTTP status, so its callers judge the status themselves. The path,
 * query, date and payload hash that are signed must agree with those sent, or the server rejects
 * the signature. Every call makes its own curl handle, and the settings stay as the constructor
 * left them.
 */
#include "backup/s3.hpp"

#include "core/curl_lazy.hpp"
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>

#include <pugixml.hpp>

namespace movantra::backup {

namespace {

// High nibble first, in lower case as signature version 4 requires: the byte 0xAF becomes "af".
std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Returns the raw digest bytes, not hex, because SignV4 uses each result as the key of the next
// round.
std::string hmacSHA256(std::string_view key, std::string_view msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
       out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// curl_global_init has to run before the first handle is made; call_once makes clients constructed
// at the same time wait for it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver a body in several pieces, hence the append. Returning less than was offered
// would abort the transfer.
size_t onBody(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// Only a view of the caller's bytes, which have to outlive the transfer; call blocks until it
// ends.
struct UploadCursor {
  std::string_view body;
  size_t at = 0;
};
// Hands out at most what is left: with room for 4 bytes, a body of 10 goes out as 4, 4 and 2. A
// return of 0 means the end of the body.
size_t onUpload(char* p, size_t size, size_t n, void* user) {
  auto* c = static_cast<UploadCursor*>(user);
  size_t take = std::min(size * n, c->body.size() - c->at);
  std::copy_n(c->body.data() + c->at, take, p);
  c->at += take;
  return take;
}

// A nonzero return makes libcurl abort the transfer, so a cancelled context also ends a request
// already under way.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->cancelled() ? 1 : 0;
}

// The code and message of an S3 error document, when the body is one.
std::string s3ErrorText(const std::string& body) {
  // Empty for a body that is not XML or has another root; the caller's message then carries just
  // the HTTP status.
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return {};
  auto err = doc.child("Error");
  if (!err) return {};
  std::string code = err.child_value("Code"), msg = err.child_value("Message");
  if (msg.empty()) return code;
  return code + ": " + msg;
}

}  // namespace

// Upper-case hex, as signing requires. "a b/c" becomes "a%20b%2Fc", or "a%20b/c" with keepSlash.
// The loop variable is unsigned so that bytes from 0x80 up give valid digit indexes.
std::string URIEncode(std::string_view s, bool keepSlash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string SHA256Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return hexOf(out, n);
}

// Formats in UTC, so the epoch gives "19700101T000000Z". SignV4 takes the first eight characters
// as the day.
std::string AMZDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string SignV4(const SignRequest& r, std::string_view amzDate, std::string_view region,
                   std::string_view accessKeyID, std::string_view secretAccessKey) {
  std::vector<std::pair<std::string, std::string>> q;
  // Encoding comes before sorting because the canonical order is that of the encoded names; pairs
  // with equal names are ordered by value.
  for (const auto& [k, v] : r.query) q.emplace_back(URIEncode(k, false), URIEncode(v, false));
  std::sort(q.begin(), q.end());
  std::string query;
  for (const auto& [k, v] : q) {
    if (!query.empty()) query += '&';
    query += k + "=" + v;
  }
  std::string canonHeaders, signedHeaders;
  for (const auto& [k, v] : r.headers) {  // std::map: sorted by name
    std::string value(v);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // Each header line ends in a newline of its own; the one added in the join below then yields
    // the blank line that the canonical form needs.
    canonHeaders += k + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += k;
  }
  std::string canonical =
      r.method + "\n" + r.path + "\n" + query + "\n" + canonHeaders + "\n" + signedHeaders + "\n" + r.payloadSHA256;
  std::string_view day = amzDate.substr(0, 8);
  std::string scope = fmt::format("{}/{}/s3/aws4_request", day, region);
  std::string toSign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amzDate, scope, SHA256Hex(canonical));
  // The signing key is derived in the order of the scope: day, region, service, terminator. It
  // must use the same values as scope, and is valid for that day and region only.
  std::string k = hmacSHA256(std::string("AWS4") + std::string(secretAccessKey), day);
  k = hmacSHA256(k, region);
  k = hmacSHA256(k, "s3");
  k = hmacSHA256(k, "aws4_request");
  std::string sig = hmacSHA256(k, toSign);
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", accessKeyID, scope,
                     signedHeaders, hexOf(reinterpret_cast<const unsigned char*>(sig.data()), sig.size()));
}

S3Client::S3Client(S3Config cfg) : cfg_(std::move(cfg)) {
  initCurlOnce();
  if (cfg_.region.empty()) cfg_.region = "us-east-1";
  std::string ep = cfg_.endpoint;
  if (ep.empty()) ep = "https://s3." + cfg_.region + ".amazonaws.com";
  auto sep = ep.find("://");
  if (sep == std::string::npos) {
    scheme_ = "https";
    host_ = ep;
  } else {
    scheme_ = ep.substr(0, sep);
    host_ = ep.substr(sep + 3);
  }
  while (!host_.empty() && host_.back() == '/') host_.pop_back();
}

Result<S3Client::Response> S3Client::call(const Context& ctx, const std::string& method, const std::string& key,
                                          const std::vector<std::pair<std::string, std::string>>& query,
                                          std::string_view body) {
  if (ctx.cancelled()) return fail("s3 {} {}: cancelled", method, key);
  std::string host = cfg_.forcePathStyle ? host_ : cfg_.bucket + "." + host_;
  std::string path = cfg_.forcePathStyle ? "/" + URIEncode(cfg_.bucket, false) : "";
  // For bucket "b" and key "a b" the path is "/b/a%20b" in path style and "/a%20b" otherwise. A
  // listing has no key, which without path style leaves the path empty, hence the "/" below.
  if (!key.empty()) path += "/" + URIEncode(key, true);
  if (path.empty()) path = "/";
  SignRequest sr;
  sr.method = method;
  sr.path = path;
  sr.query = query;
  sr.payloadSHA256 = SHA256Hex(body);
  std::string date = AMZDate(std::chrono::system_clock::now());
  sr.headers = {{"host", host}, {"x-amz-content-sha256", sr.payloadSHA256}, {"x-amz-date", date}};
  std::string auth = SignV4(sr, date, cfg_.region, cfg_.accessKeyID, cfg_.secretAccessKey);

  std::string url = scheme_ + "://" + host + path;
  std::string qs;
  // Parameters keep the caller's order here; the server sorts them itself when it checks the
  // signature.
  for (const auto& [k, v] : query) qs += (qs.empty() ? "?" : "&") + URIEncode(k, false) + "=" + URIEncode(v, false);
  url += qs;

  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return fail("s3 {} {}: curl init failed", method, key);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: " + auth).c_str());
  headers = curl_slist_append(headers, ("x-amz-content-sha256: " + sr.payloadSHA256).c_str());
  headers = curl_slist_append(headers, ("x-amz-date: " + date).c_str());
  // A header name without a value removes the header, so libcurl does not hold back a larger
  // upload to wait for a 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
  Response resp;
  UploadCursor up{body, 0};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  // Gives up after 30 seconds below 1 byte per second. There is no limit on the total time, so a
  // large body may take as long as it keeps moving.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, 30L);
  // Without this libcurl never calls onProgress, and cancellation would go unnoticed during a
  // transfer.
  curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  if (method == "PUT") {
    curl_easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(c.get(), CURLOPT_READDATA, &up);
    curl_easy_setopt(c.get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK) {
    // An abort by onProgress arrives as an ordinary curl error; asking the context again gives it
    // the cancelled message.
    if (ctx.cancelled()) return fail("s3 {} {}: cancelled", method, key);
    return fail("s3 {} {}: {}", method, key, curl_easy_strerror(rc));
  }
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

Result<void> S3Client::put(const Context& ctx, const std::string& key, std::string_view body) {
  auto r = call(ctx, "PUT", key, {}, body);
  if (!r) return std::unexpected(r.error());
  if (r->status / 100 != 2) return fail("s3 PUT {}: HTTP {} {}", key, r->status, s3ErrorText(r->body));
  return ok();
}

Result<std::string> S3Client::get(const Context& ctx, const std::string& key) {
  auto r = call(ctx, "GET", key, {}, {});
  if (!r) return std::unexpected(r.error());
  // Tested before the general status check so that callers can tell a missing object from other
  // failures by its kind.
  if (r->status == 404) return failKind(std::string(kNotFound), "s3 GET {}: not found", key);
  if (r->status / 100 != 2) return fail("s3 GET {}: HTTP {} {}", key, r->status, s3ErrorText(r->body));
  return std::move(r->body);
}

// S3 itself answers 204 for a key that does not exist, so success does not prove there was
// something to delete.
Result<void> S3Client::remove(const Context& ctx, const std::string& key) {
  auto r = call(ctx, "DELETE", key, {}, {});
  if (!r) return std::unexpected(r.error());
  if (r->status == 404) return failKind(std::string(kNotFound), "s3 DELETE {}: not found", key);
  if (r->status / 100 != 2) return fail("s3 DELETE {}: HTTP {} {}", key, r->status, s3ErrorText(r->body));
  return ok();
}

// Follows the continuation tokens page by page. A failure on any page discards what was collected,
// so a caller never takes a partial listing for a full one.
Result<std::vector<ObjectInfo>> S3Client::list(const Context& ctx, const std::string& prefix) {
  std::vector<ObjectInfo> out;
  std::string token;
  while (true) {
    std::vector<std::pair<std::string, std::string>> q = {{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) q.emplace_back("continuation-token", token);
    auto r = call(ctx, "GET", "", q, {});
    if (!r) return std::unexpected(r.error());
    if (r->status / 100 != 2) return fail("s3 list {}: HTTP {} {}", prefix, r->status, s3ErrorText(r->body));
    pugi::xml_document doc;
    if (!doc.load_buffer(r->body.data(), r->body.size())) return fail("s3 list {}: unreadable listing", prefix);
    auto root = doc.child("ListBucketResult");
    if (!root) return fail("s3 list {}: unreadable listing", prefix);
    for (auto c : root.children("Contents")) {
      ObjectInfo o;
      o.key = c.child_value("Key");
      o.size = c.child("Size").text().as_llong();
      out.push_back(std::move(o));
    }
    if (std::string_view(root.child_value("IsTruncated")) != "true") break;
    token = root.child_value("NextContinuationToken");
    // An empty token would request the first page again and loop forever, adding the same keys
    // each time.
    if (token.empty()) return fail("s3 list {}: truncated listing without a continuation token", prefix);
  }
  std::sort(out.begin(), out.end(), [](const ObjectInfo& a, const ObjectInfo& b) { return a.key < b.key; });
  return out;
}

}  // namespace movantra::backup
