// Plate groups and shares over a real database file: the write rules, the
// SetPlateGroup and ShareCar commands.
#include <map>

#include <gtest/gtest.h>

#include "features/vehicles/commands.hpp"
#include "features/vehicles/sharing_modals.hpp"
#include "features/vehicles/plates.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::vehicles {
namespace sharing_test {

using ledger::testing::DB;
using ledger::testing::Recorder;

// Test requests name their actor in a header; without it the profile is empty.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// Wires the car commands to a real database and bus, and records what they cause: the answer, the
// events of one tab and the tax refreshes. The tax callback keeps a pointer to this object, so a
// Harness has to stay where it was built.
struct Harness {
  DB g;
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  // The id "t1" is the tabId that plateBody sends, which is how replies meant for one tab arrive
  // here.
  bus::EventBus::Receiver tab = bus->Subscribe(ctx, "t1");
  // Car ids passed to the tax refresh, in call order; nothing is recalculated in these tests.
  std::vector<std::string> taxed;
  CarCommands cars{
      ledger::Commands{g.writer, bus, profileHeader},
      CarServices{.refreshPlateGroupTax = [this](db::Conn&, std::string_view id) { taxed.emplace_back(id); }}};

  // Runs before the members are destroyed, so the subscription is cancelled while the bus still
  // exists.
  ~Harness() { ctx.cancel(); }

  using Method = void (CarCommands::*)(http::Request&, http::ResponseWriter&) const;
  // Calls one command method directly, with the car id as the path parameter that routing would
  // have filled in. An empty profile sends no header.
  Recorder call(Method m, std::string_view profile, std::string_view carID, std::string body) {
    http::Request req;
    req.body = std::move(body);
    req.method = "POST";
    req.pathParams.emplace_back("id", std::string(carID));
    if (!profile.empty()) req.headers.set("X-Test-Profile", std::string(profile));
    // The tests compare error texts, so the language is fixed to English.
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    Recorder w;
    (cars.*m)(req, w);
    return w;
  }
  std::vector<std::string> events() {
    // Empties the queue, so the next call to this method returns just what happened in between. An
    // event with a message is written as "type:message".
    std::vector<std::string> out;
    while (auto ev = tab->tryPop()) out.push_back(ev->Type + (ev->Message.empty() ? "" : ":" + ev->Message));
    return out;
  }
  // The cars' groups as "A=g1 B=g1 C=-": groups numbered by first appearance.
  std::string groups(std::initializer_list<const char*> ids) {
    // Group ids are created by the code under test and cannot be predicted, so they are replaced
    // by g1, g2 and so on. Cars A and C in one group with B alone give "A=g1 B=- C=g1", whatever
    // the id is.
    std::map<std::string, std::string> names;
    std::string out;
    for (const char* id : ids) {
      auto v = g.writer->queryValue<std::optional<std::string>>("SELECT plate_group_id FROM cars WHERE id = ?",
                                                                std::string(id));
      std::string gid = v ? v->value_or("") : "?";
      std::string name = "-";
      if (!gid.empty()) {
        // emplace leaves a known id alone and returns its existing entry, so a number is used up
        // only when a new group appears.
        auto [it, fresh] = names.emplace(gid, "g" + std::to_string(names.size() + 1));
        name = it->second;
      }
      out += (out.empty() ? "" : " ") + std::string(id) + "=" + name;
    }
    return out;
  }
  int64_t count(std::string_view sql) {
    auto v = g.writer->queryValue<int64_t>(sql);
    // Throws instead of returning a number, so a broken query cannot pass for a count of 0.
    if (!v) throw std::runtime_error(std::string(sql) + ": " + v.error().message);
    return *v;
  }
};

// The target goes into the JSON without escaping, so it must be a plain id. An empty target means
// that the car leaves its group.
std::string plateBody(std::string_view target, bool evignette = false) {
  return std::string(R"({"tabId":"t1","plate_group_target":")") + std::string(target) +
         R"(","plate_group_evignette":)" + (evignette ? "true" : "false") + "}";
}

