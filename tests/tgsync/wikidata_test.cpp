/*
 * Checks how answers of the Wikidata query service turn into records of id, label and count, first
 * by handing JSON text straight to the parser, then by fetching from a fake endpoint. The two
 * string builders make the JSON for both. A single unusable binding is dropped while a malformed
 * answer fails as a whole, and the fetch tests add the form of the request, an HTTP error, the
 * size cap and an expired deadline. An answer is set on the fake before the fetch that is to
 * receive it.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tgsync/wikidata.hpp"

namespace movantra::tgsync {
namespace {

using testing::FakeSPARQL;

// The items go in raw, so a caller joins several bindings with commas or pads them with blanks.
std::string bindingsOf(const std::string& items) { return R"({"head":{"vars":[]},"results":{"bindings":[)" + items + "]}}"; }

// Nothing is escaped, so the arguments must not hold quotes or backslashes. A null label leaves
// the itemLabel member out altogether.
std::string binding(const std::string& item, const std::string& count, const char* label = nullptr) {
  std::string b = R"({"item":{"type":"uri","value":")" + item + R"("},"count":{"type":"literal","value":")" + count + R"("})";
  if (label) b += std::string(R"(,"itemLabel":{"type":"literal","value":")") + label + R"("})";
  return b + "}";
}

TEST(ProductionAnswer, BindingsToRecords) {
  struct Case {
    const char* name;
    std::string item, count;
    const char* label;
    std::string qid;  // "" when the binding is dropped
    int64_t produced;
  };
  const std::string e = "http://www.wikidata.org/entity/";
  const Case cases[] = {
      {"a decimal count", e + "Q911323", "1234.0", "Nissan Leaf", "Q911323", 1234},
      {"a signed count", e + "Q1", "+7", "x", "Q1", 7},
      {"no slash: the whole text", "Q42", "3", "y", "Q42", 3},
      {"no label", e + "Q2", "5", nullptr, "Q2", 5},
      {"zero", e + "Q3", "0", "z", "", 0},
      {"negative", e + "Q4", "-5", "z", "", 0},
      {"text", e + "Q5", "many", "z", "", 0},
      {"an exponent", e + "Q6", "1e6", "z", "", 0},
      {"a trailing slash", e + "Q7/", "9", "z", "", 0},
  };
  // A dropped binding still gives a successful parse with an empty list. "1234.0" is accepted and
  // yields 1234, while "1e6" is dropped although it is a number too.
  for (const auto& c : cases) {
    auto r = parseProductionAnswer(bindingsOf(binding(c.item, c.count, c.label)));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    if (c.qid.empty()) {
      EXPECT_TRUE(r->empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r->size(), 1u) << c.name;
    EXPECT_EQ((*r)[0].QID, c.qid) << c.name;
    EXPECT_EQ((*r)[0].Produced, c.produced) << c.name;
    // The label may be null, and a null pointer must not be compared with a string, so a missing
    // label is expected as empty text.
    EXPECT_EQ((*r)[0].Label, c.label ? c.label : "") << c.name;
  }

  // Binding order is kept, repeats included; no bindings is no error.
  auto two = parseProductionAnswer(bindingsOf(binding("Q1", "1") + "," + binding("Q2", "2") + "," + binding("Q1", "3")));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 3u);
  EXPECT_EQ((*two)[2].Produced, 3);
  auto none = parseProductionAnswer(R"({"results":{"bindings":[]}})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Cut-off text, an object in place of the bindings array and a number in place of a string value
  // each fail the whole answer, unlike an unusable count text.
  EXPECT_FALSE(parseProductionAnswer(R"({"results":{"bindings":[)"));
  EXPECT_FALSE(parseProductionAnswer(R"({"results":{"bindings":{}}})"));
  EXPECT_FALSE(parseProductionAnswer(R"({"results":{"bindings":[{"item":{"value":7}}]}})"));
}

TEST(ProductionQuery, TextAndEscape) {
  EXPECT_EQ(kProductionQuery.size(), 170u);
  // A space becomes a plus, so a real plus has to become %2B. The letter ä is escaped as its two
  // UTF-8 bytes, C3 and A4.
  EXPECT_EQ(queryEscape("a b+c/ä~._-\t\"{}"), "a+b%2Bc%2F%C3%A4~._-%09%22%7B%7D");
}

TEST(ProductionQuery, AnswersOfTheEndpoint) {
  FakeSPARQL sparql;
  Client client("ops@example.org");
  RunContext run;
  sparql.answer(200, bindingsOf(binding("http://www.wikidata.org/entity/Q911323", "500000", "Nissan Leaf")));
  auto ok = fetchWikidataProduction(run, client, sparql.endpoint());
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].QID, "Q911323");
  auto seen = sparql.last();
  EXPECT_EQ(seen.target, "/sparql?format=json&query=" + queryEscape(kProductionQuery));
  EXPECT_EQ(seen.userAgent, "movantra-tgsync/1.0 (+opendata inspection; contact ops@example.org)");
  EXPECT_EQ(seen.accept, "application/sparql-results+json");

  sparql.answer(503, "busy");
  auto busy = fetchWikidataProduction(run, client, sparql.endpoint());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "wikidata: 503 Service Unavailable");

  // Only 32 MiB are read: a longer answer is cut and no longer decodes.
  std::string big = bindingsOf(binding("Q1", "1") + "," + std::string(kProductionAnswerCap, ' ') + binding("Q2", "2"));
  // The padding is blanks, which JSON allows between values, so the full text is valid. The second
  // binding starts past the cap, and only the cut makes decoding fail.
  sparql.answer(200, big);
  auto cut = fetchWikidataProduction(run, client, sparql.endpoint());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message.rfind("decode wikidata answer", 0), 0u) << cut.error().message;

  RunContext ended;
  // The deadline is already reached when the fetch begins, so no waiting is needed.
  ended.deadline = Clock::now();
  auto late = fetchWikidataProduction(ended, client, sparql.endpoint());
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message.find("context deadline exceeded"), std::string::npos) << late.error().message;
}

}  // namespace
}  // namespace movantra::tgsync
