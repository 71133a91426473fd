#pragma once
// A fake open-data archive on loopback: files by archive path with their
// validators, listing pages generated for every folder below "/ivzod/", and
// status answers per folder or file.
#include <chrono>
#include <condition_variable>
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
  bool stall = false;     // a GET sends half the body, then waits until the archive ends
};

class FakeArchive {
 public:
  FakeArchive()
      : server_([this](http::Request& req, http::ResponseWriter& w) { serve(req, w); }) {}
  ~FakeArchive() {
    {
      std::lock_guard l(mu_);
      ending_ = true;
    }
    cv_.notify_all();
  }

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
  // Waits until a stalled GET has sent its first half.
  bool waitForStall(std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return stalled_ > 0; });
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
    std::unique_lock l(mu_);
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
    if (f.stall && req.method != "HEAD") {
      w.write(f.bytes.substr(0, f.bytes.size() / 2));
      w.flush();
      ++stalled_;
      cv_.notify_all();
      cv_.wait(l, [&] { return ending_; });
      return;
    }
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
    // Names percent-encoded as a web server's listing writes them.
    auto enc = [](const std::string& name) {
      std::string out;
      for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::string_view("-._~").find(c) != std::string_view::npos) out += c;
        else out += fmt::format("%{:02X}", u);
      }
      return out;
    };
    for (const auto& d : dirs) html += "<a href=\"" + enc(d) + "/\">" + d + "/</a>\n";
    for (const auto& f : files) html += "<a href=\"" + enc(f) + "\">" + f + "</a>\n";
    html += "</body></html>";
    w.header().set("Content-Type", "text/html");
    w.writeHeader(200);
    w.write(html);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
  int stalled_ = 0;
  std::map<std::string, FakeFile> files_;
  std::map<std::string, int> statuses_;
  int requests_ = 0;
  movantra::testing::TestServer server_;
};

}  // namespace movantra::astramirror::testing
