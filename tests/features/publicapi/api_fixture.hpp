/*
 * Lets a test call the public API's routes without a socket: get builds a request, runs it through
 * the router and returns what was recorded. The router is built at the first get of a test from
 * opts_ as it stands then, so options must be set before that. The published datasets and caches
 * belong to the whole process, so they are reset after a test too.
 */
#pragma once
// The public API's handlers on a router of their own (as the in-process
// callers mount them), served in memory, with the reference readers reset
// before every test.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/publicapi/reference.hpp"
#include "features/publicapi/survivors.hpp"
#include "features/publicapi/taxapi.hpp"
#include "http/routematcher.hpp"
#include "testclient.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/realworld.hpp"
#include "tgdata/tas.hpp"

namespace movantra::features::publicapi::testing {

using movantra::testing::Recorder;

inline std::shared_ptr<http::Router> apiRouter(PublicAPIOptions opts = {}) {
  ledger::Registry set({});
  // The handlers register in a ledger first, and its routes are then copied to the router.
  AddPublicAPIHandlers(set, std::move(opts));
  auto r = std::make_shared<http::Router>();
  for (const auto& route : set.routes()) r->handle(route.method, route.path, route.handler);
  return r;
}

class PublicAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    tgdata::Publish(tgdata::DB());
    tgdata::PublishRarity(tgdata::RarityDB());
    tgdata::PublishTAS(tgdata::TASDB());
    tgdata::PublishRealWorld(tgdata::RealWorldDB());
    tgdata::PublishECOC(tgdata::ECOCDB());
    refdata::SetTGPDFMirror(nullptr);
    resetTaxBoardCache();
    resetRankingCaches();
  }
  void TearDown() override { SetUp(); }

  Recorder get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (!handler_) handler_ = apiRouter(opts_)->handler();
    auto req = movantra::testing::makeRequest("GET", target, std::move(headers));
    Recorder w;
    handler_(req, w);
    return w;
  }
  // Parsing runs without exceptions, so a broken body gives a discarded value instead of a throw.
  static nlohmann::json json(const Recorder& w) {
    EXPECT_TRUE(!w.body.empty() && w.body.back() == '\n') << "one document and a newline";
    return nlohmann::json::parse(w.body, nullptr, false);
  }
  // Keeps the members in the order they were sent, for tests that check it; a broken body throws.
  static nlohmann::ordered_json ordered(const Recorder& w) { return nlohmann::ordered_json::parse(w.body); }

  PublicAPIOptions opts_;

 private:
  http::Handler handler_;
};

}  // namespace movantra::features::publicapi::testing
