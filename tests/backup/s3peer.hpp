#pragma once
// The S3 peer of the backup tests: npm s3rver on a free loopback port, with
// one bucket made at start. It knows the access key "S3RVER" only and checks
// no version-4 signatures (the signer has a test of its own against botocore).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "backup/replica.hpp"
#include "support.hpp"

namespace movantra::backup::testing {

inline bool portAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class S3rver {
 public:
  // serviceEndpoint: the domain of bucket subdomains ("<bucket>.s3.<domain>").
  explicit S3rver(std::string bucket = "backups", std::string serviceEndpoint = {})
      : bucket_(std::move(bucket)), service_(std::move(serviceEndpoint)), port_(movantra::testing::freePort()) {
    start();
  }
  void start() {
    std::vector<std::string> args = {
        // Its continuation tokens are DES-encrypted, which OpenSSL 3 keeps in the legacy provider.
        "/usr/bin/node", "--openssl-legacy-provider",
        std::string(MOVANTRA_SOURCE_DIR) + "/node_modules/s3rver/bin/s3rver.js", "-d", dir_.path(), "-a", "127.0.0.1",
        "-p", std::to_string(port_), "--configure-bucket", bucket_};
    if (!service_.empty()) {
      args.push_back("--service-endpoint");
      args.push_back(service_);
    }
    child_ = std::make_unique<movantra::testing::Child>(args);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!portAnswers(port_)) {
      if (std::chrono::steady_clock::now() > end || child_->wait(std::chrono::milliseconds(0)))
        throw std::runtime_error("s3rver did not start: " + child_->err());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void stop() {
    child_.reset();
    while (portAnswers(port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& bucket() const { return bucket_; }
  int port() const { return port_; }
  const std::string& dataDir() const { return dir_.path(); }

  Config config() const {
    Config c;
    c.Bucket = bucket_;
    c.Endpoint = endpoint();
    c.Region = "eu-central-2";
    c.AccessKeyID = "S3RVER";
    c.SecretAccessKey = "S3RVER-secret-do-not-log";
    c.ForcePathStyle = true;
    return c;
  }

 private:
  std::string bucket_, service_;
  int port_;
  movantra::testing::TempDir dir_;
  std::unique_ptr<movantra::testing::Child> child_;
};

}  // namespace movantra::backup::testing
