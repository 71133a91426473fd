/*
 * Opens PDFs held in memory with poppler and turns them into a page count, a text layer or one
 * page as an image or base64 JPEG. Each document is opened under a lease from one process-wide
 * pool, which loads the library on first use and limits how many engines run at once. Pixels go
 * from poppler through the image module's conversion, scaling and JPEG encoding. The variants with
 * a time budget work on a detached thread and hand results over through shared state, which either
 * side may outlive.
 */
#include "pdf/pdf.hpp"

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <bit>
#include <thread>
#include <limits>
#include <memory>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "log/log.hpp"
#include "pdf/poppler_lazy.hpp"

namespace movantra::pdf {

static_assert(std::endian::native == std::endian::little, "render buffers are read as B, G, R, A bytes");

Result<EnginePool::Lease> EnginePool::acquire(Duration wait) {
  // The start runs outside mu_, so its duration is not taken from the caller's wait. Callers
  // arriving meanwhile block in call_once, which also makes startError_ readable afterwards
  // without a lock.
  std::call_once(started_, [this] {
    if (auto r = start_(); !r) startError_ = r.error();
  });
  if (startError_) return wrapErr(*startError_, "init pdfium");
  std::unique_lock lock(mu_);
  // The predicate is tested before sleeping, so a free engine is taken at once, and again after
  // each wake-up, so a spurious one cannot push inUse_ past capacity_.
  if (!freed_.wait_for(lock, wait, [this] { return inUse_ < capacity_; }))
    return fail("get pdfium instance: no engine free within {}", formatDuration(wait));
  ++inUse_;
  return Lease(this);
}

int EnginePool::inUse() const {
  std::lock_guard lock(mu_);
  return inUse_;
}

void EnginePool::release() {
  {
    std::lock_guard lock(mu_);
    --inUse_;
  }
  // One lease frees one engine, so one waiter is enough. Notifying after the unlock lets it take
  // mu_ without blocking on this thread.
  freed_.notify_one();
}

namespace {

void engineMessage(const std::string& msg, void*) { log::Debug("pdf: engine", {{"message", msg}}); }

EnginePool& pool() {
  // The engine's own messages go to the debug log instead of stderr. Never
  // destroyed: a rendering given up on may still hold a lease at exit.
  static EnginePool& p = *new EnginePool(kMaxConcurrent, []() -> Result<void> {
    // The library must be loaded first, because the next call is itself forwarded to a function
    // inside it.
    if (auto r = popplerLibrary().load(); !r) return r;
    poppler::set_debug_error_function(engineMessage, nullptr);
    return ok();
  });
  return p;
}

// One open document under a lease; the document refers to data, which the
// caller keeps alive.
struct Open {
  // Members are destroyed in reverse order: the document closes first, then the lease returns its
  // engine. Swapping them would free the engine while the document is still open.
  EnginePool::Lease lease;
  std::unique_ptr<poppler::document> doc;
};

Result<Open> openWith(EnginePool::Lease lease, std::string_view data) {
  // poppler takes the length as an int, so anything above 2147483647 bytes is refused before the
  // cast below.
  if (data.size() > std::size_t(std::numeric_limits<int>::max())) return fail("open pdf: pdf: file too large");
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.data(), int(data.size())));
  if (!doc) return fail("open pdf: pdf: not a readable PDF document");
  if (doc->is_locked()) return failKind(std::string(kPasswordRequired), "open pdf: pdf: incorrect password");
  return Open{std::move(lease), std::move(doc)};
}

Result<Open> open(std::string_view data) {
  // The lease is taken before parsing, so opening a document counts towards the limit too.
  auto lease = MOVANTRA_TRY(pool().acquire(kEngineWait));
  return openWith(std::move(lease), data);
}

Result<int> pageCount(const poppler::document& doc) {
  int n = doc.pages();
  if (n < 0) return fail("page count: pdf: unreadable page tree");
  return n;
}

}  // namespace

double renderDPI(double longerSidePoints) {
  // Written as a negated comparison so that NaN, like zero or a negative side, gets the default
  // resolution.
  if (!(longerSidePoints > 0)) return kRenderDPI;
  // 72 points make an inch. A side of 842 points gives 1600 * 72 / 842, about 136.8 dpi; up to 768
  // points the result stays at 150.
  return std::min(double(kRenderDPI), kRenderMaxSide * 72.0 / longerSidePoints);
}

Result<int> pdfPageCount(std::string_view data) {
  auto o = MOVANTRA_TRY(open(data));
  return pageCount(*o.doc);
}

Result<Text> extractPDFText(std::string_view data) {
  auto o = MOVANTRA_TRY(open(data));
  auto n = MOVANTRA_TRY(pageCount(*o.doc));
  if (n <= 0) return Text{};
  Text out;
  std::size_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out.text += "\n\n";
    out.text += fmt::format("<!-- page {} -->\n", i + 1);
    std::unique_ptr<poppler::page> page(o.doc->create_page(i));
    // A page that cannot be created adds nothing to sum but still counts in n, which lowers the
    // average.
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    std::string_view t(utf8.data(), utf8.size());
    out.text += t;
    sum += trimSpace(t).size();
  }
  // Only trimmed page text counts, in UTF-8 bytes and without the markers. Three pages need 120
  // bytes together, so one full page can make up for two blank ones.
  out.usable = sum >= std::size_t(40) * std::size_t(n);
  return out;
}

