#include "mcp/stdio.hpp"

#include "core/jsonread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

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

// Lines of the input, one at a time; nothing once it ends or ctx is cancelled.
class LineReader {
 public:
  LineReader(const Context& ctx, int fd) : ctx_(ctx), fd_(fd), wake_(std::make_shared<WakePipe>()) {
    auto wake = wake_;
    ctx.onCancel([wake] {
      if (wake->fds[1] >= 0) (void)!::write(wake->fds[1], "x", 1);
    });
  }

  Result<std::optional<std::string>> next() {
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return std::optional(std::move(line));
      }
      if (ended_) {
        if (pending_.empty()) return std::optional<std::string>();
        // The last message may come without its line break.
        return std::optional(std::exchange(pending_, std::string()));
      }
      if (ctx_.cancelled()) return std::optional<std::string>();
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_->fds[0], POLLIN, 0}};
      int n = ::poll(fds, wake_->fds[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("read: {}", std::strerror(errno));
      }
      if (wake_->fds[0] >= 0 && (fds[1].revents & POLLIN)) return std::optional<std::string>();
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fd_, buf_, sizeof buf_);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail("read: {}", std::strerror(errno));
      }
      if (got == 0) ended_ = true;
      else pending_.append(buf_, size_t(got));
    }
  }

 private:
  const Context& ctx_;
  int fd_;
  std::shared_ptr<WakePipe> wake_;
  std::string pending_;
  bool ended_ = false;
  char buf_[64 * 1024];
};

bool blankLine(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

Result<void> serveStdio(Server& server, const Context& ctx, int inFd, int outFd) {
  auto reader = std::make_unique<LineReader>(ctx, inFd);
  // Messages that arrived while a call waited for the client's answer.
  std::deque<std::string> deferred;
  int64_t nextID = 0;
  server.setRequester([&](const std::string& method, const json& params) -> Result<json> {
    std::string id = fmt::format("movantra-{}", ++nextID);
    json req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (auto w = writeAll(outFd, req.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"); !w)
      return std::unexpected(w.error());
    for (;;) {
      auto line = reader->next();
      if (!line) return std::unexpected(line.error());
      if (!*line) return fail("the client went away before answering {}", method);
      if (blankLine(**line)) continue;
      json msg = readOrderedJSON(**line);
      if (msg.is_object() && !msg.contains("method") && msg.value("id", json()) == id) {
        if (auto e = msg.find("error"); e != msg.end())
          return fail("the client refused {}: {}", method, e->value("message", std::string("error")));
        return msg.value("result", json::object());
      }
      deferred.push_back(std::move(**line));
    }
  });
  auto handleLine = [&](std::string line) -> Result<void> {
    if (blankLine(line)) return ok();
    auto answer = server.handle(line);
    if (!answer) return ok();
    *answer += '\n';
    return writeAll(outFd, *answer);
  };
  Result<void> out = ok();
  for (;;) {
    if (!deferred.empty()) {
      std::string line = std::move(deferred.front());
      deferred.pop_front();
      if (out = handleLine(std::move(line)); !out) break;
      continue;
    }
    auto line = reader->next();
    if (!line) {
      out = std::unexpected(line.error());
      break;
    }
    if (!*line) break;
    if (out = handleLine(std::move(**line)); !out) break;
  }
  server.setRequester({});
  return out;
}

}  // namespace movantra::mcp
