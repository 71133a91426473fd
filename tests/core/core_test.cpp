/*
 * Exercises the basic helpers the rest of the program builds on: durations, command-line flags,
 * cancellation, error results, writing and reading JSON, trimming and the text form of decoded
 * values. Most tests run a table of inputs with their expected results and print the input when a
 * row fails. The error tests instead send values through small functions that use MOVANTRA_TRY, to
 * see where a chain of calls stops. The tests keep no state between them and can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/govalue.hpp"
#include "core/jsonfield.hpp"
#include "core/jsonread.hpp"
#include "core/text.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/flags.hpp"

namespace movantra {
namespace {

TEST(Duration, ParseAndFormat) {
  using namespace std::chrono;
  struct Case {
    std::string in;
    std::optional<Duration> want;
  };
  // Three million hours are about 1.08e19 nanoseconds, more than the 9.22e18 a signed 64-bit count
  // can hold, so the text is refused rather than wrapped round. A number without a unit is refused
  // too, with "0" as the exception, and so is a trailing blank.
  std::vector<Case> cases = {
      {"1h", hours(1)},         {"90m", minutes(90)},      {"1h30m", minutes(90)},
      {"1.5s", milliseconds(1500)}, {".5s", milliseconds(500)}, {"100ms", milliseconds(100)},
      {"10us", microseconds(10)}, {"10\xC2\xB5s", microseconds(10)}, {"7ns", nanoseconds(7)},
      {"-1m", -minutes(1)},     {"+2s", seconds(2)},       {"0", Duration(0)},
      {"", std::nullopt},       {"90", std::nullopt},      {"1d", std::nullopt},
      {"1h ", std::nullopt},    {".s", std::nullopt},      {"3000000h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.in), c.want) << c.in;

  // Smaller units are written even when they are zero, as in 1h0m0s, but leading zero units are
  // left out. Below a second the unit itself changes, so 0.1 s reads 100ms.
  EXPECT_EQ(formatDuration(hours(1)), "1h0m0s");
  EXPECT_EQ(formatDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(formatDuration(milliseconds(100)), "100ms");
  EXPECT_EQ(formatDuration(seconds(30)), "30s");
  EXPECT_EQ(formatDuration(Duration(0)), "0s");
  EXPECT_EQ(formatDuration(-minutes(90)), "-1h30m0s");
}

TEST(Flags, ForwardsValuesAndStopsAtFirstNonFlag) {
  FlagSet fs("movantra");
  int64_t port;
  bool browser;
  std::string db;
  Duration every;
  fs.int64Var(&port, "port", 0, "HTTP port");
  fs.boolVar(&browser, "browser", true, "Auto-open browser on startup");
  fs.stringVar(&db, "db", "x.db", "Path to SQLite database file");
  fs.durationVar(&every, "demo-interval", std::chrono::hours(1), "How often");
  // Mixes one and two dashes, and values after an equals sign with values in the next argument.
  // Parsing ends at "extra", so the second -port is kept as plain text and the port stays 8080.
  ASSERT_TRUE(fs.parse({"-port", "8080", "--db=/tmp/a.db", "-browser=false", "-demo-interval", "90s", "extra", "-port", "1"}));
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(db, "/tmp/a.db");
  EXPECT_FALSE(browser);
  EXPECT_EQ(every, std::chrono::seconds(90));
  EXPECT_EQ(fs.rest(), (std::vector<std::string>{"extra", "-port", "1"}));
  EXPECT_TRUE(fs.isSet("port"));
}

TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string kind;
  };
  // The kind lets a caller tell a request for help from a mistake. The mistakes are an unknown
  // flag, a bad number, a missing value, a bad boolean and a third dash.
  std::vector<Case> cases = {
      {{"-x"}, "flag"},         {{"-port", "abc"}, "flag"}, {{"-port"}, "flag"},
      {{"-browser=maybe"}, "flag"}, {{"-h"}, "help"},          {{"-help"}, "help"},
      {{"---port=1"}, "flag"},
  };
  for (const auto& c : cases) {
    // A new set for each row, so that no row sees what an earlier parse left behind.
    FlagSet fs("movantra");
    int64_t port;
    bool browser;
    fs.int64Var(&port, "port", 0, "HTTP port");
    fs.boolVar(&browser, "browser", true, "b");
    auto r = fs.parse(c.args);
    // Has to stop here on success, because there would be no error for the next line to read.
    ASSERT_FALSE(r) << c.args[0];
    EXPECT_TRUE(r.error().is(c.kind)) << c.args[0] << ": " << r.error().message;
  }
  FlagSet fs("movantra");
  bool b;
  fs.boolVar(&b, "seed", false, "Populate database with sample data");
  // A boolean flag shows no value name after it, and its default of false isn't mentioned.
  EXPECT_NE(fs.usage().find("  -seed\n    \tPopulate database with sample data\n"), std::string::npos);
}

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  Context parent = Context::WithCancel();
  Context child = Context::WithCancel(parent);
  int calls = 0;
  child.onCancel([&] { ++calls; });
  // False means that the time ran out without a cancellation.
  EXPECT_FALSE(child.waitFor(std::chrono::milliseconds(1)));
  // Cancelling from a second thread shows that the wait is ended from outside and through the
  // parent.
  std::thread t([&] { parent.cancel(); });
  child.wait();
  // The counter is a plain int that the callback may change on the other thread; joining first
  // makes it sound to read below.
  t.join();
  parent.cancel();
  child.cancel();
  // Three cancellations reached the child, two through the parent and one direct, yet the callback
  // ran once.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(child.cancelled());
  // A child of a cancelled parent starts cancelled.
  EXPECT_TRUE(Context::WithCancel(parent).cancelled());
  EXPECT_FALSE(Context::Background().cancelled());
}

TEST(Error, WrapKeepsKind) {
  auto e = wrap(Error("disk full", "io"), "open database");
  EXPECT_EQ(e.message, "open database: disk full");
  EXPECT_TRUE(e.is("io"));
}

// MOVANTRA_TRY hands on the first error unchanged and yields the value
// (moved, so move-only values pass) when there is one.
Result<int> half(int x) {
  // Compared with 0 and not with 1, since the remainder of a negative odd number is -1 in C++.
  if (x % 2 != 0) return failKind("odd", "{} is odd", x);
  return x / 2;
}
Result<void> positive(int x) {
  if (x <= 0) return fail("{} is not positive", x);
  return ok();
}
Result<std::unique_ptr<int>> boxed(int x) { return std::make_unique<int>(x); }
// Divides by four through calls that can each fail. The counter behind steps shows how far it
// came: 6 passes the sign check and the first halving, then stops at 3 with a count of 2.
Result<int> quarterOfPositive(int x, int* steps) {
  MOVANTRA_TRY(positive(x));
  ++*steps;
  int h = MOVANTRA_TRY(half(x));
  ++*steps;
  // The inner macro returns from the whole function on an error, so boxed isn't called then. The
  // unique_ptr can't be copied, so the value has to be moved out of the result.
  auto box = MOVANTRA_TRY(boxed(MOVANTRA_TRY(half(h))));
  ++*steps;
  return *box;
}

TEST(Error, TryPassesTheFirstErrorOnAndYieldsValues) {
  struct Case {
    int in;
    int steps;
    std::string error;
  };
  for (const Case& c :
       {Case{8, 3, ""}, Case{-4, 0, "-4 is not positive"}, Case{3, 1, "3 is odd"}, Case{6, 2, "3 is odd"}}) {
    int steps = 0;
    auto r = quarterOfPositive(c.in, &steps);
    EXPECT_EQ(steps, c.steps) << c.in;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.in / 4);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.error);
      // The failing positive inputs stop in half, which sets the kind; -4 stops in positive, which
      // sets a different one or none.
      EXPECT_EQ(r.error().is("odd"), c.in > 0);
    }
  }
  // A std::expected, as the standard's members return it, converts back.
  std::expected<int, Error> plain = 5;
  Result<int> back = plain;
  EXPECT_EQ(back.value(), 5);
}

// A Result named by an lvalue is copied, not moved from: the caller's variable
// keeps its value after MOVANTRA_TRY yields it.
Result<size_t> lengthOf(const Result<std::string>& named) {
  auto s = MOVANTRA_TRY(named);
  return s.size();
}
// Takes a non-const reference because a const one couldn't show the fault: moving from a const
// string merely copies it.
Result<size_t> lengthOfMutable(Result<std::string>& named) {
  auto s = MOVANTRA_TRY(named);
  return s.size();
}

TEST(Error, AResultNamedByAnLvalueKeepsItsValue) {
  // At 43 characters the text lies on the heap, where a move takes the buffer and normally leaves
  // the source empty, so a mistaken move would show in the comparison.
  Result<std::string> named = std::string("a value longer than the small-string buffer");
  ASSERT_EQ(lengthOfMutable(named).value(), 43u);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(*named, "a value longer than the small-string buffer");
  EXPECT_EQ(lengthOf(named).value(), 43u);
  EXPECT_EQ(*named, "a value longer than the small-string buffer");
  // The same holds for the error, whose message must survive being handed on.
  Result<std::string> failed = fail("no value");
  EXPECT_EQ(lengthOfMutable(failed).error().message, "no value");
  EXPECT_EQ(failed.error().message, "no value");
}

}  // namespace
}  // namespace movantra

#include "core/gojson.hpp"

namespace movantra {
namespace {

TEST(GoJSON, StringsAndNumbersMatchTheStandardEncoder) {
  struct S {
    std::string in, want;
  };
  // Angle brackets and the ampersand are escaped so that the text can stand inside HTML, and the
  // two Unicode line separators because older JavaScript takes them for line ends. Invalid UTF-8
  // is replaced byte by byte: the three bytes of an encoded surrogate give three replacement
  // characters.
  std::vector<S> strings = {
      {"plain", "\"plain\""},
      {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
      {"q\"b\\s\n\t\r", "\"q\\\"b\\\\s\\n\\t\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"Zürich – 5 €", "\"Zürich – 5 €\""},
      {"bad\xFFutf\xC3", "\"bad\\ufffdutf\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : strings) EXPECT_EQ(gojson::quote(c.in), c.want) << c.in;

  struct N {
    double v;
    std::string want;
  };
  // Plain digits are used from 1e-6 up to just below 1e21 and an exponent outside that range. JSON
  // has no NaN, so it becomes null.
  std::vector<N> numbers = {{12.5, "12.5"},   {0, "0"},          {-3, "-3"},        {0.1, "0.1"},
                            {1e20, "100000000000000000000"},       {1e21, "1e+21"},   {1e-6, "0.000001"},
                            {1e-7, "1e-7"},   {1.5e-10, "1.5e-10"}, {123456.789, "123456.789"},
                            {NAN, "null"}};
  for (const auto& c : numbers) {
    std::string out;
    gojson::appendFloat(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

TEST(GoJSON, WriterNestsWithoutWhiteSpace) {
  gojson::Writer w;
  // The caller never writes a comma; the writer has to place them, also after a nested value has
  // been closed.
  w.beginObject().key("a").integer(1).key("b").beginArray().string("x").null().boolean(true).endArray();
  // rawValue puts its text in unchanged and unquoted, so the argument must already be valid JSON.
  w.key("c").beginObject().endObject().key("d").rawValue("{\"count\":3}").endObject();
  EXPECT_EQ(w.str(), "{\"a\":1,\"b\":[\"x\",null,true],\"c\":{},\"d\":{\"count\":3}}");
  EXPECT_EQ(gojson::stringArray({"", "a\"b"}), "[\"\",\"a\\\"b\"]");
}

// Empty objects and arrays stay closed up as {} and [] instead of being broken over two lines, and
// a blank follows the colon.
TEST(GoJSON, IndentedWriterPutsEveryMemberOnItsOwnLine) {
  auto w = gojson::Writer::indented("  ");
  w.beginObject().key("a").integer(1).key("b").beginArray().string("<x>").beginObject().endObject().endArray();
  w.key("c").beginObject().endObject().key("d").beginArray().endArray().endObject();
  EXPECT_EQ(w.str(),
            "{\n  \"a\": 1,\n  \"b\": [\n    \"\\u003cx\\u003e\",\n    {}\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

}  // namespace
}  // namespace movantra

namespace {

using namespace movantra;

// Wraps the number 1 in the given count of arrays: a depth of 2 gives [[1]].
std::string nestedText(int depth) { return std::string(std::size_t(depth), '[') + "1" + std::string(std::size_t(depth), ']'); }

TEST(ReadJSON, RefusesTextsNestedPastTheBound) {
  // Keeps texts that are too deep apart from texts that are merely invalid, as both come back
  // discarded. Brackets inside a string must not count towards the depth, even after an escaped
  // quote, and a byte-order mark must not hide the nesting behind it.
  struct Case {
    const char* name;
    std::string text;
    bool valid, tooDeep;
  } cases[] = {
      {"at the bound", nestedText(kMaxJSONDepth), true, false},
      {"one past", nestedText(kMaxJSONDepth + 1), false, true},
      {"far past, objects", std::string(100000, '{') + std::string(100000, '}'), false, true},
      {"behind a byte-order mark", "\xEF\xBB\xBF" + nestedText(100000), false, true},
      {"a byte-order mark, shallow", "\xEF\xBB\xBF{\"a\":[1]}", true, false},
      {"brackets inside a string", R"({"a":")" + std::string(200, '[') + R"(\"["})", true, false},
      {"invalid", "{\"a\":", false, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the check fails if readJSON leaves the
    // flag unwritten.
    bool deep = !c.tooDeep;
    auto v = readJSON(c.text, &deep);
    EXPECT_EQ(!v.is_discarded(), c.valid) << c.name;
    EXPECT_EQ(deep, c.tooDeep) << c.name;
    EXPECT_EQ(!readOrderedJSON(c.text).is_discarded(), c.valid) << c.name;
  }
  // A byte-order mark and white space are skipped before the first bracket is looked for; the dash
  // of a multipart body ends the search.
  EXPECT_TRUE(startsLikeJSONContainer("\xEF\xBB\xBF \r\n["));
  EXPECT_TRUE(startsLikeJSONContainer(" {}"));
  EXPECT_FALSE(startsLikeJSONContainer("--boundary\r\n{"));
  EXPECT_FALSE(startsLikeJSONContainer(""));
}

TEST(DumpJSON, WritesAsTheLibraryDoesAtAnyDepth) {
  for (const char* text : {R"({"b":[1,2.5,{"c":null}],"a":"x\u00e9\n","e":{},"f":[],"g":true})", "[]", "{}", "7",
                           R"("s")", R"([[[]],[{"k":[-1e300]}]])"}) {
    // Both library types are tried because json sorts its keys while ordered_json keeps them as
    // read, so b comes before a in just one of them.
    auto v = nlohmann::json::parse(text);
    EXPECT_EQ(dumpJSON(v), v.dump()) << text;
    auto o = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(dumpJSON(o), o.dump()) << text;
  }
  // Here the result differs from the library's default, which throws on invalid UTF-8; dumpJSON
  // writes the replacement character.
  EXPECT_EQ(dumpJSON(nlohmann::json("a\xff")), "\"a\xef\xbf\xbd\"");

  // A value built in the program, deeper than any stack would take written
  // recursively.
  nlohmann::json deep = 1;
  for (int i = 0; i < 200000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    // Moved in, because a copy would duplicate the whole nest again on each of the 200000 rounds.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(dumpJSON(deep), nestedText(200000));
}

// trimSpace takes all six ASCII white-space characters, trimBlank just space and tab, and
// trimLineSpace adds carriage return and line feed to those two. None of them touches a no-break
// space or blanks between words.
TEST(Trim, EachVariantTakesItsOwnSetAtBothEndsOnly) {
  struct Case {
    std::string_view in, space, blank, lineSpace;
  } cases[] = {
      {" \t a b \t ", "a b", "a b", "a b"},
      {"\r\n a\n", "a", "\r\n a\n", "a"},
      {"\f\va\v\f", "a", "\f\va\v\f", "\f\va\v\f"},
      {" \t\r\n\f\v", "", "\r\n\f\v", "\f\v"},
      {"", "", "", ""},
      {"\xC2\xA0"
       "a",
       "\xC2\xA0"
       "a",
       "\xC2\xA0"
       "a",
       "\xC2\xA0"
       "a"},
  };
  for (const auto& c : cases) {
    // Printed in escaped form, since the inputs are mostly characters that would be invisible in a
    // message.
    EXPECT_EQ(trimSpace(c.in), c.space) << testing::PrintToString(c.in);
    EXPECT_EQ(trimBlank(c.in), c.blank) << testing::PrintToString(c.in);
    EXPECT_EQ(trimLineSpace(c.in), c.lineSpace) << testing::PrintToString(c.in);
  }
}

TEST(ReadField, LeavesAbsentAndNullAndNamesTheMemberOfAWrongType) {
  // The large numbers sit on both sides of the 64-bit limits: "max" and "neg" just fit, "past" is
  // one too many.
  auto obj = nlohmann::json::parse(R"({"text":"a","null":null,"flag":true,"real":2.5,"int":7,"max":9223372036854775807,
    "past":9223372036854775808,"top":18446744073709551615,"neg":-9223372036854775808,"list":["x",null,"y"],
    "mixed":["x",1]})");
  // A field keeps its value where the member is absent or null.
  std::string text = "kept";
  EXPECT_TRUE(readField(obj, "absent", text));
  EXPECT_TRUE(readField(obj, "null", text));
  EXPECT_EQ(text, "kept");
  std::optional<int64_t> none;
  EXPECT_TRUE(readField(obj, "null", none));
  EXPECT_FALSE(none);

  int64_t whole = 0;
  EXPECT_TRUE(readField(obj, "max", whole));
  EXPECT_EQ(whole, INT64_MAX);
  EXPECT_TRUE(readField(obj, "neg", whole));
  EXPECT_EQ(whole, INT64_MIN);
  double real = 0;
  // A whole number is accepted for a double, while the reverse is refused below for 2.5.
  EXPECT_TRUE(readField(obj, "int", real));
  EXPECT_EQ(real, 7);
  std::vector<std::string> list{"old"};
  EXPECT_TRUE(readField(obj, "list", list));
  // The list replaces what the field held instead of adding to it, and a null inside it becomes an
  // empty text.
  EXPECT_EQ(list, (std::vector<std::string>{"x", "", "y"}));

  // A refused member leaves the field as it was.
  struct Case {
    const char* key;
    Result<void> got;
    const char* message;
  };
  int64_t untouched = 1;
  bool flag = false;
  std::optional<double> optReal;
  std::vector<std::string> texts{"old"};
  // The reads run while this table is being built, before the loop looks at their messages.
  const Case cases[] = {
      {"int", readField(obj, "int", text), "int: not a text"},
      {"text", readField(obj, "text", flag), "text: not a boolean"},
      {"text", readField(obj, "text", optReal), "text: not a number"},
      {"real", readField(obj, "real", untouched), "real: not a whole number"},
      {"past", readField(obj, "past", untouched), "past: out of range"},
      {"top", readField(obj, "top", untouched), "top: out of range"},
      {"text", readField(obj, "text", texts), "text: not a list"},
      {"mixed", readField(obj, "mixed", texts), "mixed: not a list of texts"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.key;
    EXPECT_EQ(c.got.error().message, c.message) << c.key;
  }
  EXPECT_EQ(untouched, 1);
  // "mixed" fails at its second element, after a good first one, so a list must not reach the
  // field until all of it has been read.
  EXPECT_EQ(texts, (std::vector<std::string>{"old"}));
  EXPECT_EQ(text, "kept");
}

TEST(GoValueText, DecodedValuesReadAsGoPrintsThem) {
  // Numbers have plain digits from 0.0001 up to just below a million, so 999999 stays as it is and
  // 1000000 turns into 1e+06. A null on its own gives an empty text, as do empty and invalid
  // input, but inside a list it reads <nil>. Map keys come out sorted.
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("abc")", "abc"}, {R"("")", ""},          {"true", "true"},        {"false", "false"},
      {"null", ""},        {"", ""},               {"6", "6"},              {"0.25", "0.25"},
      {"-3", "-3"},        {"1000000", "1e+06"},   {"999999", "999999"},    {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"}, {"0.00001", "1e-05"},  {"1.5e300", "1.5e+300"}, {"0", "0"},
      {"[1,\"a\",null]", "[1 a <nil>]"},           {R"({"b":2,"a":true})", "map[a:true b:2]"},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(movantra::goValueText(c.json), c.text) << c.json;
}

}  // namespace
