// The section pages on a migrated database file, through the read side.
#include <gtest/gtest.h>

#include "../features/tco/fixture.hpp"
#include "auth/local_auth.hpp"
#include "features/tco/queries.hpp"
#include "http/router.hpp"
#include "live/sections.hpp"

namespace movantra::live {
namespace {

namespace tco = features::tco;

// The fixture must stay where it was built: the listCars callback holds a pointer to it and reads
// db through that pointer when a page asks for the cars. Members go in reverse order, so the
// router and the pages are gone before the database closes.
struct DBPages {
  tco::testing::DB db;
  std::shared_ptr<Handlers> live = Handlers::Create({});
  std::unique_ptr<Pages> pages;
  http::Router app;

  DBPages() {
    db.car("c-anna", "anna");
    db.car("c-ben", "ben");
    PageDeps d;
    d.listCars = [this](std::string_view profile) { return tco::NewQueries(*db.writer).ListCarsWithAnalysis(profile); };
    pages = std::make_unique<Pages>(live, std::move(d));
    pages->Register(app);
  }
  // Runs the request through the router in process and returns what the recorder caught. The
  // profile goes straight into the request context, which stands in for a login. A target such as
  // "/a?b=1" becomes path "/a" and raw query "b=1".
  std::pair<int, std::string> get(std::string target, std::string profile = "anna") {
    http::Request req;
    req.method = "GET";
    auto q = target.find('?');
    // Without a '?' q is npos, and substr(0, npos) takes the whole target.
    req.path = req.routePath = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    auth::setProfileInCtx(req, auth::Profile{.ID = profile});
    tco::testing::Recorder w;
    app.serve(req, w);
    return {w.status(), w.body};
  }
};

TEST(PagesOnDB, PapiereIsADocumentOfItsOwn) {
  DBPages f;
  auto [status, body] = f.get("/papiere");
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(body.starts_with("<!doctype html><html lang=\"de\">")) << body.substr(0, 200);
  EXPECT_NE(body.find("<title>Papiere \u2013 Movantra</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("data-view=\"papiere\""), std::string::npos) << "the papers show their empty state";
  EXPECT_EQ(body.find("carlist"), std::string::npos) << "no frame, no live stream";
  EXPECT_EQ(body.find("tabId"), std::string::npos) << "no signals";
  EXPECT_TRUE(body.ends_with("</body></html>"));
}

}  // namespace
}  // namespace movantra::live
