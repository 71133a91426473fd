#pragma once
// The owner's review of a vehicle: Markdown written in the car page's review
// editor, shown to strangers on the public garage and the sale listing.
//
//   std::string html = showcase::renderReviewHTML(car.ShowcaseReview.value_or(""));
//   std::string og = showcase::reviewExcerpt(html);   // link-preview text
//
// The HTML is safe on its own, so pages insert it unescaped: the writer's own
// markup becomes "<!-- raw HTML omitted -->", links survive only for web and
// e-mail addresses and relative paths, images shrink to their alt text.
#include <string>
#include <string_view>

namespace movantra::features::showcase {

// Markdown (CommonMark with GitHub tables, every line break a <br>) to safe
// HTML; the empty text for empty or blank input. Should the converter fail,
// the escaped Markdown stands in its place. Safe to call from any thread.
std::string renderReviewHTML(std::string_view markdown);

struct URLClass {
  bool allowed = false;  // may be a link target
  bool web = false;      // http(s) or protocol-relative: opens in a new tab, no referrer
};
// Sorts a link destination (trimmed first): "//host" and http(s) in any
// case are web addresses, mailto and addresses without a scheme (relative
// paths, "1x:y") are allowed, every other scheme is refused.
URLClass classifyURL(std::string_view address);

// The rendered review as one line of plain text for link previews: tags
// dropped (each closing ">" counts as a space), white space collapsed, and
// past 160 bytes cut at the last word break before byte 160 (or, in one long
// word, at the last whole character within 160 bytes) with "…" appended.
std::string reviewExcerpt(std::string_view html);

}  // namespace movantra::features::showcase
