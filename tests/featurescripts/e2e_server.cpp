// A small server for the browser tests of the feature scripts. It serves the
// embedded scripts, the test pages of a folder (argv[1]) and routes that
// answer as the program's upload, intake and trip routes do, recording what
// they receive. GET /test/state reports the record as JSON. It binds
// 127.0.0.1 on a free port, prints "listening <port>" and serves until it
// is killed.
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "embed/embed.hpp"
#include "http/server.hpp"
#include "web/signals.hpp"

using namespace movantra;
using nlohmann::json;

namespace {

std::mutex mu;
std::condition_variable cv;
json state;                 // what the routes received
std::set<int> released;     // rail slots allowed to finish
bool releaseAll = false;
int generation = 0;         // counts resets: requests of an earlier test leave no trace
int inFlight = 0;
std::map<int, std::pair<std::string, std::string>> stored;  // intake slot -> (type, bytes)

void reset() {
  state = {{"rail", json::array()},    {"maxInFlight", 0},  {"order", json::array()},
           {"declare", json::array()}, {"add", json::array()}, {"intake", json::array()},
           {"points", json::array()},  {"apply", json::array()}};
  released.clear();
  releaseAll = false;
  ++generation;
  inFlight = 0;
  stored.clear();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Part {
  std::string name, filename, type, data;
};

// The parts of a multipart/form-data body; enough for the scripts' uploads.
std::vector<Part> parseMultipart(const http::Request& req) {
  std::vector<Part> parts;
  std::string ct = req.headers.get("Content-Type");
  auto b = ct.find("boundary=");
  if (b == std::string::npos) return parts;
  std::string delim = "--" + ct.substr(b + 9);
  const std::string& body = req.body;
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    auto headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    std::string head = body.substr(pos, headEnd - pos);
    auto next = body.find("\r\n" + delim, headEnd + 4);
    if (next == std::string::npos) break;
    Part p;
    auto attr = [&](const std::string& key) {
      auto k = head.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      k += key.size() + 2;
      return head.substr(k, head.find('"', k) - k);
    };
    p.name = attr("name");
    p.filename = attr("filename");
    if (auto t = head.find("Content-Type: "); t != std::string::npos) {
      auto e = head.find("\r\n", t);
      p.type = head.substr(t + 14, e == std::string::npos ? std::string::npos : e - t - 14);
    }
    p.data = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(p));
    pos = next + 2;
  }
  return parts;
}

json partsJson(const std::vector<Part>& parts) {
  json out = json::array();
  for (const auto& p : parts) out.push_back({{"name", p.name}, {"filename", p.filename}, {"size", p.data.size()}});
  return out;
}

std::string q(const http::Request& req, std::string_view name) { return web::queryParam(req.rawQuery, name); }

void sendJson(http::ResponseWriter& w, int status, const json& j) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(j.dump());
}

json bodyJson(const http::Request& req) { return json::parse(req.body, nullptr, false); }

// The rail's upload route: holds each request until the test releases its
// slot, so that the number of uploads in flight can be seen.
void railUpload(http::Request& req, http::ResponseWriter& w) {
  int slot = std::stoi(q(req, "slot").empty() ? "-1" : q(req, "slot"));
  json rec = {{"slot", slot},           {"tab", q(req, "tab")},        {"batch", q(req, "batch")},
              {"name", q(req, "name")}, {"rawQuery", req.rawQuery},    {"parts", partsJson(parseMultipart(req))},
              {"state", "receiving"}};
  std::size_t index;
  {
    std::unique_lock lock(mu);
    int gen = generation;
    index = state["rail"].size();
    state["rail"].push_back(rec);
    ++inFlight;
    state["maxInFlight"] = std::max(state["maxInFlight"].get<int>(), inFlight);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return releaseAll || released.contains(slot); });
    if (gen == generation) {
      --inFlight;
      state["rail"][index]["state"] = "stored";
    }
  }
  // A file named "noid..." is answered without a document id, as a route may.
  if (q(req, "name").starts_with("noid")) {
    w.writeHeader(204);
    return;
  }
  sendJson(w, 200, {{"docId", "doc-" + std::to_string(slot)}});
}

}  // namespace