namespace {

Result<image::Image> renderPage(const poppler::document& doc, int pageIndex) {
  std::unique_ptr<poppler::page> page(pageIndex >= 0 && pageIndex < doc.pages() ? doc.create_page(pageIndex) : nullptr);
  if (!page) return fail("render page {}: pdf: no such page", pageIndex);
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  // Four bytes per pixel, the layout the conversion to an image below relies on.
  renderer.set_image_format(poppler::image::format_argb32);
  // At most kRenderMaxSide pixels on the page's longer side: a large page
  // box drawn at the full resolution would take gigabytes.
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  const double longer = std::max(box.width(), box.height());
  const double dpi = renderDPI(longer);
  // Taken with the engine lease already held and kept until return, so it covers drawing,
  // conversion and scaling. Its error kind is passed on unchanged.
  auto slot = image::acquireDecodeSlot();
  if (!slot) return failKind(slot.error().kind, "render page {}: {}", pageIndex, slot.error().message);
  poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
  if (!rendered.is_valid()) return fail("render page {}: pdf: rendering failed", pageIndex);
  // Native-endian ARGB words are blue, green, red, alpha in memory here.
  auto img = image::imageFromBGRA(reinterpret_cast<const unsigned char*>(rendered.const_data()), rendered.width(),
                                  rendered.height(), rendered.bytes_per_row());
  if (!img) return fail("render page {}: {}", pageIndex, img.error().message);
  // The dpi already keeps the longer side near the limit; this step enforces it on the final pixel
  // size.
  return image::resizeImageMax(*img, kRenderMaxSide);
}

// Takes the whole Result so that a rendering error passes through with its kind and message
// intact.
Result<std::string> jpegOf(const Result<image::Image>& img) {
  if (!img) return std::unexpected(img.error());
  auto jpeg = image::encodeJPEG(*img, kJPEGQuality);
  if (!jpeg) return wrapErr(jpeg.error(), "encode jpeg");
  return base64Encode(*jpeg);
}

}  // namespace

Result<image::Image> renderPDFPageImage(std::string_view data, int pageIndex) {
  auto o = MOVANTRA_TRY(open(data));
  return renderPage(*o.doc, pageIndex);
}

Result<std::string> renderPDFPageJPEG(std::string_view data, int pageIndex) {
  return jpegOf(renderPDFPageImage(data, pageIndex));
}

Result<std::string> runWithinBudget(Duration budget, std::function<Result<std::string>()> work) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> result;
  };
  // Shared ownership keeps the mutex, condition and result alive for a thread that finishes after
  // the caller has given up.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    // Runs without the lock; holding it here would keep the caller from returning when the budget
    // ends. Work must not throw, since an exception leaving the thread ends the process.
    auto r = work();
    std::lock_guard lock(shared->mu);
    shared->result = std::move(r);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, budget, [&] { return shared->result.has_value(); }))
    return failKind(std::string(kOverBudget), "pdf: over the time budget of {}", formatDuration(budget));
  return std::move(*shared->result);
}

Result<std::string> renderPDFPageJPEGWithin(std::string_view data, int pageIndex, Duration budget) {
  // The copy is made before the thread starts, as data may be gone once the caller gives up.
  // Waiting for an engine happens inside the work and so uses up budget here.
  return runWithinBudget(budget, [copy = std::string(data), pageIndex] { return renderPDFPageJPEG(copy, pageIndex); });
}

PagesAndFirstPage pdfPagesAndFirstPageWithin(std::string_view data, Duration budget) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<int>> pages;
    std::optional<Result<std::string>> first;
  };
  // The engine is taken before the clock starts: neither the wait for a
  // free one nor the library's start on first use is the file's cost.
  auto lease = pool().acquire(kEngineWait);
  if (!lease) return {.pages = std::unexpected(lease.error()), .first = std::unexpected(lease.error())};
  auto shared = std::make_shared<Shared>();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // The thread ends on its own past the budget; what it finds then is dropped.
  std::thread([shared, copy = std::string(data), lease = std::move(*lease)]() mutable {
    auto set = [&](auto& slot, auto value) {
      std::lock_guard lock(shared->mu);
      slot = std::move(value);
      shared->cv.notify_all();
    };
    auto o = openWith(std::move(lease), copy);
    // Only pages is set on this path; the waiter's predicate treats a failed count as final.
    if (!o) return set(shared->pages, Result<int>(std::unexpected(o.error())));
    auto n = pageCount(*o->doc);
    const bool none = !n || *n < 1;
    set(shared->pages, n);
    if (none) return set(shared->first, Result<std::string>(fail("render page 0: pdf: no such page")));
    set(shared->first, jpegOf(renderPage(*o->doc, 0)));
  }).detach();
  std::unique_lock lock(shared->mu);
  // Waiting ends early once the first page is there, the count has failed or the document has no
  // pages. A count of 1 or more alone keeps it waiting for the page.
  shared->cv.wait_until(lock, deadline, [&] {
    return shared->pages && (shared->first || !*shared->pages || **shared->pages < 1);
  });
  auto over = [&](std::string_view what) {
    return failKind(std::string(kOverBudget), "pdf: {} over the time budget of {}", what, formatDuration(budget));
  };
  // A partial result survives the deadline: with 12 pages counted and the drawing still running,
  // pages is 12 and first is kOverBudget.
  PagesAndFirstPage out{.pages = shared->pages ? *shared->pages : Result<int>(over("page count")),
                        .first = Result<std::string>(over("first page"))};
  // A finished first page wins; otherwise a failed or late count also becomes the error of first,
  // so both fields tell the same cause.
  if (shared->first) out.first = *shared->first;
  else if (!out.pages) out.first = std::unexpected(out.pages.error());
  else if (*out.pages < 1) out.first = fail("render page 0: pdf: no such page");
  return out;
}

}  // namespace movantra::pdf
