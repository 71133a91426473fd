#include "mcp/stdio.hpp"

#include "core/jsonread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

struct Line {
  std::string text;
  bool tooLong = false;  // over the cap: text is empty, the line was dropped
};

// Lines of the input, one at a time; nothing once it ends or ctx is
// cancelled. A line over max bytes is dropped up to its line break.
class LineReader {
 public:
  LineReader(const Context& ctx, int fd, std::size_t max)
      : ctx_(ctx), fd_(fd), max_(max), wake_(std::make_shared<WakePipe>()) {
    auto wake = wake_;
    ctx.onCancel([wake] {
      if (wake->fds[1] >= 0) (void)!::write(wake->fds[1], "x", 1);
    });
  }

  Result<std::optional<Line>> next() {
    for (;;) {
      if (discarding_) {
        auto nl = pending_.find('\n');
        if (nl == std::string::npos) {
          pending_.clear();
        } else {
          pending_.erase(0, nl + 1);
          discarding_ = false;
          continue;
        }
      } else if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
        scanned_ = 0;
        if (nl > max_) {
          pending_.erase(0, nl + 1);
          return std::optional(Line{{}, true});
        }
        Line line{pending_.substr(0, nl)};
        pending_.erase(0, nl + 1);
        return std::optional(std::move(line));
      } else {
        scanned_ = pending_.size();
        if (pending_.size() > max_) {
          // Dropped now, and whatever follows until its line break.
          pending_.clear();
          scanned_ = 0;
          discarding_ = true;
          return std::optional(Line{{}, true});
        }
      }
      if (ended_) {
        if (discarding_ || pending_.empty()) return std::optional<Line>();
        // The last message may come without its line break.
        scanned_ = 0;
        return std::optional(Line{std::exchange(pending_, std::string())});
      }
      if (ctx_.cancelled()) return std::optional<Line>();
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_->fds[0], POLLIN, 0}};
      int n = ::poll(fds, wake_->fds[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("read: {}", std::strerror(errno));
      }
      if (wake_->fds[0] >= 0 && (fds[1].revents & POLLIN)) return std::optional<Line>();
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
  std::size_t max_;
  std::shared_ptr<WakePipe> wake_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line break
  bool discarding_ = false;
  bool ended_ = false;
  char buf_[64 * 1024];
};

bool blankLine(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.find_first_not_of(" \t") == std::string::npos;
}

std::string errorLine(const json& id, int code, std::string message) {
  json r = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the reading thread and the calls share.
struct Session {
  int outFd = 1;
  std::mutex outMu;
  std::optional<Error> writeError;

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // the input ended: no answer to a request will come
  // Requests of this server to the client, by id, until their answer comes.
  std::map<std::string, std::optional<json>> answers;
  // Calls running, by the dump of their id.
  struct Running {
    Context ctx;
    bool cancelled = false;
  };
  std::map<std::string, std::shared_ptr<Running>> running;
  std::atomic<int64_t> nextID{0};

  // One message on a line of its own; a failure is kept for the reader.
  void send(std::string line) {
    line += '\n';
    std::lock_guard lock(outMu);
    if (writeError) return;
    if (auto w = writeAll(outFd, line); !w) writeError = w.error();
  }
  std::optional<Error> failedWrite() {
    std::lock_guard lock(outMu);
    return writeError;
  }

  // Asks the client within a call and waits for its answer, the call's
  // cancellation or the end of the input.
  Result<json> ask(const std::shared_ptr<Session>& self, const Context& call, const std::string& method,
                   const json& params) {
    std::string id = fmt::format("movantra-{}", ++nextID);
    {
      std::lock_guard lock(mu);
      if (closed) return fail("the client went away before answering {}", method);
      answers.emplace(id, std::nullopt);
    }
    call.onCancel([self] {
      std::lock_guard lock(self->mu);
      self->cv.notify_all();
    });
    json req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    send(req.dump(-1, ' ', false, json::error_handler_t::replace));
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answers[id].has_value() || closed || call.cancelled() || failedWriteLocked(); });
    std::optional<json> got = std::move(answers[id]);
    answers.erase(id);
    lock.unlock();
    if (call.cancelled()) return failKind("cancelled", "the call was cancelled before the client answered {}", method);
    if (!got) {
      if (auto e = failedWrite()) return std::unexpected(*e);
      return fail("the client went away before answering {}", method);
    }
    if (auto e = got->find("error"); e != got->end())
      return fail("the client refused {}: {}", method,
                  e->is_object() ? e->value("message", std::string("error")) : std::string("error"));
    auto result = got->find("result");
    return result != got->end() ? *result : json::object();
  }
  bool failedWriteLocked() {
    std::lock_guard lock(outMu);
    return writeError.has_value();
  }
};

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

