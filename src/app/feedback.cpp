#include "app/feedback.hpp"

#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/local_auth.hpp"
#include "core/jsonread.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "email/smtp.hpp"
#include "http/middleware.hpp"
#include "http/ratelimit.hpp"
#include "log/log.hpp"

namespace movantra::app {
namespace {

constexpr size_t kMaxMessageBytes = 4000;
// A submission is a few short texts: the route reads no more than this, and
// the fields beside the message are refused past their own bounds rather than
// stored as sent.
constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr size_t kMaxPageBytes = 2048;
constexpr size_t kMaxViewportBytes = 64;
constexpr size_t kMaxEmailBytes = 254;  // the longest address a mail system takes

std::string orNone(const std::string& s) { return s.empty() ? "(none)" : s; }

}  // namespace

std::shared_ptr<email::Sender> feedbackSender(const config::Config& cfg) {
  if (cfg.SMTPHost.empty()) {
    auto logOnly = std::make_shared<email::LogSender>();
    logOnly->Label = cfg.EnvLabel;
    return logOnly;
  }
  auto s = std::make_shared<email::SMTPSender>();
  s->Host = cfg.SMTPHost;
  s->Port = cfg.SMTPPort;
  s->Username = cfg.SMTPUsername;
  s->Password = cfg.SMTPPassword;
  s->From = cfg.SMTPFrom;
  s->Label = cfg.EnvLabel;
  return s;
}

void notifyLocalFeedback(const config::Config& cfg, const Submission& s, email::Sender& sender) {
  if (cfg.FeedbackToEmails.empty()) return;
  // An address that could not stand in a header is left out of it.
  std::string replyTo = email::headerSafeAddress(s.Email) ? s.Email : std::string();
  if (!s.Email.empty() && replyTo.empty()) log::Info("feedback: reply address unusable; mail has no Reply-To");
  std::string text = fmt::format(
      "New feedback from the Movantra demo instance.\n\n{}\n\n---\nReply-to: {}\nPage: {}\nViewport: {}\nLocale: "
      "{}\nApp version: {}\nBrowser: {}\n",
      s.Message, orNone(replyTo), orNone(s.Page), orNone(s.Viewport), orNone(s.Locale), orNone(s.AppVersion),
      orNone(s.UserAgent));
  for (const auto& to : cfg.FeedbackToEmails) {
    if (!email::headerSafeAddress(to)) {
      log::Warn("feedback: notify failed", {{"error", "recipient is not a plain address"}, {"to", to}});
      continue;
    }
    auto r =
        sender.Send(email::Message{.To = to, .Subject = "Movantra demo feedback", .Text = text, .ReplyTo = replyTo});
    if (!r) log::Warn("feedback: notify failed", {{"error", r.error()}, {"to", to}});
  }
}

http::Handler handleLocalFeedbackSubmit(std::shared_ptr<db::Pool> writer, std::string version, config::Config cfg,
                                        std::shared_ptr<email::Sender> sender) {
  if (!sender) sender = std::make_shared<email::LogSender>();
  return [writer, version, cfg, sender](http::Request& req, http::ResponseWriter& w) {
    if (req.body.size() > kMaxBodyBytes) {
      http::plainText(w, 413, "request body too large\n");
      return;
    }
    auto body = readJSON(req.body);
    if (body.is_discarded() || !body.is_object()) {
      http::plainText(w, 400, "bad request\n");
      return;
    }
    Submission s;
    for (auto [key, field] : {std::pair{"message", &s.Message}, std::pair{"email", &s.Email},
                              std::pair{"page", &s.Page}, std::pair{"viewport", &s.Viewport}}) {
      auto it = body.find(key);
      if (it == body.end() || it->is_null()) continue;
      if (!it->is_string()) {
        http::plainText(w, 400, "bad request\n");
        return;
      }
      *field = it->get<std::string>();
    }
    s.Message = std::string(trimSpace(s.Message));
    if (s.Message.empty()) {
      http::plainText(w, 400, "message required\n");
      return;
    }
    s.Message = std::string(email::cutUTF8(s.Message, kMaxMessageBytes));
    s.Email = std::string(trimSpace(s.Email));
    for (auto [name, value, limit] : {std::tuple{"page", &s.Page, kMaxPageBytes},
                                      std::tuple{"viewport", &s.Viewport, kMaxViewportBytes},
                                      std::tuple{"email", &s.Email, kMaxEmailBytes}}) {
      if (value->size() > limit) {
        http::plainText(w, 400, fmt::format("{} too long\n", name));
        return;
      }
    }
    s.ProfileID = auth::ProfileIDFromCtx(req);
    s.Locale = "de";  // the route is outside the group that resolves the locale
    s.UserAgent = req.headers.get("User-Agent");
    s.AppVersion = version;
    s.IP = req.remoteAddr;
    auto ins = writer->exec(
        "INSERT INTO feedback_submissions (profile_id, email, message, page, viewport, user_agent, app_version, "
        "locale, ip) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        s.ProfileID, s.Email, s.Message, s.Page, s.Viewport, s.UserAgent, s.AppVersion, s.Locale, s.IP);
    if (!ins) {
      log::Error("feedback: insert submission", {{"error", ins.error()}});
      http::plainText(w, 500, "internal server error\n");
      return;
    }
    notifyLocalFeedback(cfg, s, *sender);
    w.writeHeader(204);
  };
}

void registerLocalFeedbackRoutes(http::Router& root, std::shared_ptr<db::Pool> writer, const std::string& version,
                                 const config::Config& cfg, std::shared_ptr<email::Sender> sender) {
  if (!sender) sender = feedbackSender(cfg);
  http::OriginPolicy origins;
  if (auto o = http::urlOrigin(cfg.PublicBaseURL); !o.empty()) origins.origins.push_back(o);
  http::Handler h = handleLocalFeedbackSubmit(std::move(writer), version, cfg, std::move(sender));
  h = http::LimitBy(10, std::chrono::seconds(60), http::KeyByRemoteIP)(std::move(h));
  h = http::SameOrigin(origins)(std::move(h));
  root.post("/feedback", std::move(h));
}

}  // namespace movantra::app
