/*
 * Checks the strings a car page is built from: photo addresses, upload settings, the upload script
 * and the actions of the primary and public switches. Photo addresses come in two forms, the car's
 * own photo with a version in the query and a single document's photo without one, and the hero
 * cover picks between them. The remaining tests cover searching a list of analyses and reading the
 * registration year.
 */
#include <gtest/gtest.h>

#include "model/civil.hpp"
#include "views/actions.hpp"
#include "views/photos.hpp"

namespace movantra::views {
namespace {

TEST(Photos, VersionAndAddresses) {
  EXPECT_EQ(photoVersion(std::nullopt), "0");
  EXPECT_EQ(photoVersion(model::dateOf(1970, 1, 2)), "86400");
  EXPECT_EQ(photoVersion(model::dateOf(1969, 12, 31)), "-86400");
  // The version is whole seconds since 1970, rounded down. One microsecond before the epoch must
  // give -1; cutting toward zero would give 0, the version of a car with no photo date.
  EXPECT_EQ(photoVersion(model::dateOf(1970, 1, 1) - std::chrono::microseconds(1)), "-1");

  EXPECT_EQ(carPhotoSrcset("C", model::dateOf(1970, 1, 2)),
            "/api/cars/C/photo/thumb?v=86400 400w, /api/cars/C/photo/medium?v=86400 1200w, "
            "/api/cars/C/photo/full?v=86400 2000w");
  // A document's address names the photo by its own ID and carries no v parameter; the width steps
  // are the same 400, 1200 and 2000.
  EXPECT_EQ(carPhotoDocSrcset("C", "D"),
            "/api/cars/C/photo/D/thumb 400w, /api/cars/C/photo/D/medium 1200w, /api/cars/C/photo/D/full 2000w");
  EXPECT_EQ(galleryThumbSrc("C", "D"), "/api/cars/C/photo/D/thumb");

  model::CarAnalysis a;
  a.Car.ID = "C";
  EXPECT_EQ(heroCoverSrc(a), "/api/cars/C/photo/medium?v=0");
  EXPECT_EQ(heroCoverSrcset(a),
            "/api/cars/C/photo/thumb?v=0 400w, /api/cars/C/photo/medium?v=0 1200w, /api/cars/C/photo/full?v=0 2000w");
  a.Car.PhotoUpdatedAt = model::dateOf(1970, 1, 2);
  a.PhotoIDs = {"D1", "D2"};
  // Once photo IDs exist the first one is the cover, and the date set above no longer shows in the
  // address.
  EXPECT_EQ(heroCoverSrc(a), "/api/cars/C/photo/D1/medium");
  EXPECT_EQ(heroCoverSrcset(a), carPhotoDocSrcset("C", "D1"));
}

TEST(Photos, UploadSettings) {
  i18n::Localizer de("de"), en("en");
  auto g = galleryUploadConfig(en, "C1");
  EXPECT_EQ(g.ID, "galC1");
  EXPECT_EQ(g.Variant, "rail");
  EXPECT_EQ(g.Name, "photo");
  EXPECT_EQ(g.Accept, "image/jpeg,image/png,image/webp,image/heic,image/heif");
  EXPECT_EQ(g.Hint, "Add photos");
  EXPECT_EQ(g.URL, "/api/cars/C1/photo");
  EXPECT_EQ(g.OrderURL, "/api/cars/C1/photos/order");
  EXPECT_FALSE(g.Gated);
  // The gallery and intake settings share one type but fill different fields: the gallery has
  // upload and order addresses, while the intake has an icon, a car ID and a kind, leaves both
  // addresses empty and is gated.
  EXPECT_TRUE(g.Types.empty() && g.Icon.empty() && g.CarID.empty() && g.Kind.empty() && g.OnPick.empty());

  auto b = intakeDropzoneCfg(de, "C1", "booklet");
  EXPECT_EQ(b.ID, "intake_booklet_C1");
  EXPECT_EQ(b.Icon, "notebook-pen");
  EXPECT_EQ(b.Hint, "Serviceheft-Foto hierher ziehen zum Scannen");
  EXPECT_EQ(b.Name, "booklet");
  EXPECT_EQ(b.Kind, "booklet");
  EXPECT_EQ(b.CarID, "C1");
  EXPECT_TRUE(b.Gated);
  EXPECT_EQ(b.Accept, "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf");
  EXPECT_EQ(b.Types, "JPG · PNG · WebP · HEIC · PDF");
  EXPECT_TRUE(b.URL.empty() && b.OrderURL.empty());

  auto i = intakeDropzoneCfg(en, "C1", "invoice");
  EXPECT_EQ(i.ID, "intake_invoice_C1");
  EXPECT_EQ(i.Icon, "receipt");
  EXPECT_EQ(i.Hint, "Drag a receipt here – or scan");
}

TEST(Photos, UploadScript) {
  i18n::Localizer de("de"), en("en");
  const std::string js0 = photoUploadJS(de, "C1", "ctx.el.files[0]");
  // The whole script is compared, so a change of spacing fails too. A status of 500 or more asks
  // the user to try again; a refusal marked by the X-Localized-Refusal header shows the server's
  // own text, or the plain failure message if that text is blank. Each path first resets
  // $_photoUp, or the upload would stay marked as running.
  EXPECT_EQ(js0,
            "const f=ctx.el.files[0]; if(!f)return; $_photoUp=true; $_photopct=0; const fd=new FormData(); "
            "fd.append('photo', f); fetch('/api/cars/C1/photo?tab='+$tabId,{method:'POST',body:fd})"
            ".then(function(r){return $_photoUp=false, r.ok?null:r.status>=500?window.__notify('Foto konnte "
            "nicht hochgeladen werden. Bitte erneut versuchen.','error'):r.headers.get('X-Localized-Refusal')?"
            "r.text().then(function(t){return window.__notify(t.trim()||'Foto konnte nicht hochgeladen werden.',"
            "'error')}):window.__notify('Foto konnte nicht hochgeladen werden.','error')})"
            ".catch(function(){$_photoUp=false, window.__notify('Foto konnte "
            "nicht hochgeladen werden. Bitte erneut versuchen.','error')})");
  // Only top-level statements end in semicolons: the attribute runtime splits
  // at every one of them.
  const std::string callbacks = js0.substr(js0.find(".then("));
  // The tail from the first .then( to the end holds both callbacks, which is why they join their
  // steps with commas. Without a .then( in the script, substr would throw.
  EXPECT_EQ(callbacks.find(';'), std::string::npos) << callbacks;
  // Text placed inside the script's strings cannot end them.
  std::string js = photoUploadJS(en, "C'1", "evt.dataTransfer.files[0]");
  EXPECT_NE(js.find("fetch('/api/cars/C\\'1/photo"), std::string::npos) << js;
  // The file argument is a script expression and goes in as it is, while the car ID is escaped as
  // string content.
  EXPECT_NE(js.find("const f=evt.dataTransfer.files[0];"), std::string::npos);
  EXPECT_NE(js.find("window.__notify('Photo couldn’t be uploaded. Please try again.','error')"), std::string::npos);
}

TEST(CarActions, SwitchesFollowTheCarsState) {
  model::Car c;
  c.ID = "C1";
  // Each switch offers the opposite of the current state: post sets the flag, delete clears it.
  EXPECT_EQ(primaryToggleAction(c), "@post('/api/cars/C1/primary')");
  EXPECT_EQ(primaryToggleTitleKey(c), "fahrzeuge.set_primary");
  EXPECT_EQ(publicToggleAction(c), "@post('/api/cars/C1/public')");
  EXPECT_EQ(publicToggleTitleKey(c), "cardetail.showcase.make_public");
  c.IsPrimary = true;
  c.IsPublic = true;
  EXPECT_EQ(primaryToggleAction(c), "@delete('/api/cars/C1/primary')");
  EXPECT_EQ(primaryToggleTitleKey(c), "fahrzeuge.unset_primary");
  EXPECT_EQ(publicToggleAction(c), "@delete('/api/cars/C1/public')");
  EXPECT_EQ(publicToggleTitleKey(c), "cardetail.showcase.make_private");
}

TEST(CarActions, Lookups) {
  std::vector<model::CarAnalysis> list(3);
  list[0].Car.ID = std::string("a");
  list[1].Car.ID = std::string("b");
  list[1].KmDriven = 1;
  list[2].Car.ID = "b";
  list[2].KmDriven = 2;
  // Two entries share the ID "b", and KmDriven tells them apart: the first in list order wins.
  auto [found, ok] = findAnalysis(list, "b");
  EXPECT_TRUE(ok);
  EXPECT_EQ(found.KmDriven, 1);
  EXPECT_FALSE(findAnalysis(list, "B").second);
  EXPECT_FALSE(findAnalysis({}, "a").second);
  // A miss still returns an analysis, an empty one, so callers have to look at the flag.
  EXPECT_TRUE(findAnalysis(list, "x").first.Car.ID.empty());

  model::Car c;
  EXPECT_EQ(firstRegistrationYear(c), 0);
  c.FirstRegistration = model::dateOf(2019, 12, 31);
  EXPECT_EQ(firstRegistrationYear(c), 2019);
}

}  // namespace
}  // namespace movantra::views
