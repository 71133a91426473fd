/*
 * Checks how Load turns environment variables into a Config: the defaults, the reading of numbers,
 * switches, durations and address lists, and the choice of the database path. The tests hand Load
 * a lookup function over a map in place of the process environment, so the result doesn't depend
 * on the machine and nothing has to be restored afterwards. In the table of edge cases a row sets
 * one variable beside HOME and judges the finished Config. A value that cannot be read is expected
 * to leave the default in place, not to raise an error.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace movantra::config {
namespace {

// The returned function owns the map, so it may outlive the call. An absent name gives nullopt
// while an empty value gives an empty text, which leaves it to Load to treat the two alike.
EnvLookup fakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map compares by std::string and can't be searched with a string_view, hence the copy of
    // the name.
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Config, DefaultsWithEmptyEnvironment) {
  // HOME is given because the default database path is built from it.
  Config c = Load(fakeEnv({{"HOME", "/home/u"}}));
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.DBPath, "/home/u/.config/Movantra/movantra.db");
  EXPECT_TRUE(c.OpenBrowser);
  EXPECT_FALSE(c.DemoMode);
  EXPECT_EQ(c.DemoResetInterval, std::chrono::hours(1));
  EXPECT_EQ(c.SMTPPort, 587);
  EXPECT_EQ(c.EmailDailyCap, 5000);
  EXPECT_EQ(c.EmailPerRecipientHour, 10);
  EXPECT_EQ(c.EmailMinInterval, std::chrono::milliseconds(100));
  EXPECT_EQ(c.EmailLogRetentionDays, 90);
  EXPECT_EQ(c.LogFormat, "text");
  EXPECT_EQ(c.LogLevel, "info");
  EXPECT_TRUE(c.FeedbackToEmails.empty());
  // The scheme and the file name are checked, and the host between them is left open.
  EXPECT_TRUE(c.UpdateManifestURL.starts_with("https://"));
  EXPECT_TRUE(c.UpdateManifestURL.ends_with("/version.json"));
}

// Each row sets one variable and checks the field it lands in.
TEST(Config, ParsingEdgeCases) {
  struct Case {
    std::string var, value;
    // A predicate instead of an expected value, because the rows look at fields of different
    // types.
    std::function<bool(const Config&)> check;
    std::string what;
  };
  std::vector<Case> cases = {
      {"PORT", "abc", [](const Config& c) { return c.Port == 0; }, "non-number port gives 0"},
      {"PORT", "8080 ", [](const Config& c) { return c.Port == 0; }, "trailing blank gives 0"},
      {"PORT", "8080", [](const Config& c) { return c.Port == 8080; }, "plain port"},
      {"PORT", "-1", [](const Config& c) { return c.Port == -1; }, "signed integer accepted"},
      {"PORT", "99999999999999999999", [](const Config& c) { return c.Port == 0; }, "overflow gives default"},
      {"PORT", "1.5", [](const Config& c) { return c.Port == 0; }, "fraction gives default"},
      {"OPEN_BROWSER", "no", [](const Config& c) { return c.OpenBrowser; }, "'no' keeps default true"},
      {"OPEN_BROWSER", "off", [](const Config& c) { return c.OpenBrowser; }, "'off' keeps default true"},
      {"OPEN_BROWSER", "F", [](const Config& c) { return !c.OpenBrowser; }, "'F' is false"},
      {"OPEN_BROWSER", "FALSE", [](const Config& c) { return !c.OpenBrowser; }, "'FALSE' is false"},
      {"OPEN_BROWSER", "0", [](const Config& c) { return !c.OpenBrowser; }, "'0' is false"},
      {"DEMO_MODE", "True", [](const Config& c) { return c.DemoMode; }, "'True' is true"},
      {"DEMO_MODE", "yes", [](const Config& c) { return !c.DemoMode; }, "'yes' keeps default false"},
      {"DEMO_RESET_INTERVAL", "90", [](const Config& c) { return c.DemoResetInterval == std::chrono::hours(1); },
       "no unit gives 1h"},
      {"DEMO_RESET_INTERVAL", "90s",
       [](const Config& c) { return c.DemoResetInterval == std::chrono::seconds(90); }, "90s"},
      {"DEMO_RESET_INTERVAL", "1h30m",
       [](const Config& c) { return c.DemoResetInterval == std::chrono::minutes(90); }, "compound"},
      {"DEMO_RESET_INTERVAL", "0", [](const Config& c) { return c.DemoResetInterval.count() == 0; }, "bare 0"},
      {"EMAIL_MIN_INTERVAL", "1.5s",
       [](const Config& c) { return c.EmailMinInterval == std::chrono::milliseconds(1500); }, "fraction"},
      {"EMAIL_MIN_INTERVAL", "-2m",
       [](const Config& c) { return c.EmailMinInterval == -std::chrono::minutes(2); }, "signed duration"},
      {"EMAIL_MIN_INTERVAL", "5 m",
       [](const Config& c) { return c.EmailMinInterval == std::chrono::milliseconds(100); }, "blank inside"},
      {"MOVANTRA_FEEDBACK_EMAILS", " A@x.ch , a@X.ch,b@y.ch,, ",
       [](const Config& c) { return c.FeedbackToEmails == std::vector<std::string>{"a@x.ch", "b@y.ch"}; },
       "address set: trimmed, lower-cased, unique, in order"},
      {"LOG_FORMAT", "JSON", [](const Config& c) { return c.LogFormat == "JSON"; }, "text kept as given"},
      {"DB_PATH", "", [](const Config& c) { return c.DBPath == "/home/u/.config/Movantra/movantra.db"; },
       "empty counts as unset"},
      {"DB_PATH", " /tmp/x.db", [](const Config& c) { return c.DBPath == " /tmp/x.db"; }, "text not trimmed"},
      {"SMTP_PORT", "465", [](const Config& c) { return c.SMTPPort == 465; }, "smtp port"},
      {"XDG_CONFIG_HOME", "/cfg", [](const Config& c) { return c.DBPath == "/cfg/Movantra/movantra.db"; },
       "XDG configuration directory"},
  };
  for (const auto& tc : cases) {
    // HOME stays set in the row for XDG_CONFIG_HOME as well, which shows that the latter takes
    // precedence.
    Config c = Load(fakeEnv({{"HOME", "/home/u"}, {tc.var, tc.value}}));
    EXPECT_TRUE(tc.check(c)) << tc.what << " (" << tc.var << "=" << tc.value << ")";
  }
}

// With neither HOME nor XDG_CONFIG_HOME the path is the bare file name, which is resolved against
// the working directory.
TEST(Config, NoConfigurationDirectoryGivesRelativePath) {
  Config c = Load(fakeEnv({}));
  EXPECT_EQ(c.DBPath, "movantra.db");
}

}  // namespace
}  // namespace movantra::config