Result<void> serveStdio(Server& server, const Context& ctx, int inFd, int outFd) {
  auto session = std::make_shared<Session>();
  session->outFd = outFd;
  LineReader reader(ctx, inFd, kMaxStdioLine);
  std::list<Worker> workers;
  auto reap = [&] {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  };
  // Runs one tools/call on a thread of its own.
  auto startCall = [&](std::string text, const json& id) {
    std::string key = id.dump();
    auto call = std::make_shared<Session::Running>(Session::Running{Context::WithCancel(ctx)});
    {
      std::lock_guard lock(session->mu);
      if (session->running.size() >= kMaxStdioCalls)
        return session->send(errorLine(id, kInternalError, "too many calls in flight; try again when one has ended"));
      if (!session->running.emplace(key, call).second)
        return session->send(errorLine(id, kInvalidRequest, "invalid request: a call with this id is still running"));
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Server::Exchange exchange{call->ctx, [session, c = call->ctx](const std::string& method, const json& params) {
                                return session->ask(session, c, method, params);
                              }};
    workers.push_back({std::thread([&server, session, call, key, done, exchange = std::move(exchange),
                                    text = std::move(text)] {
                         auto answer = server.handle(text, exchange);
                         bool cancelled = false;
                         {
                           std::lock_guard lock(session->mu);
                           cancelled = call->cancelled;
                           if (auto it = session->running.find(key); it != session->running.end() && it->second == call)
                             session->running.erase(it);
                         }
                         // A cancelled request gets no answer.
                         if (answer && !cancelled) session->send(std::move(*answer));
                         done->store(true);
                       }),
                       done});
  };

  Result<void> out = ok();
  for (;;) {
    reap();
    if (auto e = session->failedWrite()) {
      out = std::unexpected(*e);
      break;
    }
    auto next = reader.next();
    if (!next) {
      out = std::unexpected(next.error());
      break;
    }
    if (!*next) break;
    Line& line = **next;
    if (line.tooLong) {
      session->send(errorLine(nullptr, kInvalidRequest,
                              fmt::format("invalid request: a message over {} bytes was discarded", kMaxStdioLine)));
      continue;
    }
    if (blankLine(line.text)) continue;
    // Nested past the bound, the message is discarded here and refused by
    // the server as a parse error.
    json msg = readOrderedJSON(line.text);
    if (msg.is_object()) {
      auto method = msg.find("method");
      auto id = msg.find("id");
      if (method == msg.end() && id != msg.end() && id->is_string()) {
        // The client's answer to a request of a call.
        std::lock_guard lock(session->mu);
        if (auto slot = session->answers.find(id->get<std::string>()); slot != session->answers.end()) {
          slot->second = std::move(msg);
          session->cv.notify_all();
          continue;
        }
      } else if (method != msg.end() && *method == "notifications/cancelled" && id == msg.end()) {
        auto params = msg.find("params");
        if (params != msg.end() && params->is_object() && params->contains("requestId")) {
          std::shared_ptr<Session::Running> call;
          {
            std::lock_guard lock(session->mu);
            if (auto it = session->running.find((*params)["requestId"].dump()); it != session->running.end()) {
              call = it->second;
              call->cancelled = true;
            }
          }
          // Outside the lock: the cancellation wakes a call waiting under it.
          if (call) call->ctx.cancel();
        }
        continue;
      } else if (method != msg.end() && *method == "tools/call" && id != msg.end() &&
                 (id->is_string() || id->is_number_integer())) {
        startCall(std::move(line.text), *id);
        continue;
      }
    }
    if (auto answer = server.handle(line.text, {ctx, {}})) session->send(std::move(*answer));
  }

  // The calls still running end: their contexts are cancelled with the run,
  // and a wait for the client's answer fails once the input is gone.
  {
    std::lock_guard lock(session->mu);
    session->closed = true;
    session->cv.notify_all();
  }
  for (auto& w : workers) w.thread.join();
  if (out)
    if (auto e = session->failedWrite()) out = std::unexpected(*e);
  return out;
}

}  // namespace movantra::mcp
