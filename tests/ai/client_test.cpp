/*
 * Tests the client for the language-model service against FakeLLM, a local server that gives
 * prepared answers and records the requests it saw. The calls take no address, so base URL and
 * timeouts are settings of the whole process, and a call goes to the fake made last. The tests pin
 * the request bodies, the exact error texts, the time limits and the refusals that happen before
 * anything is sent. LogLines swaps the default log handler to show that the key is never logged.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "ai/client.hpp"
#include "ai/extract.hpp"
#include "fake_llm.hpp"
#include "log/log.hpp"

namespace movantra::ai {
namespace {

using namespace std::chrono_literals;
using movantra::testing::FakeLLM;

// Long and distinctive, so that finding it in an error or a log line cannot be chance.
constexpr std::string_view kKey = "sk-test-0123456789";

// Every log line written while it lives.
class LogLines {
 public:
  // The old handler is saved before the new one replaces it. The new one holds this, so the object
  // has to stay where it is for as long as it is installed.
  LogLines() : previous_(log::defaultHandler()) {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Debug, [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }));
  }
  // The body of a destructor runs before the members are destroyed, so the handler is replaced
  // while lines_ and mu_ still exist.
  ~LogLines() { log::setDefault(previous_); }
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, since a server or client thread may still be logging.
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::shared_ptr<log::Handler> previous_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(OCRCall, MarksEveryPageWithTextAndSendsTheDocument) {
  FakeLLM llm;
  llm.answer("/v1/ocr", 200,
             R"({"pages":[{"index":0,"markdown":""},{"index":1,"markdown":"x"},{"index":2,"markdown":"y"}],"model":"m"})");
  auto text = callMistralOCR(kKey, "image_url", "data:image/jpeg;base64,AAAA", "");
  ASSERT_TRUE(text) << text.error().message;
  // The service counts pages from 0 and the marker from 1, so index 1 becomes page 2. The first
  // page has no text and gets no marker, yet the others keep their numbers.
  EXPECT_EQ(*text, "<!-- page 2 -->\nx\n\n<!-- page 3 -->\ny");
  auto seen = llm.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/ocr");
  EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(kKey));
  EXPECT_EQ(seen[0].contentType, "application/json");
  // The body is compared as text, so the order of the keys counts as well.
  EXPECT_EQ(seen[0].body,
            R"({"model":"mistral-ocr-latest","document":{"type":"image_url","image_url":"data:image/jpeg;base64,AAAA"}})");
  // Only the two headers of ours besides the transport's own.
  for (const auto& h : seen[0].headerNames)
    EXPECT_TRUE(h == "Host" || h == "Content-Type" || h == "Authorization" || h == "Content-Length") << h;

  // Every page empty: an empty text without an error.
  FakeLLM empty;
  empty.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":""}]})");
  // A document_url call takes its data from the fourth argument, where image_url uses the third.
  EXPECT_EQ(callMistralOCR(kKey, "document_url", "", "data:application/pdf;base64,AA"), "");
}

TEST(OCRCall, ErrorTextsNameWhatWentWrong) {
  // 12 characters of opening tags, 300 of filler and 14 of closing tags make 326, more than the
  // 200 that an error text quotes.
  std::string html = "<html><body>" + std::string(300, 'x') + "</body></html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    // An error object wins even with status 200 and pages present. With a failing status its
    // message is used when there is one, and otherwise the status and the raw body.
    std::string want;
  } cases[] = {
      {"error object with pages", 200, R"({"pages":[{"index":0,"markdown":"x"}],"error":{"message":"bad doc"}})",
       "mistral OCR error: bad doc"},
      {"no pages", 200, R"({"pages":[]})", "mistral OCR returned no pages"},
      {"401 without an error object", 401, R"({"detail":"Unauthorized"})",
       R"(mistral OCR API error: HTTP 401: {"detail":"Unauthorized"})"},
      {"401 with one", 401, R"({"error":{"message":"invalid key"}})", "mistral OCR API error: invalid key"},
  };
  for (const auto& c : cases) {
    FakeLLM llm;
    llm.answer("/v1/ocr", c.status, c.body);
    auto r = callMistralOCR(kKey, "image_url", "data:image/jpeg;base64,AA", "");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
  }
  FakeLLM llm;
  llm.answer("/v1/ocr", 502, html);
  auto r = callMistralOCR(kKey, "image_url", "x", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("decode OCR response (HTTP 502): ")) << r.error().message;
  // The quoted part is the 12 characters of the tags and 188 of the filler.
  EXPECT_TRUE(r.error().message.ends_with("(body: " + html.substr(0, 200) + ")")) << r.error().message;
}

// Each call puts its own words before the same kinds of failure, so a message tells which step
// failed. The booklet call differs on a failing status: it names the status but leaves out the
// body.
TEST(ChatCalls, ErrorTextsOfTheThreeCalls) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text, invoice, booklet;
  } cases[] = {
      {"error object", 200, R"({"error":{"message":"quota"}})", "mistral text error: quota",
       "mistral extract error: quota", "mistral booklet extract error: quota"},
      {"no choices", 200, R"({"choices":[]})", "mistral text returned no choices", "mistral extract returned no choices",
       "mistral booklet extract returned no choices"},
      {"401", 401, R"({"detail":"no"})", R"(mistral text API error: HTTP 401: {"detail":"no"})",
       R"(mistral extract API error: HTTP 401: {"detail":"no"})", "mistral booklet extract error: HTTP 401"},
      {"401 empty", 401, "{}", "mistral text API error: HTTP 401: {}", "mistral extract API error: HTTP 401: {}",
       "mistral booklet extract error: HTTP 401"},
      {"not JSON", 502, "<html>", "decode text response (HTTP 502): ", "decode extract response (HTTP 502): ",
       "decode booklet extract (HTTP 502): "},
  };
  for (const auto& c : cases) {
    FakeLLM llm;
    llm.answer("/v1/chat/completions", c.status, c.body);
    auto t = callMistralText(kKey, "mistral-small-latest", "p");
    auto i = callMistralExtract(kKey, "doc", 1024);
    auto b = callBookletExtract(kKey, "doc", 4096);
    // Fails as soon as one of the three calls succeeds; the error() calls below need all three to
    // have failed.
    ASSERT_FALSE(t || i || b) << c.name;
    // Only the start is compared, because after a decoding failure the rest of the message depends
    // on the details of that failure.
    EXPECT_TRUE(t.error().message.starts_with(c.text)) << c.name << ": " << t.error().message;
    EXPECT_TRUE(i.error().message.starts_with(c.invoice)) << c.name << ": " << i.error().message;
    EXPECT_TRUE(b.error().message.starts_with(c.booklet)) << c.name << ": " << b.error().message;
  }
}

TEST(ChatCalls, TimeOutsAreTheCallsOwn) {
  FakeLLM llm;
  SetTimeouts({.OCR = 200ms, .Extract = 200ms, .Text = 200ms});
  // The answer comes after 700 ms against a limit of 200 ms. It would be a valid one, so a failure
  // here can only come from the time limit.
  llm.answer("/v1/chat/completions", 200, R"({"choices":[{"message":{"content":"{}"}}]})", 700ms);
  // In time, this answer would also be an error, "returned no pages", so the prefix checked below
  // is what proves the timeout.
  llm.answer("/v1/ocr", 200, R"({"pages":[]})", 700ms);
  auto t = callMistralText(kKey, "m", "p");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().message.starts_with("call mistral text: ")) << t.error().message;
  auto o = callMistralOCR(kKey, "image_url", "x", "");
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().message.starts_with("call mistral OCR: ")) << o.error().message;
  auto i = callMistralWithDoc(kKey, "image_url", "x", "", 1);
  ASSERT_FALSE(i);
  // The call with a document runs OCR first and puts its own step name before the inner message,
  // so the two prefixes stack.
  EXPECT_TRUE(i.error().message.starts_with("OCR step: call mistral OCR: ")) << i.error().message;
}

TEST(ChatCalls, SendsOneUserMessageAndStripsTheFence) {
  FakeLLM llm;
  llm.chat("  ```json\n{\"a\":1}\n```  ");
  auto t = callMistralText(kKey, "mistral-small-latest", "the prompt");
  ASSERT_TRUE(t) << t.error().message;
  // The spaces around the answer, the opening fence with its language word and the closing fence
  // are all gone; only the JSON between them is left.
  EXPECT_EQ(*t, R"({"a":1})");
  EXPECT_EQ(llm.seen()[0].body,
            R"({"model":"mistral-small-latest","messages":[{"role":"user","content":"the prompt"}],)"
            R"("response_format":{"type":"json_object"},"max_tokens":512})");
}

TEST(Transport, SafeForms) {
  struct URLCase {
    const char* url;
    bool ok;
  } urls[] = {{"https://api.mistral.ai", true},  {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
              {"http://[::1]:9", true},           {"http://api.mistral.ai", false}, {"http://10.0.0.1", false},
              {"ftp://127.0.0.1", false},         {"not a url", false}};
  // https is accepted for a remote host, plain http only for loopback names and addresses. An
  // address in a private network does not count as loopback.
  for (const auto& c : urls) EXPECT_EQ(checkBaseURL(c.url).has_value(), c.ok) << c.url;

  FakeLLM llm;
  llm.chat("{}");
  // A key that would break the header is refused before anything is sent.
  auto bad = callMistralText("sk\r\nX-Evil: 1", "m", "p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "create text request: api key holds a control character");
  EXPECT_TRUE(llm.seen().empty());

  // An answer past the cap is refused, not read.
  FakeLLM big;
  // Ten bytes over the limit; the message names the limit itself, 1048576 bytes, and not the size
  // of the answer.
  big.answer("/v1/chat/completions", 200, std::string(kMaxChatAnswer + 10, ' '));
  auto cut = callMistralText(kKey, "m", "p");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "read text response: answer larger than 1048576 bytes");

  // Redirects are not followed.
  FakeLLM moved;
  // The 302 is reported like any failing status, with the body quoted because it holds no error
  // object. The single request seen shows that no second one followed.
  moved.answer("/v1/chat/completions", 302, "{}");
  auto r = callMistralText(kKey, "m", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "mistral text API error: HTTP 302: {}");
  EXPECT_EQ(moved.seen().size(), 1u);

  // Plain http elsewhere than loopback is refused.
  SetBaseURL("http://192.0.2.1");
  auto remote = callMistralText(kKey, "m", "p");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().message, "create text request: LLM base URL must use https outside loopback");
  // The base URL outlives this test's calls, so it is set back from the refused address while the
  // fake is still alive.
  SetBaseURL(moved.base());
}

TEST(Transport, TheKeyIsInNoLogLine) {
  // Declared outside the block so that it also catches what is logged while the fake server shuts
  // down; the lines are read only after that.
  LogLines logs;
  {
    FakeLLM llm;
    SetTimeouts({.OCR = 200ms, .Extract = 200ms, .Text = 200ms});
    llm.answer("/v1/chat/completions", 401, R"({"error":{"message":"key rejected"}})");
    llm.answer("/v1/ocr", 200, "{}", 600ms);
    // Both calls finish before the loop body starts. One fails by a rejected key and the other by
    // the time limit, 600 ms against 200 ms, so two different error paths are searched for the
    // key.
    for (auto r : {callMistralText(kKey, "m", "p"), callMistralOCR(kKey, "image_url", "x", "")}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message.find(kKey), std::string::npos);
      // Logs the error as an application would, which also makes sure that there is a line to
      // search.
      log::Error("ai call failed", {{"error", r.error()}});
    }
  }
  auto lines = logs.lines();
  // Without this check an empty list would let the loop below pass without looking at anything.
  EXPECT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_EQ(l.find(kKey), std::string::npos) << l;
}

}  // namespace
}  // namespace movantra::ai
