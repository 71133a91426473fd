#include <gtest/gtest.h>

#include "web/ds.hpp"

namespace movantra::web::ds {
namespace {

std::string value(const Attrs& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return a.value;
  return "<missing>";
}

TEST(Dialect, ActionCallsQuoteTheirURL) {
  EXPECT_EQ(post("/api/cars/1/primary"), "@post('/api/cars/1/primary')");
  EXPECT_EQ(del("/api/cars/o'x"), "@delete('/api/cars/o\\'x')");
  EXPECT_EQ(query("/api/suggest", "{contentType: 'json'}"), "@query('/api/suggest', {contentType: 'json'})");
  EXPECT_EQ(on("submit", "__prevent"), "data-on-submit__prevent");
  EXPECT_EQ(cls("is-loading"), "data-class-is-loading");
}

TEST(BusyGuard, ActionAndSubmitAttrs) {
  Attrs a = ActionAttrs("primary_1", "@post('/api/cars/1/primary')");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(value(a, "data-on-click"), "$_busy='primary_1'; @post('/api/cars/1/primary')");
  EXPECT_EQ(value(a, "data-class-is-loading"), "$_busy==='primary_1'");
  EXPECT_EQ(value(a, "data-attr-disabled"), "$_busy==='primary_1'");

  Attrs s = SubmitActionAttrs("save", "@put('/api/cars/1')");
  EXPECT_EQ(s[0].name, "data-on-click__stop__prevent");
  EXPECT_EQ(s[0].value, "$_busy='save'; @put('/api/cars/1')");
  EXPECT_EQ(value(s, "data-attr-disabled"), "$_busy==='save'");
}

TEST(BusyGuard, ConfirmDeleteOpensTheSharedDialog) {
  Attrs a = ConfirmActionAttrs("del_7", "Peter's \"Golf\" löschen?", "@delete('/api/cars/7')");
  EXPECT_EQ(value(a, "data-on-click"),
            "$_cfMsg='Peter\\'s \\x22Golf\\x22 löschen?'; $_cfUrl='/api/cars/7'; $_cfKey='del_7'; "
            "document.getElementById('confirm-dialog').showModal()");
  EXPECT_EQ(value(a, "data-class-is-loading"), "$_busy==='del_7'");
}

TEST(BusyGuard, ConfirmOtherCommandsUseTheBrowserBox) {
  struct Case {
    const char* expr;
    const char* click;
  } cases[] = {
      {"@post('/api/cars/7/dispose?reason=sold')",
       "confirm('Sure?') && ($_busy='k', @post('/api/cars/7/dispose?reason=sold'))"},
      {"@delete($url)", "confirm('Sure?') && ($_busy='k', @delete($url))"},
      {"@delete('/x', {a: 1})", "confirm('Sure?') && ($_busy='k', @delete('/x', {a: 1}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(value(ConfirmActionAttrs("k", "Sure?", c.expr), "data-on-click"), c.click) << c.expr;
  EXPECT_EQ(value(ConfirmActionAttrs("k", "x", "@delete('/a')"), "data-on-click").substr(0, 8), "$_cfMsg=");
}

TEST(BusyGuard, TripButtonsGuardWithGeoBusy) {
  Attrs wp = TripCaptureAttrs("/api/trips/T1/waypoint");
  EXPECT_EQ(value(wp, "data-on-click"),
            "$_geoBusy='wp'; navigator.vibrate && navigator.vibrate(15); "
            "__getFix((la,ln,ac) => @post('/api/trips/T1/waypoint', {payload: {lat: la, lng: ln, acc: ac}}), "
            "() => $_geoBusy='')");
  EXPECT_EQ(value(wp, "data-attr-disabled"), "$_geoBusy==='wp'");
  Attrs stop = TripStopAttrs("/api/trips/T1/stop");
  std::string click = value(stop, "data-on-click");
  EXPECT_NE(click.find("points: $_drvPoints, tabId: $tabId"), std::string::npos);
  // The library splits at every ';' and returns the last statement, so the
  // done callback must be free of them.
  // The stop goes out after the fix attempt, with a fix or without one.
  EXPECT_EQ(click.substr(click.rfind(';') + 1),
            " __getFix((la,ln,ac) => (ctx.el._fix = {lat: la, lng: ln, acc: ac}), () => (@post('/api/trips/T1/stop', "
            "{payload: Object.assign({lat: null, lng: null, acc: null}, ctx.el._fix, {points: $_drvPoints, tabId: "
            "$tabId, endedAt: ctx.el._at})}), $_drvPoints = [], ctx.el._fix = null, $_geoBusy='', __driveStop(), "
            "$_drvDone = true))");
  // The click time is taken, and the view marked done, before the fix is asked.
  EXPECT_LT(click.find("ctx.el._at = Date.now(); $_drvDone = true;"), click.find("__getFix"));
  EXPECT_EQ(value(stop, "data-class-is-loading"), "$_geoBusy==='stop'");
}

}  // namespace
}  // namespace movantra::web::ds
