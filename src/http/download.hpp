#pragma once
// Content types and download names of stored files: the type an upload is
// stored with, the type a stored file is sent with, the offered file name
// (a clean base from the title, the extension of the type, an ASCII
// fallback and the exact name as an RFC 8187 parameter), and the answer of
// a file route with its safe headers.
//
//   std::string type = http::resolveUploadContentType(part.contentType, part.filename, bytes);
//   http::serveStoredFile(w, bytes, storedType, "Police Ä/25");
//
// The MIME table and the content sniffing (a subset of the WHATWG MIME
// Sniffing rules) are this program's own.
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace movantra::http {

// "type/subtype" lower-cased without parameters; empty when the text does
// not parse as a media type (a malformed parameter list included).
std::string mediaTypeOf(std::string_view contentType);
// The type of a file extension (".pdf", any case); empty when unknown.
std::string typeByExtension(std::string_view ext);
// The registered extensions of a media type, the usual one first.
std::vector<std::string> extensionsByType(std::string_view mediaType);
// The sniffed type of the first bytes; "application/octet-stream" when
// nothing is recognised. Text types carry their charset.
std::string sniffContentType(std::string_view data);

std::string resolveUploadContentType(std::string_view declared, std::string_view filename, std::string_view data);
std::string effectiveContentType(std::string_view stored, std::string_view data);
std::string extensionForContentType(std::string_view contentType);
std::string sanitizeDownloadBase(std::string_view title);
std::string downloadFilename(std::string_view title, std::string_view contentType);
std::string asciiFold(std::string_view name);
std::string rfc8187Escape(std::string_view name);
// disposition + "; filename=\"<ASCII name>\"" and, when the ASCII form
// differs, "; filename*=UTF-8''<escaped name>".
std::string contentDispositionFor(std::string_view disposition, std::string_view title, std::string_view contentType);

// Whether a browser may show the type in the page: PDF, JPEG, PNG, GIF,
// WebP and AVIF (never SVG, HTML or text).
bool inlineSafeType(std::string_view contentType);

// The 200 answer of a file route: the sent type (effectiveContentType) as
// an inline file when inlineSafeType holds, else an attachment of type
// application/octet-stream named after the real type; always with
// "X-Content-Type-Options: nosniff" and "Cache-Control: private,
// max-age=3600, must-revalidate".
void serveStoredFile(ResponseWriter& w, std::string_view data, std::string_view storedType, std::string_view title);

}  // namespace movantra::http
