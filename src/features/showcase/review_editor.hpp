#pragma once
// The owner's editor of a vehicle's public description: the dialog with its
// Markdown toolbar and live preview (opened from the car page's menu), the
// preview QUERY and the save. Only the car's owner opens, previews and
// saves; another role gets 403, a profile without access 404.
//
//   auto editor = std::make_shared<showcase::ReviewEditor>(cmds, reader);
//   r.api("POST", "/cars/{id}/review", [editor](auto& req, auto& w) { editor->SaveReview(req, w); });
//   editor->registerDialog(live->catalogue());
#include <memory>
#include <string>
#include <string_view>

#include "features/ledger/registry.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"
#include "live/live.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::showcase {

// The longest description stored, in bytes after trimming.
inline constexpr size_t kReviewMaxBytes = 16'384;

// The signals of the dialog: {"reviewMd": description}.
std::string reviewEditorSignals(std::string_view markdown);

// The dialog "review-modal" with the stored description and its first
// preview (safe HTML, inserted as it is; empty: the empty-preview line).
void ReviewEditorModal(web::Html& h, const web::Text& t, std::string_view carID, std::string_view markdown,
                       std::string_view previewHTML);

class ReviewEditor : public std::enable_shared_from_this<ReviewEditor> {
 public:
  ReviewEditor(ledger::Commands cmds, std::shared_ptr<db::Pool> reader)
      : cmds_(std::move(cmds)), reader_(std::move(reader)) {}

  // POST /api/cars/{id}/review/edit: "ui.review.edit" for the calling tab.
  void ShowReviewEditor(http::Request& req, http::ResponseWriter& w) const;
  // QUERY /api/cars/{id}/review/preview: one patch of "#sc-review-preview".
  void PreviewReview(http::Request& req, http::ResponseWriter& w) const;
  // POST /api/cars/{id}/review: stores the trimmed text (NULL when blank).
  void SaveReview(http::Request& req, http::ResponseWriter& w) const;
  // The dialog's live kind "ui.review.edit" (owner only).
  void registerDialog(live::UICatalogue& catalogue) const;

 private:
  ledger::Commands cmds_;
  std::shared_ptr<db::Pool> reader_;
};

}  // namespace movantra::features::showcase