TEST(SetPlateGroup, FormsJoinsMovesAndDissolvesGroups) {
  struct Step {
    std::string actor, car, target;
    std::string wantError;  // the form error, empty for success
  };
  struct Case {
    std::string name;
    std::string setup;  // SQL run after cars A..E of anna exist
    std::vector<Step> steps;
    std::string want;  // groups of A..E afterwards
  };
  // The rule behind these cases is that no group is left with a single active car. When A moves
  // from the pair A, B to C and D, B stays behind alone and loses its group as well. In the
  // disposed case B is the last active car, so both B and the disposed D are cleared.
  const std::vector<Case> cases = {
      {"a pair forms and a third joins", "",
       {{"anna", "A", "B", ""}, {"anna", "C", "A", ""}},
       "A=g1 B=g1 C=g1 D=- E=-"},
      {"leaving a pair dissolves it", "UPDATE cars SET plate_group_id = 'G' WHERE id IN ('A', 'B')",
       {{"anna", "A", "", ""}},
       "A=- B=- C=- D=- E=-"},
      {"leaving a group of three keeps two", "UPDATE cars SET plate_group_id = 'G' WHERE id IN ('A', 'B', 'C')",
       {{"anna", "A", "", ""}},
       "A=- B=g1 C=g1 D=- E=-"},
      {"moving dissolves the old pair",
       "UPDATE cars SET plate_group_id = CASE WHEN id IN ('A', 'B') THEN 'G' ELSE 'H' END WHERE id IN ('A', 'B', "
       "'C', 'D')",
       {{"anna", "A", "C", ""}},
       "A=g1 B=- C=g1 D=g1 E=-"},
      {"a disposed member is cleared too",
       "UPDATE cars SET plate_group_id = 'G' WHERE id IN ('A', 'B', 'D'); "
       "UPDATE cars SET disposed_at = CURRENT_TIMESTAMP WHERE id = 'D'",
       {{"anna", "A", "", ""}},
       "A=- B=- C=- D=- E=-"},
      {"the car itself", "", {{"anna", "A", "A", "Could not update the plate group"}}, "A=- B=- C=- D=- E=-"},
      {"a target that does not exist", "", {{"anna", "A", "nope", "No access to that vehicle"}},
       "A=- B=- C=- D=- E=-"},
      {"an editor without a role on the target", "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES "
                                                 "('s', 'A', 'ben', 'editor')",
       {{"ben", "A", "B", "No access to that vehicle"}},
       "A=- B=- C=- D=- E=-"},
      {"an editor of both", "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES "
                            "('s1', 'A', 'ben', 'editor'), ('s2', 'B', 'ben', 'editor')",
       {{"ben", "A", "B", ""}},
       "A=g1 B=g1 C=- D=- E=-"},
  };
  for (const auto& c : cases) {
    // A new database for each case, so no group or share carries over to the next.
    Harness h;
    int i = 0;
    for (const char* id : {"A", "B", "C", "D", "E"})
      h.g.car(id, "anna", "2024-01-0" + std::to_string(++i) + " 10:00:00");
    // execScript is used because a setup may hold several statements.
    if (!c.setup.empty()) {
      ASSERT_TRUE(h.g.writer->execScript(c.setup)) << c.name;
    }
    for (const auto& s : c.steps) {
      auto w = h.call(&CarCommands::SetPlateGroup, s.actor, s.car, plateBody(s.target));
      // The status is 204 even when the change is refused: the reason travels to the tab as an
      // event, not in the answer.
      EXPECT_EQ(w.status(), 204) << c.name;
      auto evs = h.events();
      if (s.wantError.empty()) {
        // The update is announced before the dialog is told to close, and the comparison holds
        // that order.
        EXPECT_EQ(evs, (std::vector<std::string>{"car.updated", "ui.modal.close"})) << c.name;
      } else {
        EXPECT_EQ(evs, std::vector<std::string>{"ui.form.error:" + s.wantError}) << c.name;
      }
    }
    EXPECT_EQ(h.groups({"A", "B", "C", "D", "E"}), c.want) << c.name;
  }
}

