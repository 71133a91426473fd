#pragma once
// The demo feedback endpoint: POST "/feedback" stores each submission in
// feedback_submissions and mails it to the configured recipients.
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "http/http.hpp"
#include "http/router.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::app {

// One plain-text mail.
struct Mail {
  std::string To;
  std::string Subject;
  std::string ReplyTo;  // empty: none
  std::string Text;
};

// Sends one mail directly, without a queue.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual Result<void> Send(const Mail& m) = 0;
};

// Writes to, subject and text to the log as a warning instead of sending.
class LoggingSender final : public Sender {
 public:
  Result<void> Send(const Mail& m) override;
};

// The sender the feedback mails go through: the SMTP sender of the mail
// service when SMTPHost is set and one is installed, else the logging sender.
using SenderFactory = std::function<std::shared_ptr<Sender>(const config::Config&)>;
void SetSMTPSenderFactory(SenderFactory f);
std::shared_ptr<Sender> feedbackSender(const config::Config& cfg);

// A plain address fit for a mail header: local@domain, no blanks, no
// control characters (CR and LF above all), no characters that open a
// display name, list or comment, at most 254 bytes.
bool headerSafeAddress(std::string_view addr);
// The longest prefix of s of at most max bytes that ends on a UTF-8
// character boundary.
std::string_view cutUTF8(std::string_view s, size_t max);

struct Submission {
  std::string ProfileID, Email, Message, Page, Viewport, UserAgent, AppVersion, Locale, IP;
};

// Mails s to every recipient of FeedbackToEmails through sender; failures
// are logged, never returned.
void notifyLocalFeedback(const config::Config& cfg, const Submission& s, Sender& sender);

// The handler alone (no limiter, no origin check).
http::Handler handleLocalFeedbackSubmit(std::shared_ptr<db::Pool> writer, std::string version, config::Config cfg,
                                        std::shared_ptr<Sender> sender);

// Adds POST "/feedback" to the root router, behind the same-origin check
// and a limit of 10 requests per 60 s per client address.
void registerLocalFeedbackRoutes(http::Router& root, std::shared_ptr<db::Pool> writer, const std::string& version,
                                 const config::Config& cfg, std::shared_ptr<Sender> sender = nullptr);

}  // namespace movantra::app
