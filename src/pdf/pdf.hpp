#pragma once
// Reading PDFs held in memory: the page count, the text layer page by page
// with a verdict whether it can stand in for OCR, and one page as an image.
//
//   auto pages = pdf::pdfPageCount(bytes);              // "open pdf: ..." for junk
//   auto text = pdf::extractPDFText(bytes);             // text->usable: ≥ 40 bytes a page
//   auto thumb = pdf::renderPDFPageJPEG(bytes, 0);      // base64 JPEG, ≤ 1600 px
//
// At most four operations run at once in the process; a further caller waits
// up to 30 s for one to end. A password-protected file fails with the kind
// kPasswordRequired inside "open pdf: ...".
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "image/image.hpp"

namespace movantra::pdf {

inline constexpr std::string_view kPasswordRequired = "pdf_password";
inline constexpr int kMaxConcurrent = 4;
inline constexpr Duration kEngineWait = std::chrono::seconds(30);
inline constexpr int kRenderDPI = 150;
inline constexpr int kRenderMaxSide = 1600;
inline constexpr int kJPEGQuality = 88;

Result<int> pdfPageCount(std::string_view data);

struct Text {
  // "<!-- page N -->\n" + the page's text for each page (N from 1), joined
  // by an empty line; a page whose text cannot be read keeps its marker.
  std::string text;
  // The trimmed page texts hold at least 40 bytes per page on average.
  bool usable = false;
};
// A document without pages gives an empty, unusable text and no error.
Result<Text> extractPDFText(std::string_view data);

// The resolution a page is drawn at: 150 dpi, or less where that would give
// more than 1600 px on the page box's longer side (in points).
double renderDPI(double longerSidePoints);

// The page (index from 0) rendered at renderDPI of its box, in a decode slot
// of the image module, and scaled to at most 1600 px per side; "render page
// %d: ..." past the last page.
Result<image::Image> renderPDFPageImage(std::string_view data, int pageIndex);
// That image as JPEG of quality 88, in standard base64 without a data-URL prefix.
Result<std::string> renderPDFPageJPEG(std::string_view data, int pageIndex);

// Runs work on a thread of its own and waits at most budget for it. Past
// the budget it fails with the kind kOverBudget; the work then ends on its
// own and its result is dropped. Work must own what it reads.
inline constexpr std::string_view kOverBudget = "pdf_over_budget";
Result<std::string> runWithinBudget(Duration budget, std::function<Result<std::string>()> work);
// renderPDFPageJPEG on a copy of data, given up after budget.
Result<std::string> renderPDFPageJPEGWithin(std::string_view data, int pageIndex, Duration budget);

// The page count and, when there is a page, the first page as
// renderPDFPageJPEG draws it, of a copy of data: both within one budget.
struct PagesAndFirstPage {
  Result<int> pages;          // kOverBudget when the count did not end in time
  Result<std::string> first;  // kOverBudget when the page did not; an error without a page
};
PagesAndFirstPage pdfPagesAndFirstPageWithin(std::string_view data, Duration budget);

// The limit on engines in use at once, with its one-time start. The start
// runs on the first acquire; its failure is kept and returned to every later
// caller as "init pdfium: ..." without running it again.
class EnginePool {
 public:
  EnginePool(int capacity, std::function<Result<void>()> start) : capacity_(capacity), start_(std::move(start)) {}

  // Held while one operation runs; gives its engine back when it goes.
  class Lease {
   public:
    Lease() = default;
    explicit Lease(EnginePool* p) : pool_(p) {}
    Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pool_) pool_->release();
    }

   private:
    EnginePool* pool_ = nullptr;
  };

  // An engine, waiting up to wait for one to be free; the time-out fails
  // with "get pdfium instance: ...".
  Result<Lease> acquire(Duration wait);
  int inUse() const;

 private:
  void release();

  const int capacity_;
  std::function<Result<void>()> start_;
  std::once_flag started_;
  std::optional<Error> startError_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  int inUse_ = 0;
};

}  // namespace movantra::pdf
