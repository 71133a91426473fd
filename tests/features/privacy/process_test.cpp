// The data export on the running program: a tab's stream is told where its
// archive waits, the archive downloads once, and it lived in a private
// folder under the temporary directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "support.hpp"
#include "testclient.hpp"
#include "zip_reader.hpp"

namespace movantra::features::privacy {
namespace {

using movantra::testing::Child;
using movantra::testing::programPath;
using movantra::testing::TempDir;
using namespace std::chrono_literals;

// An open event stream, read until a text shows up.
class Stream {
 public:
  // The request goes out here and nothing is read; waitFor does all the reading. Since the
  // constructor throws when the connection is refused, a Stream that exists has its request under
  // way.
  Stream(int port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    // Waiting reads return after 100000 microseconds, a tenth of a second. Without this timeout a
    // silent stream would hold recv, and waitFor could not look at its deadline.
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    ::send(fd_, req.data(), req.size(), 0);
  }
  ~Stream() { ::close(fd_); }
  // True once text arrived, within limit.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
    // Text that came in during an earlier wait is found in buf before the clock or the socket is
    // asked.
    auto end = std::chrono::steady_clock::now() + limit;
    while (buf.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      char tmp[8192];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      // Appending to buf finds a text that was split over two reads. A timed-out read gives -1,
      // changes nothing and goes round again.
      if (n > 0) buf.append(tmp, static_cast<size_t>(n));
      // Zero means the server closed the stream, so the text can no longer come.
      if (n == 0) return false;
    }
    return true;
  }
  std::string buf;

 private:
  int fd_ = -1;
};

TEST(ExportProcess, TheTabIsSentToItsArchiveWhichDownloadsOnce) {
  TempDir data, tmp;
  // With PORT 0 the system picks a free port, which the test then reads from the output. TMPDIR
  // points into the test's own folder, so the count of export folders below sees this process
  // alone.
  Child child({programPath()}, {{"PORT", "0"},
                                {"DB_PATH", data.file("movantra.db")},
                                {"OPEN_BROWSER", "false"},
                                {"MOVANTRA_AWAIT_PID", ""},
                                {"TMPDIR", tmp.path()},
                                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(child.waitForOutput("server listening", 180s)) << child.out() << child.err();
  const std::string out = child.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  // The searched text is 15 characters long, so the number starts right behind it, and stoi stops
  // at the first character that is no digit.
  const int port = std::stoi(out.substr(at + 15));

  // The datastar parameter decodes to {"tabId":"P1"}. The export request must name the same tab,
  // or its redirect would not reach this stream.
  Stream sse(port, "/api/sse?region=privacy-inventory&datastar=%7B%22tabId%22%3A%22P1%22%7D");
  ASSERT_TRUE(sse.waitFor("privacy-inventory", 20s)) << sse.buf;
  // The stream subscribes its tab to the bus right after the first render.
  std::this_thread::sleep_for(300ms);
  auto started = movantra::testing::fetch(port, "POST", "/api/data-export", {{"Content-Type", "application/json"}},
                                          R"({"tabId":"P1"})");
  EXPECT_EQ(started.status, 204);
  const std::string marker = "window.location.href='/api/data-export/";
  ASSERT_TRUE(sse.waitFor(marker, 30s)) << sse.buf;
  // The same 32 characters name the ZIP file on disk and the download path.
  const std::string token = sse.buf.substr(sse.buf.find(marker) + marker.size(), 32);

  // The archive sits in a private folder of its own under TMPDIR.
  int dirs = 0;
  for (const auto& d : std::filesystem::directory_iterator(tmp.path())) {
    if (!d.path().filename().string().starts_with("movantra-exports-")) continue;
    ++dirs;
    struct stat st{};
    // lstat does not follow links, so a symbolic link would be judged by itself and not by its
    // target. The mask then drops the file type bits.
    ASSERT_EQ(::lstat(d.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(d.path() / (token + ".zip")));
  }
  // This also proves that the checks in the loop ran; with no matching folder they would all be
  // skipped.
  EXPECT_EQ(dirs, 1);

  auto got = movantra::testing::fetch(port, "GET", "/api/data-export/" + token);
  ASSERT_EQ(got.status, 200);
  EXPECT_TRUE(got.headers.get("Content-Disposition").starts_with("attachment; filename=\"movantra-export-"));
  // readZip takes a path, so the body is written out first. The temporary stream is destroyed at
  // the end of its statement, which flushes the file before it is read.
  const std::string zip = tmp.file("got.zip");
  { std::ofstream(zip, std::ios::binary) << got.body; }
  std::vector<std::string> names;
  for (const auto& e : testing::readZip(zip)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"data.json", "csv/cars.csv", "csv/journal.csv", "README.txt"}));

  // The first download used the token up, so the same address now answers with a page that points
  // to the privacy page.
  auto again = movantra::testing::fetch(port, "GET", "/api/data-export/" + token);
  EXPECT_EQ(again.status, 404);
  EXPECT_NE(again.body.find("/data-privacy"), std::string::npos);

  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(20s), 0) << child.out() << child.err();
}

}  // namespace
}  // namespace movantra::features::privacy