int featurescriptsServer(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (argc < 2) {
    std::fprintf(stderr, "usage: featurescripts_e2e_server <pages dir>\n");
    return 2;
  }
  const std::string pages = argv[1];
  reset();
  http::Server server([&](http::Request& req, http::ResponseWriter& w) {
    const std::string& p = req.path;
    if (p.starts_with("/static/")) {
      auto f = embed::Find(p.substr(1));
      if (!f) return w.writeHeader(404);
      w.header().set("Content-Type", "text/javascript; charset=utf-8");
      w.write(*f);
      return;
    }
    if (p.starts_with("/page/")) {
      std::string name = p.substr(6);
      if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return w.writeHeader(404);
      std::string html = readFile(pages + "/" + name + ".html");
      if (html.empty()) return w.writeHeader(404);
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.write(html);
      return;
    }
    if (p == "/test/state") {
      std::lock_guard lock(mu);
      json s = state;
      s["inFlight"] = inFlight;
      return sendJson(w, 200, s);
    }
    if (p == "/test/reset") {
      std::lock_guard lock(mu);
      releaseAll = true;  // lets anything still held go first
      cv.notify_all();
      reset();
      return w.writeHeader(204);
    }
    if (p == "/test/release") {
      std::lock_guard lock(mu);
      std::string slot = q(req, "slot");
      if (slot == "all") releaseAll = true;
      else released.insert(std::stoi(slot));
      cv.notify_all();
      return w.writeHeader(204);
    }
    if (p == "/rail/upload" && req.method == "POST") return railUpload(req, w);
    if (p == "/rail/order" && req.method == "POST") {
      std::lock_guard lock(mu);
      state["order"].push_back({{"contentType", req.headers.get("Content-Type")}, {"body", bodyJson(req)}});
      return w.writeHeader(204);
    }
    // A car whose owner switched reading documents off: the open is refused.
    if (p == "/api/cars/car off/intake" && req.method == "POST") return http::plainText(w, 403, "Reading is off.");
    if (p == "/api/cars/car 1/intake" && req.method == "POST") {
      std::lock_guard lock(mu);
      state["declare"].push_back({{"contentType", req.headers.get("Content-Type")}, {"body", bodyJson(req)}});
      return w.writeHeader(204);
    }
    if (p == "/api/cars/car 1/intake/add" && req.method == "POST") {
      std::lock_guard lock(mu);
      state["add"].push_back(bodyJson(req));
      return sendJson(w, 200, {{"startSlot", 7}, {"accepted", 3}});
    }
    if (p == "/api/cars/car 1/uploads" && req.method == "POST") {
      auto parts = parseMultipart(req);
      std::lock_guard lock(mu);
      int slot = std::stoi(q(req, "slot"));
      state["intake"].push_back(
          {{"slot", slot}, {"tab", q(req, "tab")}, {"batch", q(req, "batch")}, {"parts", partsJson(parts)}});
      for (const auto& part : parts)
        if (part.name == "file") stored[slot] = {part.type, part.data};
      return w.writeHeader(204);
    }
    if (p == "/api/cars/car 1/uploads/preview") {
      std::lock_guard lock(mu);
      auto it = stored.find(std::stoi(q(req, "slot").empty() ? "-1" : q(req, "slot")));
      if (it == stored.end()) return w.writeHeader(404);
      w.header().set("Content-Type", it->second.first);
      w.write(it->second.second);
      return;
    }
    if (p == "/api/trips/t1/points" && req.method == "POST") {
      std::lock_guard lock(mu);
      json b = bodyJson(req);
      state["points"].push_back(b);
      return w.writeHeader(204);
    }
    if (p == "/test/card.png") {
      w.header().set("Content-Type", "image/png");
      w.header().set("Cache-Control", "max-age=3600");
      w.write(std::string_view("\x89PNG\r\n\x1a\ncard", 12));
      return;
    }
    if (p == "/test/apply" && req.method == "POST") {
      std::lock_guard lock(mu);
      state["apply"].push_back(bodyJson(req));
      return w.writeHeader(204);
    }
    w.writeHeader(404);
  });
  auto port = server.listen("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().what().c_str());
    return 1;
  }
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  auto r = server.serve();
  return r ? 0 : 1;
}
