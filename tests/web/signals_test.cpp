#include <gtest/gtest.h>

#include "web/signals.hpp"

namespace movantra::web {
namespace {

TEST(Signals, ReadsTypedFields) {
  auto s = Signals::Parse(R"({"name":"Golf","km":120500,"price":18900.5,"primary":true,"whole":3.0,
                              "regions":["carlist","backup-health"],"_busy":"x","form":{"plate":"ZH 1"},"gone":null})");
  ASSERT_TRUE(s) << s.error().what();
  std::string name, plate, gone = "kept";
  std::int64_t km = 0;
  double price = 0;
  bool primary = false;
  int whole = 0;
  std::vector<std::string> regions;
  auto r = s->read({{"name", &name}, {"km", &km}, {"price", &price}, {"primary", &primary}, {"whole", &whole},
                    {"regions", &regions}, {"form.plate", &plate}, {"gone", &gone}, {"absent", &gone}});
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(name, "Golf");
  EXPECT_EQ(km, 120500);
  EXPECT_EQ(price, 18900.5);
  EXPECT_TRUE(primary);
  EXPECT_EQ(whole, 3);
  EXPECT_EQ(regions, (std::vector<std::string>{"carlist", "backup-health"}));
  EXPECT_EQ(plate, "ZH 1");
  EXPECT_EQ(gone, "kept");  // null and absent leave the field alone
  EXPECT_TRUE(s->has("form.plate"));
  EXPECT_FALSE(s->has("gone"));
  EXPECT_EQ(s->get<double>("km").value(), 120500.0);  // a whole number is a number
  EXPECT_EQ(s->json("form"), R"({"plate":"ZH 1"})");
}

TEST(Signals, WrongTypesAreErrorsNamingTheSignal) {
  auto s = Signals::Parse(R"({"km":12.5,"big":3000000000,"huge":1e30,"text":"12","num":7,"flag":"true",
                              "list":["a",1],"neg":-1})");
  ASSERT_TRUE(s);
  struct Case {
    Result<void> r;
    const char* want;
  };
  std::int64_t i64 = 0;
  int i = 0;
  double d = 0;
  std::string str;
  bool b = false;
  std::vector<std::string> list;
  Case cases[] = {
      {s->read({{"km", &i64}}), "signal \"km\": want a whole number, got the number 12.5"},
      {s->read({{"big", &i}}), "signal \"big\": 3000000000 is out of range"},
      {s->read({{"huge", &i64}}), "signal \"huge\": 1e+30 is out of range"},
      {s->read({{"text", &d}}), "signal \"text\": want a number, got a text"},
      {s->read({{"text", &i}}), "signal \"text\": want a whole number, got a text"},
      {s->read({{"num", &str}}), "signal \"num\": want a text, got the number 7"},
      {s->read({{"flag", &b}}), "signal \"flag\": want a boolean, got a text"},
      {s->read({{"list", &list}}), "signal \"list[1]\": want a text, got the number 1"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r) << c.want;
    EXPECT_EQ(c.r.error().what(), c.want);
    EXPECT_TRUE(c.r.error().is(kBadSignals));
  }
  EXPECT_EQ(i64, 0);  // nothing truncated into the field
  EXPECT_EQ(s->get<int>("neg").value(), -1);
  EXPECT_EQ(s->get<std::int64_t>("big").value(), 3000000000);
}

TEST(Signals, FromRequests) {
  http::Request get;
  get.method = "GET";
  get.rawQuery = "region=carlist&datastar=%7B%22tabId%22%3A%2201J%22%2C%22q%22%3A%22a+b%26c%22%7D";
  auto s = ReadSignals(get);
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_EQ(s->get<std::string>("tabId").value(), "01J");
  EXPECT_EQ(s->get<std::string>("q").value(), "a b&c");

  get.rawQuery = "region=carlist";
  ASSERT_TRUE(ReadSignals(get));
  EXPECT_FALSE(ReadSignals(get)->has("tabId"));

  http::Request post;
  post.method = "QUERY";
  post.body = R"({"tabId":"T"})";
  EXPECT_EQ(ReadSignals(post)->get<std::string>("tabId").value(), "T");

  // Nested past the bound, also behind a byte-order mark the parser skips.
  std::string deep = R"({"tabId":"T","p":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string deepBOM = "\xEF\xBB\xBF" + deep;
  struct Case {
    std::string body;
    const char* want;
  } bad[] = {
      {"", "read signals: empty body"},
      {"{\"a\":", "read signals: body is not valid JSON"},
      {"[1,2]", "read signals: want a JSON object, got a list"},
      {deep, "read signals: nested deeper than 64 levels"},
      {deepBOM, "read signals: nested deeper than 64 levels"},
  };
  for (const auto& c : bad) {
    post.body = c.body;
    auto r = ReadSignals(post);
    ASSERT_FALSE(r) << c.body.substr(0, 40);
    EXPECT_EQ(r.error().what(), c.want);
    EXPECT_TRUE(r.error().is(kBadSignals));
  }
  EXPECT_EQ(queryParam("a=1&b=%E2%82%AC&c", "b"), "€");
  EXPECT_EQ(queryParam("a=1&c", "c"), "");
  EXPECT_EQ(queryParam("bad=%zz%4", "bad"), "%zz%4");
}

}  // namespace
}  // namespace movantra::web
