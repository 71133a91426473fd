#pragma once
// A fake open-data archive on loopback: files by archive path with their
// validators, listing pages generated for every folder below "/ivzod/", and
// status answers per folder or file.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "astramirror/remote.hpp"
#include "testclient.hpp"

namespace movantra::astramirror::testing {

struct FakeFile {
  std::string bytes;
  std::string lastModified = "Sun, 01 Mar 2026 04:05:06 GMT";
  std::string etag = "\"v1\"";
  bool noLength = false;  // answered chunked, with no Content-Length
};

class FakeArchive {
 public:
  FakeArchive()
      : server_([this](http::Request& req, http::ResponseWriter& w) { serve(req, w); }) {}

  void put(const std::string& path, FakeFile f) {
    std::lock_guard l(mu_);
    files_[path] = std::move(f);
  }
  void remove(const std::string& path) {
    std::lock_guard l(mu_);
    files_.erase(path);
  }
  // Every request below the archive path answers this status.
  void status(const std::string& path, int code) {
    std::lock_guard l(mu_);
    statuses_[path] = code;
  }
  int requests() const {
    std::lock_guard l(mu_);
    return requests_;
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}/ivzod", server_.port()); }
  std::string euBase() const { return fmt::format("http://127.0.0.1:{}/eu/raw/", server_.port()); }

  // A remote on this archive without request spacing.
  Remote remote(std::function<std::vector<Source>(const Remote&)> table = {}) const {
    Remote r;
    r.base = base();
    r.euBase = euBase();
    r.contact = "ops@example.org";
    r.throttleDelay = Duration::zero();
    r.table = std::move(table);
    return r;
  }

 private:
  void serve(http::Request& req, http::ResponseWriter& w) {
    std::lock_guard l(mu_);
    ++requests_;
    std::string path = req.path;
    std::string archive;
    if (path.starts_with("/ivzod/")) archive = path.substr(7);
    else if (path.starts_with("/eu/raw/")) archive = "9000-EU-OBFCM/" + path.substr(8);
    else return http::plainText(w, 404, "not found");
    if (!archive.empty() && archive.back() == '/') archive.pop_back();
    for (const auto& [p, code] : statuses_)
      if (archive == p || archive.starts_with(p + "/")) return http::plainText(w, code, "refused");
    if (path.back() == '/') return listing(archive, w);
    auto it = files_.find(archive);
    if (it == files_.end()) return http::plainText(w, 404, "not found");
    const FakeFile& f = it->second;
    w.header().set("Last-Modified", f.lastModified);
    if (!f.etag.empty()) w.header().set("ETag", f.etag);
    w.header().set("Content-Type", "application/octet-stream");
    if (f.noLength) {
      w.writeHeader(200);
      w.flush();
      if (req.method != "HEAD") w.write(f.bytes);
      return;
    }
    w.header().set("Content-Length", std::to_string(f.bytes.size()));
    w.writeHeader(200);
    if (req.method != "HEAD") w.write(f.bytes);
  }

  void listing(const std::string& dir, http::ResponseWriter& w) {
    std::set<std::string> files, dirs;
    std::string prefix = dir + "/";
    for (const auto& [p, f] : files_) {
      if (!p.starts_with(prefix)) continue;
      std::string rest = p.substr(prefix.size());
      auto slash = rest.find('/');
      if (slash == std::string::npos) files.insert(rest);
      else dirs.insert(rest.substr(0, slash));
    }
    if (files.empty() && dirs.empty()) return http::plainText(w, 404, "not found");
    std::string html = "<html><body><a href=\"?C=N;O=D\">Name</a> <a href=\"../\">Parent</a>\n";
    for (const auto& d : dirs) html += "<a href=\"" + d + "/\">" + d + "/</a>\n";
    for (const auto& f : files) {
      std::string enc;
      for (char c : f) enc += c == ' ' ? std::string("%20") : std::string(1, c);
      html += "<a href=\"" + enc + "\">" + f + "</a>\n";
    }
    html += "</body></html>";
    w.header().set("Content-Type", "text/html");
    w.writeHeader(200);
    w.write(html);
  }

  mutable std::mutex mu_;
  std::map<std::string, FakeFile> files_;
  std::map<std::string, int> statuses_;
  int requests_ = 0;
  movantra::testing::TestServer server_;
};

}  // namespace movantra::astramirror::testing
