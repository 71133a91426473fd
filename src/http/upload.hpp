#pragma once
// Helpers of the upload and download routes: reading a request body whole
// with a cap, the deadlines of a slow upload, progress counting on the body,
// and the Content-Disposition of a stored file.
//
//   http::armUploadDeadlines(w);
//   http::uploadCounter(req, w, [&](int pct) { publishProgress(pct); });
//   auto body = http::readBody(req, 25 << 20);   // kind kBodyTooLarge past the cap
//   w.header().set("Content-Disposition", http::contentDispositionFor("inline", "Der Rote", "image/jpeg"));
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "http/download.hpp"
#include "http/http.hpp"

namespace movantra::http {

inline constexpr Duration kUploadReadDeadline = std::chrono::seconds(300);
inline constexpr Duration kUploadChunkDeadline = std::chrono::seconds(30);
inline constexpr Duration kUploadReportInterval = std::chrono::milliseconds(100);

// The Content-Length the request declares; -1 when it declares none or an
// unreadable one.
std::int64_t declaredLength(const Request& req);

// The whole body: req.body as it is, or req.bodyStream read to its end.
// More than limit bytes fail with the kind kBodyTooLarge, before any byte is
// read when the declared length already exceeds it. Stream failures come
// back as they are.
Result<std::string> readBody(Request& req, std::size_t limit);

// For the rest of this request: no write deadline, and the body must have
// arrived 300 s from now. When the writer cannot reach the connection (a
// compressing writer in between) it logs a warning and goes on.
void armUploadDeadlines(ResponseWriter& w);

// Wraps the request's body (its stream, or its buffered bytes) in a counter:
// every read that returns bytes adds them to the count and moves the read
// deadline to chunkDeadline (30 s) from now. It reports the percentage min(count × 100 /
// declared length, 100) when it differs from the last report and 100 ms have
// passed since it, and always once when the body ends or a read fails.
// Without a declared length (0 or less) nothing is reported. w and report
// must outlive the body reads.
void uploadCounter(Request& req, ResponseWriter& w, std::function<void(int pct)> report,
                   Duration chunkDeadline = kUploadChunkDeadline);

}  // namespace movantra::http