TEST(SetPlateGroup, RecomputesBothGroupsAndAudits) {
  Harness h;
  for (const char* id : {"A", "B", "C"}) h.g.car(id, "anna");
  // Makes B older than C, so it is clear which of the two remaining cars is chosen below.
  h.g.must("UPDATE cars SET created_at = '2023-01-01' WHERE id = 'B'");
  ASSERT_TRUE(h.g.writer->execScript("UPDATE cars SET plate_group_id = 'G' WHERE id IN ('A', 'B', 'C')"));
  ASSERT_EQ(h.call(&CarCommands::SetPlateGroup, "anna", "A", plateBody("")).status(), 204);
  // The car itself, then the oldest member of the group it left.
  EXPECT_EQ(h.taxed, (std::vector<std::string>{"A", "B"}));
  // The audit row has no earlier state but does have a new one, and the request writes exactly one
  // row although it touched a group.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE entity = 'car' AND verb = 'plate_group' AND entity_id = 'A' "
                    "AND before IS NULL AND after IS NOT NULL"),
            1);
  // Too low a role never reaches the form.
  h.g.share("A", "ben", "viewer");
  // A viewer may know the car and gets 403. A profile with no share gets 404, the same answer as
  // for a car that does not exist.
  EXPECT_EQ(h.call(&CarCommands::SetPlateGroup, "ben", "A", plateBody("B")).status(), 403);
  EXPECT_EQ(h.call(&CarCommands::SetPlateGroup, "cleo", "A", plateBody("B")).status(), 404);
}

TEST(SetPlateGroup, EVignetteFlag) {
  struct Case {
    std::string name;
    std::string setup;
    std::string car, target;
    // The checkbox value in the request. It is sent in every case, including those where the
    // dialog would have shown no box.
    bool posted;
    std::string want;  // plate_group_evignette of A, B, C
  };
  // What counts is whether the car already belongs to the group. In the first case A comes from
  // outside and posts false, yet B's group keeps its flag and A takes it over, giving 111. In the
  // fourth A is a member and posts the same false, which clears the flag for both cars, giving
  // 000.
  const std::vector<Case> cases = {
      // No box was shown: the joined group keeps its flag.
      {"alone joins a flagged group", "UPDATE cars SET plate_group_id = 'G', plate_group_evignette = 1 WHERE id IN "
                                      "('B', 'C')",
       "A", "B", false, "111"},
      {"alone joins an unflagged group", "UPDATE cars SET plate_group_id = 'G' WHERE id IN ('B', 'C')", "A", "B",
       false, "000"},
      {"a member sets the flag for the group", "UPDATE cars SET plate_group_id = 'G' WHERE id IN ('A', 'B')", "A", "B",
       true, "110"},
      {"a member clears it", "UPDATE cars SET plate_group_id = 'G', plate_group_evignette = 1 WHERE id IN ('A', 'B')",
       "A", "B", false, "000"},
      {"no target sets the car alone", "", "A", "", true, "100"},
  };
  for (const auto& c : cases) {
    Harness h;
    for (const char* id : {"A", "B", "C"}) h.g.car(id, "anna");
    if (!c.setup.empty()) {
      ASSERT_TRUE(h.g.writer->execScript(c.setup)) << c.name;
    }
    ASSERT_EQ(h.call(&CarCommands::SetPlateGroup, "anna", c.car, plateBody(c.target, c.posted)).status(), 204);
    // Joins the flags in id order into one text, so "110" reads as A and B set, C not.
    auto flags = h.g.writer->queryValue<std::string>(
        "SELECT group_concat(plate_group_evignette, '') FROM (SELECT plate_group_evignette FROM cars ORDER BY id)");
    ASSERT_TRUE(flags) << c.name;
    EXPECT_EQ(*flags, c.want) << c.name;
  }
}

