/*
 * Catches finished log records in memory and checks the text and JSON formats, the level filter
 * and the level parser. The record tests install a capturing handler as the process-wide default,
 * log through the free functions and then read the captured lines. Their fixture puts an ordinary
 * text handler back after each test.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace movantra::log {
namespace {

struct Capture {
  std::vector<std::string> lines;
  std::shared_ptr<Handler> handler(Format f, Level min = Level::Info) {
    return contextHandler(makeHandler(f, min, [this](std::string_view l) { lines.emplace_back(l); }));
  }
};

class LogTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, when the default handler still points at the dead
  // Capture, so nothing may log before this replaces it.
  void TearDown() override { setDefault(contextHandler(makeHandler(Format::Text, Level::Info))); }
};

TEST_F(LogTest, TextRecordQuotesWhereNeeded) {
  Capture cap;
  setDefault(cap.handler(Format::Text));
  Info("server listening", {{"addr", "[::]:8080"}, {"note", "two words"}, {"n", 3}, {"ok", true}, {"ms", 1.5},
                            {"empty", ""}, {"error", movantra::Error("boom")}});
  ASSERT_EQ(cap.lines.size(), 1u);
  const auto& l = cap.lines[0];
  EXPECT_TRUE(l.starts_with("time=")) << l;
  // The searched text runs from the space before level to the line break, so it fixes the field
  // order too.
  EXPECT_NE(l.find(" level=INFO msg=\"server listening\" addr=[::]:8080 note=\"two words\" n=3 ok=true ms=1.5 empty=\"\" error=boom\n"),
            std::string::npos)
      << l;
}

TEST_F(LogTest, JsonRecordCarriesRequestIdAndLevels) {
  Capture cap;
  setDefault(cap.handler(Format::Json, Level::Warn));
  Info("dropped");
  {
    RequestScope scope("abc");
    Warn("slow db query", {{"sql", "SELECT \"x\"\n"}, {"ms", int64_t(120)}});
  }
  Error("after", {});
  ASSERT_EQ(cap.lines.size(), 2u);
  auto j = nlohmann::ordered_json::parse(cap.lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // ordered_json keeps the keys as written; plain json would sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "sql", "ms", "request_id"}));
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["sql"], "SELECT \"x\"\n");
  EXPECT_EQ(j["request_id"], "abc");
  EXPECT_EQ(nlohmann::json::parse(cap.lines[1]).count("request_id"), 0u);
}

TEST(LogLevel, Parse) {
  EXPECT_EQ(parseLevel("WARN"), Level::Warn);
  EXPECT_EQ(parseLevel("warning"), Level::Info);
  EXPECT_EQ(parseLevel("Debug"), Level::Debug);
  EXPECT_EQ(parseLevel("error"), Level::Error);
  EXPECT_EQ(parseLevel(""), Level::Info);
}

}  // namespace
}  // namespace movantra::log
