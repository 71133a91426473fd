/*
 * Exercises the PDF functions on documents built in memory: counting pages, extracting the text
 * layer, rendering to an image or a base64 JPEG, and giving up on work that takes too long.
 * Failures are told apart by message prefix and error kind, so that a broken file, a missing
 * password and an exceeded budget stay distinct. The last two tests use EnginePool directly with a
 * start function of their own, which lets them check leases, waiting and a failed start without
 * any document.
 */
#include "pdf/pdf.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "pdf_fixtures.hpp"

namespace movantra::pdf {
namespace {

namespace fx = movantra::testing::pdfs;
using namespace std::chrono_literals;

// The text of one page between its marker and the next one.
std::string pageText(const std::string& all, int page) {
  // Follows the layout of the extracted text: a marker line, the page, then an empty line before
  // the next marker. The last page runs to the end. The word for a missing marker keeps a lost
  // page from looking like a blank one.
  std::string marker = "<!-- page " + std::to_string(page) + " -->\n";
  auto at = all.find(marker);
  if (at == std::string::npos) return "<missing>";
  at += marker.size();
  auto end = all.find("\n\n<!-- page ", at);
  return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(PDF, TextLayerIsUsableFromFortyBytesAPageOnAverage) {
  struct Case {
    std::vector<int> lengths;
    bool usable;
  };
  // The limit applies to the sum, 40 bytes times the number of pages, and blank pages count too.
  // Three pages need 120, so one empty page does not spoil a document whose other pages hold
  // enough.
  const Case cases[] = {
      {{50, 0, 80}, true},   // 130 ≥ 120
      {{50, 0, 60}, false},  // 110 < 120
      {{40}, true},
      {{39}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (int n : c.lengths) texts.push_back(std::string(std::size_t(n), 'A'));
    std::string doc = fx::makePDF(texts);
    auto count = pdfPageCount(doc);
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, int(c.lengths.size()));
    auto text = extractPDFText(doc);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->usable, c.usable) << text->text;
    // The index starts at 0 and the markers at 1. The text is trimmed because the text layer may
    // carry white space around the line.
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
      EXPECT_EQ(std::string(trimSpace(pageText(text->text, int(i) + 1))), texts[i]) << "page " << i + 1;
  }
}

TEST(PDF, PagesAreMarkedAndJoinedByAnEmptyLine) {
  auto text = extractPDFText(fx::makePDF({"First page text", "   ", "Third"}));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(text->text.starts_with("<!-- page 1 -->\nFirst page text")) << text->text;
  // The page of blanks still gets its marker, so page numbers in the text stay in step with the
  // document.
  EXPECT_NE(text->text.find("\n\n<!-- page 2 -->\n"), std::string::npos);
  EXPECT_NE(text->text.find("\n\n<!-- page 3 -->\nThird"), std::string::npos);
  EXPECT_FALSE(text->usable);
}

TEST(PDF, JunkAndPasswordProtectedFilesFailAtOpening) {
  const std::string junk = "%PDF-1.7 this is no document";
  EXPECT_TRUE(pdfPageCount(junk).error().message.starts_with("open pdf: "));
  EXPECT_TRUE(extractPDFText(junk).error().message.starts_with("open pdf: "));
  EXPECT_TRUE(renderPDFPageJPEG(junk, 0).error().message.starts_with("open pdf: "));
  // A damaged file must not be reported as locked, or a user would be asked for a password that
  // cannot help.
  EXPECT_FALSE(pdfPageCount(junk).error().is(kPasswordRequired));

  std::string locked = fx::encryptPDF(fx::makePDF({"secret text on the page"}), "geheim");
  for (const Error& e : {pdfPageCount(locked).error(), extractPDFText(locked).error()}) {
    EXPECT_TRUE(e.message.starts_with("open pdf: ")) << e.message;
    EXPECT_TRUE(e.is(kPasswordRequired)) << e.message;
  }
}

TEST(PDF, RendersAPageAt150DotsPerInchWithinTheSizeCap) {
  std::string doc = fx::makePDF({"one", "two"});
  // Page indexes start at 0 here: 1 is the second page, and 2 is the first one past the end.
  auto img = renderPDFPageImage(doc, 1);
  ASSERT_TRUE(img) << img.error().message;
  // A4 at 150 dpi: 1240 × 1754, cut down to 1600 on the long side.
  EXPECT_EQ(img->height(), 1600);
  // The width follows from the ratio of the sides: 1240 × 1600 / 1754 is about 1131, give or take
  // the rounding.
  EXPECT_NEAR(img->width(), 1131, 2);
  auto past = renderPDFPageImage(doc, 2);
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().message.starts_with("render page 2: ")) << past.error().message;

