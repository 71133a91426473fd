#pragma once
// The line reader of the tab-separated files: lines split at "\n", a
// trailing "\r" dropped, the buffer growing up to a maximum line length.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::tgbuild {

// Lines of a file, split at "\n" with a trailing "\r" dropped; the last line
// counts without its line feed.
class LineReader {
 public:
  LineReader(std::FILE* f, const std::string& path, size_t buffer, size_t maxLine)
      : f_(f), path_(path), chunk_(buffer), max_(maxLine) {}

  // The next line (valid until the next call), std::nullopt at the end.
  Result<std::optional<std::string_view>> next() {
    while (true) {
      size_t nl = buf_.find('\n', scan_);
      if (nl != std::string::npos) {
        if (nl - start_ > max_) return fail("read {}: line longer than 16 MiB", path_);
        std::string_view line(buf_.data() + start_, nl - start_);
        start_ = scan_ = nl + 1;
        newline_ = true;
        return std::optional(dropCR(line));
      }
      scan_ = buf_.size();
      if (buf_.size() - start_ > max_) return fail("read {}: line longer than 16 MiB", path_);
      if (eof_) {
        if (start_ == buf_.size()) return std::optional<std::string_view>();
        std::string_view line(buf_.data() + start_, buf_.size() - start_);
        start_ = scan_ = buf_.size();
        newline_ = false;
        return std::optional(dropCR(line));
      }
      // Move the unfinished line to the front, then read more.
      if (start_ > 0) {
        buf_.erase(0, start_);
        scan_ -= start_;
        start_ = 0;
      }
      size_t have = buf_.size();
      buf_.resize(have + chunk_);
      size_t got = std::fread(buf_.data() + have, 1, chunk_, f_);
      buf_.resize(have + got);
      if (got < chunk_) {
        if (std::ferror(f_)) return fail("read {}: {}", path_, std::strerror(errno));
        eof_ = true;
      }
      // A long line grows the read size, up to a megabyte at a time.
      if (chunk_ < (1u << 20)) chunk_ *= 2;
    }
  }
  // The last line ended with a line feed (false for a last line without).
  bool hadNewline() const { return newline_; }

 private:
  static std::string_view dropCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::FILE* f_;
  const std::string& path_;
  size_t chunk_, max_;
  std::string buf_;
  size_t start_ = 0, scan_ = 0;
  bool eof_ = false;
  bool newline_ = false;
};

}  // namespace movantra::tgbuild