TEST(SetPlateGroupRule, ErrorsAndAtomicity) {
  // Calls the rule straight on the connection, without a command around it, so the errors are the
  // internal ones and not the translated form texts.
  DB g;
  g.car("A", "anna");
  EXPECT_EQ(setPlateGroup(*g.writer, "A", "A").error().message, "a car cannot share plates with itself");
  // The prefix tells which of the two reads failed: the target's here, the car's own in the next
  // check.
  EXPECT_TRUE(setPlateGroup(*g.writer, "A", "nope").error().message.starts_with("read target plate group: "));
  EXPECT_TRUE(setPlateGroup(*g.writer, "nope", "A").error().message.starts_with("read plate group: "));
  // Nothing was started on the target by the failed calls.
  EXPECT_EQ(*g.writer->queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE plate_group_id IS NOT NULL"), 0);
}

// Neither value is escaped. Blanks inside the quotes are sent as they are, which the trimming
// cases depend on.
std::string shareBody(std::string_view profile, std::string_view role) {
  return std::string(R"({"profile_id":")") + std::string(profile) + R"(","role":")" + std::string(role) + "\"}";
}

TEST(ShareCar, Refusals) {
  struct Case {
    std::string owner;  // of car A; empty stores NULL
    std::string actor, body;
    int status;
    std::string text;
  };
  // A car stored without an owner counts as owned by "default", so that profile can act on it but
  // cannot be given a share. Profile ids are trimmed before they are checked: " anna " is still
  // the owner, and three blanks count as missing. Roles are compared with their case, so "Editor"
  // is refused. An editor may not share the car on and gets 403, while a profile without a share
  // gets 404.
  const std::vector<Case> cases = {
      {"anna", "anna", shareBody("anna", "viewer"), 400, "cannot share a car with its owner"},
      {"", "default", shareBody("default", "viewer"), 400, "cannot share a car with its owner"},
      {"anna", "anna", shareBody(" anna ", "viewer"), 400, "cannot share a car with its owner"},
      {"anna", "anna", shareBody("   ", "viewer"), 400, "profile_id is required"},
      {"anna", "anna", shareBody("ben", "Editor"), 400, "invalid role"},
      {"anna", "anna", shareBody("nobody", "viewer"), 400, "profile not found"},
      {"anna", "anna", "{", 400, "Invalid request body"},
      {"anna", "anna", R"({"profile_id":7})", 400, "Invalid request body"},
      {"anna", "ben", shareBody("cleo", "viewer"), 403, "Forbidden"},
      {"anna", "cleo", shareBody("ben", "viewer"), 404, "Not found"},
  };
  for (const auto& c : cases) {
    Harness h;
    // OR IGNORE lets the insert pass if the profile is already there.
    h.g.must("INSERT OR IGNORE INTO profiles (id, name) VALUES ('default', 'Default')");
    h.g.car("A", c.owner);
    // This share makes ben an editor for the 403 case, and it is the one row that must still be
    // there after each refusal.
    h.g.share("A", "ben", "editor");
    auto w = h.call(&CarCommands::ShareCar, c.actor, "A", c.body);
    EXPECT_EQ(w.status(), c.status) << c.body;
    EXPECT_NE(w.body.find(c.text), std::string::npos) << c.body << " -> " << w.body;
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM car_shares"), 1) << c.body;
    // A refusal must leave no trace: no audit row here and no event below.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log"), 0) << c.body;
    EXPECT_TRUE(h.events().empty()) << c.body;
  }
}

TEST(ShareCar, GrantsUpgradesInPlaceAndRevokes) {
  Harness h;
  h.g.car("A", "anna");
  ASSERT_EQ(h.call(&CarCommands::ShareCar, "anna", "A", shareBody(" ben ", "viewer")).status(), 204);
  // The query finds "ben" although " ben " was posted, so the id was stored trimmed. The row id is
  // kept to compare after the upgrade.
  auto firstID = *h.g.writer->queryValue<std::string>("SELECT id FROM car_shares WHERE profile_id = 'ben'");
  ASSERT_EQ(h.call(&CarCommands::ShareCar, "anna", "A", shareBody("ben", "editor")).status(), 204);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM car_shares"), 1);
  // The same row id with the new role shows that the share was changed in place, not deleted and
  // added again.
  EXPECT_EQ(*h.g.writer->queryValue<std::string>("SELECT id || ' ' || role FROM car_shares"), firstID + " editor");
  // An empty role takes the share away; further down "none" does the same.
  ASSERT_EQ(h.call(&CarCommands::ShareCar, "anna", "A", shareBody("ben", "")).status(), 204);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM car_shares"), 0);
  // A profile that never had a share: still answered and audited.
  ASSERT_EQ(h.call(&CarCommands::ShareCar, "anna", "A", shareBody("cleo", "none")).status(), 204);
  EXPECT_EQ(h.events(), (std::vector<std::string>{"car.shared", "car.shared", "car.unshared", "car.unshared"}));
  // The two IS NULL columns show which side of the change was recorded, and rowid gives the order
  // of writing.
  auto audit = h.g.writer->query(
      "SELECT entity_id, verb, before IS NULL, after IS NULL FROM event_log WHERE entity = 'car_share' "
      "ORDER BY rowid");
  ASSERT_TRUE(audit);
  std::vector<std::string> rows;
  while (*audit->next())
    rows.push_back(audit->get<std::string>(0) + " " + audit->get<std::string>(1) + " " +
                   std::to_string(audit->get<int64_t>(2)) + std::to_string(audit->get<int64_t>(3)));
  // The first digit stands for a missing earlier state, the second for a missing new one. A first
  // grant is 10, a role change 00 and a revocation 01; revoking a share that never existed has
  // neither side, hence 11.
  EXPECT_EQ(rows, (std::vector<std::string>{"ben grant 10", "ben grant 00", "ben revoke 01", "cleo revoke 11"}));
}

TEST(SharingDialogPieces, ProfilesRolesScriptSignalsNames) {
  std::vector<model::Profile> profiles = {{.ID = "default", .Name = "D"}, {.ID = "B", .Name = "b"},
                                          {.ID = "C", .Name = "c"}};
  auto ids = [](const std::vector<model::Profile>& ps) {
    std::string out;
    for (const auto& p : ps) out += p.ID + ",";
    return out;
  };
  // The profile with the given id is left out and the others keep their order.
  EXPECT_EQ(ids(shareableProfiles(profiles, "default")), "B,C,");
  EXPECT_EQ(ids(shareableProfiles(profiles, "B")), "default,C,");
  EXPECT_TRUE(shareableProfiles({{.ID = "default"}}, "default").empty());
  // Two shares for one profile: the first in the list decides. A profile without a share gives an
  // empty role.
  std::vector<model::CarShare> shares = {{.ProfileID = "B", .Role = "viewer"}, {.ProfileID = "B", .Role = "editor"}};
  EXPECT_EQ(shareRoleFor(shares, "B"), "viewer");
  EXPECT_EQ(shareRoleFor(shares, "C"), "");
  // A hostile id stays inside its string literal.
  auto js = shareChangeScript("car'1", "p');alert(1);//");
  // Both ids contain a quote, which would end the string literal early if it were copied unchanged
  // into the script.
  EXPECT_EQ(js.find("'car'1'"), std::string::npos);
  EXPECT_EQ(js.find("p');alert"), std::string::npos);
  // The role is read from the element when the script runs, so one script serves whichever role is
  // chosen.
  EXPECT_NE(js.find("role:s.value"), std::string::npos);
  EXPECT_NE(js.find("s.dataset.saved"), std::string::npos);
  EXPECT_NE(js.find("__notify"), std::string::npos);

  model::Car a{.ID = "A"}, b{.ID = "B"};
  // Only b carries the flag, which lets the checks below tell a group value from a car's own.
  b.PlateGroupEVignette = true;
  EXPECT_EQ(plateGroupSignals({}, a), R"({"plate_group_target":"","plate_group_evignette":false})");
  // The target is the other member, never the car itself. The flag is true although a's own is
  // false, so one flagged member is enough for the group.
  EXPECT_EQ(plateGroupSignals({a, b}, a), R"({"plate_group_target":"B","plate_group_evignette":true})");
  EXPECT_EQ(plateGroupSignals({a, b}, b), R"({"plate_group_target":"A","plate_group_evignette":true})");

  struct Name {
    std::optional<std::string> nick, plate;
    std::string make, model, name, want;
  };
  // A nickname comes first, then make and model, and the stored name is used last. An empty
  // nickname or plate counts as absent, so no separator is left dangling, and a missing make or
  // model leaves no stray blank: "Golf" alone stays "Golf".
  for (const auto& c : std::vector<Name>{{"Blitz", "ZH 12345", "VW", "Golf", "n", "Blitz \u00b7 ZH 12345"},
                                         {{}, "ZH 12345", "VW", "", "n", "VW \u00b7 ZH 12345"},
                                         {"", {}, "VW", "Golf", "n", "VW Golf"},
                                         {{}, "", "", "Golf", "n", "Golf"},
                                         {{}, {}, "", "", "Stored", "Stored"}}) {
    model::Car car;
    car.Nickname = c.nick;
    car.LicensePlate = c.plate;
    car.Make = c.make;
    car.Model = c.model;
    car.Name = c.name;
    EXPECT_EQ(carDisplayName(car), c.want) << c.want;
  }
}

}  // namespace
}  // namespace movantra::features::vehicles
