#pragma once
// The answer of a file on disk, read in pieces as it is sent so that a file
// of any size streams: its length and modification time, one byte range
// ("Range: bytes=a-b", "a-", "-n"; 206, or 416 when it lies past the end;
// "If-Range" with a date), and the conditional requests "If-Modified-Since"
// (304) and "If-Unmodified-Since" (412). Several ranges at once get the
// whole file. Content-Type and Content-Disposition are the caller's.
//
//   w.header().set("Content-Type", "application/octet-stream");
//   if (auto r = http::serveFile(req, w, path); !r) ...  // nothing written yet
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::http {

// Fails (having written nothing) when the file cannot be opened or read;
// an answer cut short by the client is no failure.
Result<void> serveFile(Request& req, ResponseWriter& w, const std::string& path);

// The HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") of a time
// in seconds since the epoch, and back; nothing for text in another form.
std::string httpDate(std::int64_t unixSeconds);
std::optional<std::int64_t> parseHTTPDate(std::string_view text);

}  // namespace movantra::http
