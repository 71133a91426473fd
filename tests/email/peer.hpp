#pragma once
// Mail servers for the e-mail tests: the Debian aiosmtpd server started on a
// free loopback port (smtp_peer.py), a test-made certificate for it, and a
// scripted in-process server for the steps a real server will not fail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace movantra::email::testing {

// A self-signed certificate for 127.0.0.1 and localhost; the certificate
// file is also the trust file of the client.
struct TestCert {
  std::string certFile, keyFile;

  explicit TestCert(const movantra::testing::TempDir& dir)
      : certFile(dir.file("cert.pem")), keyFile(dir.file("key.pem")) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    FILE* f = std::fopen(certFile.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
  }
};

// One message as the peer received it.
struct Received {
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  bool tls = false;
  bool authenticated = false;
  std::string content;
  std::vector<std::string> mailOptions;      // MAIL FROM parameters
  std::map<std::string, std::string> decoded;  // headers as Python's strict parser reads them
};

// aiosmtpd on 127.0.0.1, writing each message it accepts to a file.
class Peer {
 public:
  struct Options {
    std::string tls = "none";  // none, starttls, implicit
    std::string certFile, keyFile;
    std::optional<std::string> user;
    std::string password;
    bool smtputf8 = false;  // offer SMTPUTF8
  };

  explicit Peer(Options o) : port_(movantra::testing::freePort()) {
    std::vector<std::string> args{"/usr/bin/python3", std::string(MOVANTRA_SOURCE_DIR) + "/tests/email/smtp_peer.py",
                                  std::to_string(port_), out_.path(), "--tls", o.tls};
    if (!o.certFile.empty()) args.insert(args.end(), {"--cert", o.certFile, "--key", o.keyFile});
    if (o.user) args.insert(args.end(), {"--user", *o.user, "--password", o.password});
    if (o.smtputf8) args.emplace_back("--smtputf8");
    child_ = std::make_unique<movantra::testing::Child>(args);
    ready_ = child_->waitForOutput("ready", std::chrono::seconds(20));
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string stderrText() const { return child_->err(); }

  // The n-th message (from 1), waiting for it at most limit.
  std::optional<Received> message(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto path = out_.file(std::to_string(n) + ".json");
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream f(path);
    auto j = nlohmann::json::parse(f);
    return Received{j["mail_from"],
                    j["rcpt_tos"].get<std::vector<std::string>>(),
                    j["tls"],
                    j["authenticated"],
                    j["content"],
                    j["mail_options"].get<std::vector<std::string>>(),
                    j["decoded"].get<std::map<std::string, std::string>>()};
  }

  // How many messages arrived so far.
  int count() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(out_.path()))
      if (e.path().extension() == ".json") ++n;
    return n;
  }

 private:
  int port_;
  movantra::testing::TempDir out_;
  std::unique_ptr<movantra::testing::Child> child_;
  bool ready_ = false;
};

// A scripted SMTP server for one connection in the clear: answers each
// command line with reply(line) (CR LF added; lines joined by CR LF for
// multi-line replies) and keeps every line it received.
class ScriptedServer {
 public:
  using Script = std::function<std::string(const std::string& line)>;

  ScriptedServer(std::string greeting, Script reply) : greeting_(std::move(greeting)), reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool received(const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  void serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [c](const std::string& s) { (void)::send(c, (s + "\r\n").data(), s.size() + 2, MSG_NOSIGNAL); };
    say(greeting_);
    std::string buf;
    bool inData = false;
    char chunk[4096];
    while (true) {
      auto nl = buf.find("\r\n");
      if (nl == std::string::npos) {
        ssize_t n = recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, size_t(n));
        continue;
      }
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 2);
      {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      if (inData) {
        if (line == ".") {
          inData = false;
          say("250 queued");
        }
        continue;
      }
      std::string answer = reply_(line);
      if (answer.rfind("354", 0) == 0) inData = true;
      say(answer);
      if (line == "QUIT") break;
    }
    close(c);
  }

  std::string greeting_;
  Script reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace movantra::email::testing
