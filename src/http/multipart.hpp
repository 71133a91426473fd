#pragma once
// A strict reader of multipart/form-data bodies, as browsers send them for
// forms and FormData: the parts between "--boundary" lines, each with a
// Content-Disposition of form-data naming the field. Anything that does not
// follow that shape (a missing boundary, a part without a name, a header line
// without a colon, a body that never closes) is refused as a whole.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::http {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // set for file fields
  std::string contentType;              // the part's Content-Type, empty when none
  std::string value;                    // the part's bytes
};

// The boundary of a "multipart/form-data; boundary=..." Content-Type, or
// nothing when the type is another one or the boundary is missing or invalid.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The parts of body in their order. Fails with "multipart: ..." when the
// body is malformed or holds more than maxParts parts.
Result<std::vector<FormPart>> parseMultipart(std::string_view contentType, std::string_view body,
                                             std::size_t maxParts = 256);

class Request;

// One part of a spooled form: its value is a view into the spooled body.
struct FormPartView {
  std::string name;
  std::optional<std::string> filename;
  std::string contentType;
  std::string_view value;
};

// A form whose body was spooled as readMultipartForm spools it, with the
// part values left where they lie (memory, or the mapped temporary file)
// instead of copied, so a file part of any size costs no memory of its own.
// The views live as long as the form.
class SpooledForm {
 public:
  ~SpooledForm();
  SpooledForm(const SpooledForm&) = delete;
  SpooledForm& operator=(const SpooledForm&) = delete;
  const std::vector<FormPartView>& parts() const { return parts_; }
  // The first file part of that field name, or null.
  const FormPartView* file(std::string_view name) const;

 private:
  friend Result<std::unique_ptr<SpooledForm>> readSpooledMultipartForm(Request&, std::size_t, std::size_t);
  struct Body;
  SpooledForm();
  std::unique_ptr<Body> body_;
  std::vector<FormPartView> parts_;
};

Result<std::unique_ptr<SpooledForm>> readSpooledMultipartForm(Request& req, std::size_t memoryLimit,
                                                              std::size_t maxParts = 256);

// Reads the whole request body (its stream, or the bytes the server already
// holds) and parses it as parseMultipart does. Up to memoryLimit bytes are
// kept in memory; a larger body goes on into an unlinked temporary file
// (under TMPDIR, else /tmp), which is gone once the call returns. Errors of
// the body stream (a deadline, the server's size limit, a broken connection)
// come back as they are, kinds included.
Result<std::vector<FormPart>> readMultipartForm(Request& req, std::size_t memoryLimit, std::size_t maxParts = 256);

}  // namespace movantra::http
