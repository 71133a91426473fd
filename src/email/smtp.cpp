/*
 * Delivers one message over SMTP, or with LogSender writes it to the log instead. SMTPSender::Send
 * renders the message and works out both envelope addresses before it opens a connection. Conn
 * then moves bytes, in the clear or under TLS, and cuts the input into replies, while Client turns
 * these into commands with an expected reply code. The order is greeting, TLS, login, MAIL FROM,
 * RCPT TO, DATA and QUIT; port 465 starts TLS before the greeting, other ports switch to it when
 * the server offers STARTTLS. The first failing step ends Send, and the destructors close the
 * connection.
 */
#include "email/smtp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "email/address.hpp"
#include "email/mime.hpp"
#include "log/log.hpp"

namespace movantra::email {
namespace {

// Limits what readLine gathers while no line end has arrived, so a server that never sends one
// can't make the buffer grow without end.
constexpr size_t kMaxReplyLine = 64 * 1024;

std::string sysError(int e) { return std::strerror(e); }

// Empties OpenSSL's error queue for this thread, joining the entries with "; ", so a later call
// doesn't report them again.
std::string tlsError() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown TLS error" : out;
}

int timeoutMillis() { return int(std::chrono::duration_cast<std::chrono::milliseconds>(kSMTPTimeout).count()); }

// Whole seconds only; a fraction is dropped. The limits hold for each single read or write, not
// for the whole conversation, and an expired one shows as EAGAIN, which ioError reports as a
// timeout.
void setIOTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = time_t(std::chrono::duration_cast<std::chrono::seconds>(kSMTPTimeout).count());
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// TCP to host:port within the connect limit, trying each address in turn.
Result<int> dialTCP(const std::string& host, int64_t port) {
  std::string where = fmt::format("{}:{}", host, port);
  addrinfo hints{};
  // Asks for IPv4 and IPv6 addresses alike.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return fail("dial tcp {}: {}", where, gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  // Keeps the reason of the latest failed address; earlier ones are overwritten, so the final
  // error names just one.
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking, so that connect returns at once and poll below sets the limit instead of the
    // system's own, often longer, connect timeout.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = sysError(errno);
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // The limit applies to each address: a host with three silent addresses can take three times
      // as long.
      int n = poll(&p, 1, timeoutMillis());
      if (n == 0) {
        last = "i/o timeout";
      } else {
        // A socket also becomes ready when the connection attempt fails, so SO_ERROR has to tell
        // success (0) from, say, a refused connection.
        int err = 0;
        socklen_t len = sizeof err;
        (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (n > 0 && err == 0) rc = 0;
        else last = sysError(n < 0 ? errno : err);
      }
    } else if (rc != 0) {
      last = sysError(errno);
    }
    if (rc == 0) {
      // Back to blocking mode, because Conn relies on the socket timeouts and takes EAGAIN for an
      // expired one.
      int flags = fcntl(fd, F_GETFL);
      (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    close(fd);
  }
  return fail("dial tcp {}: {}", where, last);
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// SIGPIPE held back for this thread while it lives: a server that closes
// the connection turns a write into an error, not a signal.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Remembers whether a SIGPIPE was already waiting, so the destructor can leave that one for
    // whoever it was meant for.
    sigpending(&before_);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~PipeSignalGuard() {
    if (!sigismember(&before_, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      // Takes away a SIGPIPE raised in the meantime without waiting for one. This must come before
      // the old mask returns, or the signal would be delivered at that moment.
      while (sigtimedwait(&set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{}, before_{};
};

// One server answer, possibly of several lines that share a code; the lines are stored without the
// code and the character after it.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;
  std::string text() const {
    std::string out;
    for (const auto& l : lines) {
      if (!out.empty()) out += '\n';
      out += l;
    }
    return fmt::format("{} {}", code, out);
  }
};

// One connection, in the clear or under TLS.
class Conn {
 public:
  // Takes over the descriptor: from here on the destructor closes it, on every path.
  explicit Conn(int fd) : fd_(fd) { setIOTimeouts(fd_); }
  ~Conn() {
    // SSL_set_fd leaves the descriptor open when the SSL object is freed, so it is closed
    // separately, after the TLS objects are gone.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // ssl_ is set before the handshake, so true means an encrypted connection only once startTLS has
  // succeeded.
  bool tls() const { return ssl_ != nullptr; }

  // Call it at most once per connection, with no reply outstanding. The certificate must chain to
  // a trusted root, from caFile or else the system's store, and must match host. After an error
  // the connection is of no further use.
  Result<void> startTLS(const std::string& host, const std::string& caFile) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return fail("tls: {}", tlsError());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                : SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    if (loaded != 1) return fail("tls: load trusted certificates: {}", tlsError());
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return fail("tls: {}", tlsError());
    // An address is matched against the addresses in the certificate and no server name is sent,
    // since that TLS extension carries only host names.
    if (isIPLiteral(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1)
        return fail("tls: server address {}: {}", host, tlsError());
    } else {
      SSL_set_tlsext_host_name(ssl_, host.c_str());
      if (SSL_set1_host(ssl_, host.c_str()) != 1) return fail("tls: server name {}: {}", host, tlsError());
    }
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      // Asked first because a rejected certificate has a clearer reason here than in the general
      // error queue.
      long v = SSL_get_verify_result(ssl_);
      if (v != X509_V_OK) return fail("tls handshake: certificate verify failed: {}", X509_verify_cert_error_string(v));
      return fail("tls handshake: {}", ioError());
    }
    return ok();
  }

  Result<void> write(std::string_view data) {
    while (!data.empty()) {
      // Both error sources are cleared before the call, so ioError sees only what this call left
      // behind.
      ERR_clear_error();
      errno = 0;
      // One call may take only part of the data, hence the loop. SSL_write counts in int, so a
      // piece is held to 1 MiB.
      long n = ssl_ ? SSL_write(ssl_, data.data(), int(std::min<size_t>(data.size(), 1 << 20)))
                    : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return fail("write: {}", ioError());
      data.remove_prefix(size_t(n));
    }
    return ok();
  }

  // Returns one line without its line end. Bytes after it stay in buf_ for the next call, since
  // one read can bring several lines.
  Result<std::string> readLine() {
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buf_.size() > kMaxReplyLine) return fail("read: reply line too long");
      char chunk[4096];
      ERR_clear_error();
      errno = 0;
      long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
      // On a plain socket 0 means the server closed the connection and sets no errno; under TLS
      // ioError works out the reason.
      if (n == 0 && !ssl_) return fail("read: connection closed by server");
      if (n <= 0) return fail("read: {}", ioError());
      buf_.append(chunk, size_t(n));
    }
  }

  // Reads until a line whose fourth character isn't '-'. "250-mail.example.ch", "250-SIZE 1000",
  // "250 STARTTLS" make one reply with code 250 and three lines.
  Result<Reply> readReply() {
    Reply r;
    while (true) {
      auto line = MOVANTRA_TRY(readLine());
      if (line.size() < 3 || !std::isdigit((unsigned char)(line)[0]) || !std::isdigit((unsigned char)(line)[1]) ||
          !std::isdigit((unsigned char)(line)[2]))
        return fail("short response: {}", line);
      // The three digits are checked above, so stoi can't throw here.
      int code = std::stoi(line.substr(0, 3));
      if (r.code != 0 && code != r.code) return fail("mismatched response code: {}", line);
      r.code = code;
      r.lines.push_back(line.size() > 4 ? line.substr(4) : "");
      if (line.size() == 3 || (line)[3] != '-') return r;
    }
  }

 private:
  std::string ioError() {
    // Saved first, because the calls below may change errno.
    int e = errno;
    std::string t = ERR_peek_error() ? tlsError() : "";
    if (!t.empty()) return t;
    if (e == EAGAIN || e == EWOULDBLOCK) return "i/o timeout";
    if (e != 0) return sysError(e);
    return "connection closed by server";
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  // Bytes received but not yet handed out as lines.
  std::string buf_;
};

// The client side of one SMTP conversation.
class Client {
 public:
  explicit Client(std::unique_ptr<Conn> c) : conn_(std::move(c)) {}

  Conn& conn() { return *conn_; }
  bool has(const std::string& ext) const { return ext_.contains(ext); }

  // Sends one command and waits for its one reply. The line must hold no CR or LF, or the server
  // would read it as two commands and the replies would get out of step.
  Result<Reply> cmd(int want, std::string_view line) {
    MOVANTRA_TRY(conn_->write(std::string(line) + "\r\n"));
    return expect(want);
  }

  // alsoOK 0 means that only want is accepted. The error text is the server's own reply, code
  // included.
  Result<Reply> expect(int want, int alsoOK = 0) {
    auto r = conn_->readReply();
    if (!r) return r;
    if (r->code != want && (alsoOK == 0 || r->code != alsoOK)) return fail("{}", r->text());
    return r;
  }

  // The greeting, then EHLO (HELO when refused) as "localhost".
  Result<void> greet() {
    MOVANTRA_TRY(expect(220));
    return hello();
  }

  Result<void> hello() {
    // A second call, after STARTTLS, must not keep what the server offered in the clear.
    ext_.clear();
    if (auto w = conn_->write("EHLO localhost\r\n"); !w) return w;
    auto r = MOVANTRA_TRY(conn_->readReply());
    if (r.code == 250) {
      for (size_t i = 1; i < r.lines.size(); ++i) {
        std::string_view l = r.lines[i];
        auto sp = l.find(' ');
        std::string key(l.substr(0, sp));
        for (auto& c : key) c = char(std::toupper((unsigned char)c));
        ext_[key] = sp == std::string_view::npos ? "" : std::string(l.substr(sp + 1));
      }
      return ok();
    }
    // After HELO no extensions are known, so has() is false for each of them.
    MOVANTRA_TRY(cmd(250, "HELO localhost"));
    return ok();
  }

  Result<void> auth(const std::string& user, const std::string& password) {
    std::string blob;
    // AUTH PLAIN is an optional identity, left empty here, then user and password, each after a
    // NUL. The NUL is added as a char because a "\0" literal would add nothing. User "a" and
    // password "b" give "AGEAYg==".
    blob += '\0';
    blob += user;
    blob += '\0';
    blob += password;
    MOVANTRA_TRY(cmd(235, "AUTH PLAIN " + base64Encode(blob)));
    return ok();
  }

  // params is empty or starts with a blank, so it can follow the bracket directly.
  Result<void> mailFrom(const std::string& from, const std::string& params) {
    MOVANTRA_TRY(cmd(250, "MAIL FROM:<" + from + ">" + params));
    return ok();
  }

  Result<void> rcptTo(const std::string& to) {
    if (auto w = conn_->write("RCPT TO:<" + to + ">\r\n"); !w) return w;
    // 251 also accepts the recipient: the server will forward the mail.
    MOVANTRA_TRY(expect(250, 251));
    return ok();
  }

  Result<void> openData() {
    MOVANTRA_TRY(cmd(354, "DATA"));
    return ok();
  }

  // The message with every line that starts with a dot doubled.
  Result<void> writeData(std::string_view msg) {
    std::string out;
    out.reserve(msg.size() + msg.size() / 64 + 8);
    bool lineStart = true;
    for (char c : msg) {
      // A line holding only a dot would end the message early; the server removes the added dot
      // again.
      if (lineStart && c == '.') out += '.';
      out += c;
      lineStart = c == '\n';
    }
    // The closing dot must stand on a line of its own, so a message without a final line end gets
    // one.
    if (!lineStart) out += "\r\n";
    return conn_->write(out);
  }

  // The lone dot ends the message, and the server has accepted it only once this reply is 250.
  Result<void> closeData() {
    MOVANTRA_TRY(cmd(250, "."));
    return ok();
  }

  Result<void> quit() {
    MOVANTRA_TRY(cmd(221, "QUIT"));
    return ok();
  }

 private:
  std::unique_ptr<Conn> conn_;
  std::map<std::string, std::string> ext_;
};

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The envelope form of an address: the domain in A-labels. A value that
// holds no mailbox goes as it stands.
Result<std::string> envelopeOf(std::string_view value) {
  auto mb = parseMailbox(value);
  if (!mb) return headerSafe(value);
  auto domain = asciiDomain(mb->Domain);
  if (!domain) return std::unexpected(domain.error());
  return mb->Local + "@" + *domain;
}

// What MAIL FROM asks of the server for these addresses and this message:
// SMTPUTF8 for a local part outside ASCII (RFC 6531), BODY=8BITMIME for
// 8-bit bytes (RFC 6152). An error, before anything is sent, where the
// server does not offer what the addresses need.
Result<std::string> mailParams(Client& c, const std::string& from, const std::string& to, std::string_view bytes) {
  std::string params;
  // Where a mailbox was parsed, the domain is already in A-labels, so a byte outside ASCII here
  // comes from the local part.
  if (!isASCII(from) || !isASCII(to)) {
    if (!c.has("SMTPUTF8"))
      return fail(
          "smtp: the server does not offer SMTPUTF8, which an address with a local part outside ASCII needs ({})",
          isASCII(from) ? to : from);
    params += " SMTPUTF8";
  }
  // RenderMIME encodes the subject and the text bodies to ASCII, so such bytes come from header
  // values copied as they stand, such as a display name.
  if (!isASCII(bytes) && c.has("8BITMIME")) params += " BODY=8BITMIME";
  return params;
}

}  // namespace

bool isLocalHostName(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

std::string SMTPSender::envelopeFrom() const {
  auto addr = envelopeOf(From);
  return addr ? *addr : headerSafe(From);
}

Result<void> SMTPSender::Send(const Message& in) {
  // A From header needs a mailbox, and MAIL FROM an address.
  if (!UsableSender(From)) return fail("smtp: no usable sender address (set one like name@example.ch)");
  // A copy, because the label goes into the subject and the caller's message is const.
  Message m = in;
  m.Subject = prefixSubject(Label, m.Subject);
  auto bytes = RenderMIME(From, std::chrono::system_clock::now(), m);
  if (!bytes) return wrapErr(bytes.error(), "render message");
  const bool withAuth = !Username.empty();
  auto envelopeSender = envelopeOf(From);
  if (!envelopeSender) return wrapErr(envelopeSender.error(), "smtp: sender address");
  auto envelopeRecipient = envelopeOf(m.To);
  if (!envelopeRecipient) return wrapErr(envelopeRecipient.error(), "smtp: recipient address");
  const std::string& envelope = *envelopeSender;
  const std::string& recipient = *envelopeRecipient;
  // A Dial function, when set, replaces dialTCP; either way the new Conn owns the descriptor it
  // returns.
  auto dial = [this]() -> Result<std::unique_ptr<Conn>> {
    auto fd = MOVANTRA_TRY(Dial ? Dial(Host, Port) : dialTCP(Host, Port));
    return std::make_unique<Conn>(fd);
  };
  // Declared before the connection, so it is destroyed after it and also covers writes made while
  // the connection is torn down.
  PipeSignalGuard noPipeSignal;

  // On this port TLS comes first and the greeting arrives inside it, so STARTTLS is never asked
  // for.
  if (Port == 465) {
    auto conn = dial();
    if (!conn) return wrapErr(conn.error(), "smtp tls dial");
    if (auto t = (*conn)->startTLS(Host, CAFile); !t) return wrapErr(t.error(), "smtp tls dial");
    Client c(std::move(*conn));
    if (auto r = c.greet(); !r) return wrapErr(r.error(), "smtp client");
    if (withAuth)
      if (auto r = c.auth(Username, Password); !r) return wrapErr(r.error(), "smtp auth");
    if (hasLineBreak(envelope) || hasLineBreak(recipient) || hasLineBreak(m.To))
      return fail("smtp: a line must not contain CR or LF");
    auto params = mailParams(c, envelope, recipient, *bytes);
    if (!params) return std::unexpected(params.error());
    if (auto r = c.mailFrom(envelope, *params); !r) return wrapErr(r.error(), "smtp mail from");
    if (auto r = c.rcptTo(recipient); !r) return wrapErr(r.error(), "smtp rcpt to");
    if (auto r = c.openData(); !r) return wrapErr(r.error(), "smtp data");
    if (auto r = c.writeData(*bytes); !r) return wrapErr(r.error(), "smtp write");
    if (auto r = c.closeData(); !r) return wrapErr(r.error(), "smtp close");
    return c.quit();
  }

  // Addresses go into command lines, where a line break would begin another command; here this is
  // settled before dialing.
  if (hasLineBreak(envelope) || hasLineBreak(recipient) || hasLineBreak(m.To))
    return fail("smtp: a line must not contain CR or LF");
  auto conn = MOVANTRA_TRY(dial());
  Client c(std::move(conn));
  if (auto r = c.greet(); !r) return r;
  // Without the offer the conversation stays in the clear, and the check before auth decides
  // whether credentials may go out.
  if (c.has("STARTTLS")) {
    MOVANTRA_TRY(c.cmd(220, "STARTTLS"));
    if (auto t = c.conn().startTLS(Host, CAFile); !t) return t;
    // The extensions have to be asked for again under TLS; servers often offer AUTH only then.
    if (auto r = c.hello(); !r) return r;
  }
  if (withAuth) {
    if (!c.has("AUTH")) return fail("smtp: server doesn't support AUTH");
    bool local = IsLocalHost ? IsLocalHost(Host) : isLocalHostName(Host);
    if (!c.conn().tls() && !local)
      return fail("smtp: unencrypted connection: credentials go only over TLS or to this machine");
    if (auto r = c.auth(Username, Password); !r) return r;
  }
  // Comes after the last hello, since it depends on the extensions known by then.
  auto params = mailParams(c, envelope, recipient, *bytes);
  if (!params) return std::unexpected(params.error());
  if (auto r = c.mailFrom(envelope, *params); !r) return r;
  if (auto r = c.rcptTo(recipient); !r) return r;
  if (auto r = c.openData(); !r) return r;
  if (auto r = c.writeData(*bytes); !r) return r;
  if (auto r = c.closeData(); !r) return r;
  return c.quit();
}

// Reports success although nothing is sent, so callers carry on as after a real delivery. Only the
// plain text is logged, not the HTML.
Result<void> LogSender::Send(const Message& m) {
  log::Warn("email: no SMTP configured, logging instead of sending -- not appropriate in production",
            {{"to", m.To}, {"subject", prefixSubject(Label, m.Subject)}, {"text", m.Text}});
  return ok();
}

}  // namespace movantra::email
