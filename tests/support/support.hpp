#pragma once
// Helpers shared by the tests: temporary folders and child processes.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace movantra::testing {

// A fresh folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Path of the built program (from MOVANTRA_TEST_BIN).
std::string programPath();

// A started child process with its output collected to files.
class Child {
 public:
  // env entries are added to (or replace) the test's own environment;
  // an entry "NAME=" with nothing after it removes NAME.
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  void signal(int sig) const;
  // Waits at most `limit`; the exit status, or nullopt when still running.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string out() const;
  std::string err() const;
  // Polls stdout until it contains text; false after limit.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  TempDir dir_;
};

// Runs to completion (killed after limit) and returns the exit status.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// A TCP port that was free a moment ago on 127.0.0.1.
int freePort();

}  // namespace movantra::testing
