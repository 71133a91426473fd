#pragma once
// The demo feedback endpoint: POST "/feedback" stores each submission in
// feedback_submissions and mails it to the configured recipients.
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "email/message.hpp"
#include "http/http.hpp"
#include "http/routematcher.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::app {

// The sender the feedback mails go through: SMTP to SMTPHost with the
// configured credentials and From, the environment label on the subject;
// without a host, the log.
std::shared_ptr<email::Sender> feedbackSender(const config::Config& cfg);

struct Submission {
  std::string ProfileID, Email, Message, Page, Viewport, UserAgent, AppVersion, Locale, IP;
};

// Mails s to every recipient of FeedbackToEmails through sender; failures
// are logged, never returned.
void notifyLocalFeedback(const config::Config& cfg, const Submission& s, email::Sender& sender);

// The handler alone (no limiter, no origin check).
http::Handler handleLocalFeedbackSubmit(std::shared_ptr<db::Pool> writer, std::string version, config::Config cfg,
                                        std::shared_ptr<email::Sender> sender);

// Adds POST "/feedback" to the root router, behind the same-origin check
// and a limit of 10 requests per 60 s per client address.
void registerLocalFeedbackRoutes(http::Router& root, std::shared_ptr<db::Pool> writer, const std::string& version,
                                 const config::Config& cfg, std::shared_ptr<email::Sender> sender = nullptr);

}  // namespace movantra::app