  auto jpeg = renderPDFPageJPEG(doc, 0);
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  auto bytes = base64Decode(*jpeg);
  ASSERT_TRUE(bytes);
  // These three bytes open a JPEG file. The check comes after decoding because the function
  // returns base64 text.
  EXPECT_TRUE(bytes->starts_with("\xFF\xD8\xFF"));
  auto size = image::headerSize(*bytes);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->height, 1600);
}

// A large page box is drawn at the resolution that gives 1600 px on its
// longer side, not at 150 dpi (15,000 px for 100 inches).
TEST(PDF, LargePagesRenderAtTheResolutionOfTheSizeCap) {
  // The argument is the longer side in points, 72 to the inch. 500 points give about 1042 px at
  // 150 dpi and stay below the cap; 7200 points are 100 inches, and 1600 / 100 = 16. A side of 0
  // gives the normal 150 dpi instead of a division by zero.
  EXPECT_DOUBLE_EQ(renderDPI(500), 150);
  EXPECT_DOUBLE_EQ(renderDPI(7200), 16);
  EXPECT_DOUBLE_EQ(renderDPI(0), 150);
  auto img = renderPDFPageImage(fx::pagePDF(7200, 3600), 0);
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_EQ(img->width(), 1600);
  EXPECT_NEAR(img->height(), 800, 1);
}

// Work that outlasts its budget is given up on; the caller has its answer
// at the budget and the work ends later on its own.
TEST(PDF, RenderingPastItsBudgetIsGivenUp) {
  // The work may still run after the call has returned, so it shares ownership of what it touches.
  // share() makes the captured future copyable, and the closure with it.
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  auto over = runWithinBudget(50ms, [gate = release->get_future().share(), ended] {
    gate.wait();
    ended->set_value();
    return Result<std::string>("late");
  });
  // The gate is still shut at this point, so having an answer at all shows that the caller did not
  // wait for the work.
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(kOverBudget)) << over.error().message;
  auto endedFuture = ended->get_future();
  release->set_value();
  // Abandoned work is not cancelled: once the gate opens it runs to its end.
  EXPECT_EQ(endedFuture.wait_for(10s), std::future_status::ready);

  auto quick = runWithinBudget(10s, [] { return Result<std::string>("done"); });
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, "done");

  std::string doc = fx::makePDF({"one"});
  auto jpeg = renderPDFPageJPEGWithin(doc, 0, 30s);
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(*jpeg, *renderPDFPageJPEG(doc, 0));
  auto junk = renderPDFPageJPEGWithin("%PDF-1.4 junk", 0, 30s);
  ASSERT_FALSE(junk);
  // A failure within the budget keeps its own error and is not turned into a timeout.
  EXPECT_FALSE(junk.error().is(kOverBudget));
}

TEST(PDF, EmptyDocumentGivesAnEmptyUnusableText) {
  // A document of one blank page has a page; a document without pages is
  // not something cairo writes, so the blank page stands for the low end.
  auto text = extractPDFText(fx::makePDF({""}));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text.starts_with("<!-- page 1 -->\n"));
  EXPECT_EQ(std::string(trimSpace(pageText(text->text, 1))), "");
  EXPECT_FALSE(text->usable);
}

TEST(EnginePool, HandsOutAtMostItsCapacityAndWaitsForAReturn) {
  EnginePool pool(4, [] { return Result<void>(); });
  std::vector<EnginePool::Lease> held;
  for (int i = 0; i < 4; ++i) {
    auto l = pool.acquire(1s);
    ASSERT_TRUE(l);
    // The lease is moved into the vector to keep the engine taken. The emptied lease in l must
    // give nothing back when it is destroyed, which the count of 4 confirms.
    held.push_back(std::move(*l));
  }
  EXPECT_EQ(pool.inUse(), 4);
  auto refused = pool.acquire(20ms);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("get pdfium instance: ")) << refused.error().message;

  // The fifth caller gets the engine the moment one comes back.
  auto fifth = std::async(std::launch::async, [&] { return pool.acquire(10s).has_value(); });
  EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout);
  // Destroying a lease returns its engine; no separate call is needed.
  held.pop_back();
  EXPECT_TRUE(fifth.get());
  EXPECT_EQ(pool.inUse(), 3);  // the fifth's lease has gone again with its task
}

TEST(EnginePool, AFailedStartIsKeptAndNotRetried) {
  std::atomic<int> starts = 0;
  EnginePool pool(4, [&]() -> Result<void> {
    // The counter is atomic because the start function may run on any of the eight threads that
    // race for the first engine.
    ++starts;
    return fail("engine library missing");
  });
  std::vector<std::thread> callers;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      auto l = pool.acquire(1s);
      if (!l && l.error().message == "init pdfium: engine library missing") ++failures;
    });
  // Joining comes before the counters are read, and the threads hold references to the locals
  // here. One start and eight failures mean that every caller got the stored error.
  for (auto& t : callers) t.join();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(failures.load(), 8);
}

}  // namespace
}  // namespace movantra::pdf
