/*
 * Updates a counter, a histogram and a gauge from several threads at once, then checks both the
 * stored values and the rendered text.
 */
#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace movantra::metrics {
namespace {

TEST(Metrics, CountersHistogramsAndGaugesUnderConcurrency) {
  Registry r;
  auto c = r.counter("rur_odo_test_total", "test", {"method", "code"});
  auto h = r.histogram("rur_odo_test_seconds", "test", {"route"});
  auto g = r.gauge("rur_odo_test_in_flight", "test");
  // A second request for a taken name returns the metric already there, even with other help text
  // and no labels.
  EXPECT_EQ(r.counter("rur_odo_test_total", "again"), c) << "same name, same metric";
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        g->inc();
        c->inc({"GET", "200"});
        h->observe({"/x"}, 0.02);
        g->dec();
      }
    });
  // The totals are final once every thread has joined: 4 threads of 1000 rounds give 4000.
  for (auto& t : ts) t.join();
  EXPECT_EQ(c->value({"GET", "200"}), 4000);
  EXPECT_EQ(h->count({"/x"}), 4000u);
  EXPECT_EQ(g->value(), 0);
  auto text = r.text();
  // Buckets are cumulative: 0.02 lies above the 0.01 bound but within 0.025, so the next bucket
  // holds all 4000.
  EXPECT_NE(text.find("rur_odo_test_seconds_bucket{route=\"/x\",le=\"0.01\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("rur_odo_test_seconds_bucket{route=\"/x\",le=\"0.025\"} 4000\n"), std::string::npos);
  EXPECT_NE(text.find("rur_odo_test_total{method=\"GET\",code=\"200\"} 4000\n"), std::string::npos);
  r.gaugeFunc("rur_odo_pool_open", "open connections", {"db"}, {"local"}, [] { return 3.0; });
  EXPECT_TRUE(r.has("rur_odo_pool_open"));
  EXPECT_NE(r.text().find("rur_odo_pool_open{db=\"local\"} 3\n"), std::string::npos);
}

}  // namespace
}  // namespace movantra::metrics
