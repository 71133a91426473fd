#include "mcp/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace movantra::mcp {
namespace {

// A pipe whose read end becomes readable once the context is cancelled.
struct WakePipe {
  int fds[2] = {-1, -1};
  WakePipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~WakePipe() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
};

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write: {}", std::strerror(errno));
    }
    data.remove_prefix(size_t(n));
  }
  return ok();
}

}  // namespace

Result<void> serveStdio(Server& server, const Context& ctx, int inFd, int outFd) {
  auto wake = std::make_shared<WakePipe>();
  ctx.onCancel([wake] {
    if (wake->fds[1] >= 0) (void)!::write(wake->fds[1], "x", 1);
  });
  std::string pending;
  char buf[64 * 1024];
  auto handleLine = [&](std::string line) -> Result<void> {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return ok();
    auto answer = server.handle(line);
    if (!answer) return ok();
    *answer += '\n';
    return writeAll(outFd, *answer);
  };
  for (;;) {
    if (ctx.cancelled()) return ok();
    pollfd fds[2] = {{inFd, POLLIN, 0}, {wake->fds[0], POLLIN, 0}};
    int n = ::poll(fds, wake->fds[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read: {}", std::strerror(errno));
    }
    if (wake->fds[0] >= 0 && (fds[1].revents & POLLIN)) return ok();
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(inFd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("read: {}", std::strerror(errno));
    }
    if (got == 0) {
      // The last message may come without its line break.
      if (!pending.empty()) {
        if (auto r = handleLine(std::move(pending)); !r) return r;
      }
      return ok();
    }
    pending.append(buf, size_t(got));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (auto r = handleLine(pending.substr(start, nl - start)); !r) return r;
    }
    pending.erase(0, start);
  }
}

}  // namespace movantra::mcp
