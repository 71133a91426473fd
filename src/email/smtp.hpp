#pragma once
// The two senders: SMTPSender speaks SMTP to a mail server, one connection
// per message, and LogSender only writes the message to the log.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "email/message.hpp"

namespace movantra::email {

// Connect, read and write limits of one SMTP conversation.
inline constexpr Duration kSMTPTimeout = std::chrono::seconds(30);

// Port 465 speaks TLS from the first byte; any other port starts in the
// clear and upgrades with STARTTLS when the server offers it. Certificates
// are verified for Host. With a user name the credentials go out (AUTH
// PLAIN) only over TLS or to a server on this machine.
struct SMTPSender final : Sender {
  std::string Host;
  int64_t Port = 587;
  std::string Username;  // non-empty: authenticate
  std::string Password;  // a secret: never logged
  std::string From;      // the From header; also the envelope sender and the Message-ID domain
  std::string Label;     // the environment label put in front of subjects

  // Trust and transport, the system's when empty: a file of trusted
  // certificates in PEM; the TCP connection to host and port (a connected
  // socket); the test for a server on this machine.
  std::string CAFile;
  std::function<Result<int>(const std::string& host, int64_t port)> Dial;
  std::function<bool(std::string_view host)> IsLocalHost;

  Result<void> Send(const Message& m) override;

  // The bare address of From, or From itself when it holds none.
  std::string envelopeFrom() const;
};

// Logs each message at WARN in place of sending it.
struct LogSender final : Sender {
  std::string Label;
  Result<void> Send(const Message& m) override;
};

// localhost, 127.0.0.1 and ::1.
bool isLocalHostName(std::string_view host);

}  // namespace movantra::email
