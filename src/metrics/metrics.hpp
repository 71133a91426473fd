#pragma once
// A small metrics registry: counters, gauges and histograms with labels,
// safe for concurrent use. Names are registered in full ("rur_odo_...").
// Nothing serves the registry over HTTP; text() renders it for tests and
// diagnostics in the usual exposition format.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace movantra::metrics {

using LabelValues = std::vector<std::string>;

class CounterVec {
 public:
  CounterVec(std::string name, std::string help, std::vector<std::string> labels);
  void inc(const LabelValues& values, double by = 1);
  double value(const LabelValues& values) const;
  const std::string& name() const { return name_; }
  std::string text() const;

 private:
  std::string name_, help_;
  std::vector<std::string> labels_;
  mutable std::mutex mu_;
  std::map<LabelValues, double> series_;
};

class Gauge {
 public:
  Gauge(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}
  void inc(double by = 1);
  void dec(double by = 1) { inc(-by); }
  void set(double v);
  double value() const;
  const std::string& name() const { return name_; }
  std::string text() const;

 private:
  std::string name_, help_;
  mutable std::mutex mu_;
  double v_ = 0;
};

// A gauge whose value is read on demand (pool statistics and the like).
class GaugeFunc {
 public:
  GaugeFunc(std::string name, std::string help, std::vector<std::string> labels, LabelValues values,
            std::function<double()> read);
  const std::string& name() const { return name_; }
  double value() const { return read_(); }
  std::string text() const;

 private:
  std::string name_, help_;
  std::vector<std::string> labels_;
  LabelValues values_;
  std::function<double()> read_;
};

inline const std::vector<double> kDefaultBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

class HistogramVec {
 public:
  HistogramVec(std::string name, std::string help, std::vector<std::string> labels,
               std::vector<double> buckets = kDefaultBuckets);
  void observe(const LabelValues& values, double v);
  // Observations so far for these labels.
  uint64_t count(const LabelValues& values) const;
  double sum(const LabelValues& values) const;
  const std::string& name() const { return name_; }
  std::string text() const;

 private:
  struct Series {
    std::vector<uint64_t> buckets;
    uint64_t count = 0;
    double sum = 0;
  };
  std::string name_, help_;
  std::vector<std::string> labels_;
  std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::map<LabelValues, Series> series_;
};

// Gauges made afresh at every collection: describe() names them in order,
// collect() gives the current samples.
class Collector {
 public:
  struct Desc {
    std::string name, help;
    std::vector<std::string> labels;
  };
  struct Sample {
    std::string name;
    LabelValues values;
    double value = 0;
  };
  virtual ~Collector() = default;
  virtual std::vector<Desc> describe() const = 0;
  virtual std::vector<Sample> collect() const = 0;
  // The exposition text of one collection.
  std::string text() const;
};

class Registry {
 public:
  // Adds a collector; a later one under the same key replaces it.
  void collector(const std::string& key, std::shared_ptr<Collector> c);
  // The process-wide registry.
  static Registry& process();

  // Registering a name twice returns the first metric of that name (so a
  // module may register lazily from more than one place).
  std::shared_ptr<CounterVec> counter(const std::string& name, const std::string& help,
                                      std::vector<std::string> labels = {});
  std::shared_ptr<Gauge> gauge(const std::string& name, const std::string& help);
  std::shared_ptr<HistogramVec> histogram(const std::string& name, const std::string& help,
                                          std::vector<std::string> labels = {},
                                          std::vector<double> buckets = kDefaultBuckets);
  // Adds a read-on-demand gauge; a later one with the same name and label
  // values replaces it.
  void gaugeFunc(const std::string& name, const std::string& help, std::vector<std::string> labels,
                 LabelValues values, std::function<double()> read);

  bool has(const std::string& name) const;
  std::vector<std::string> names() const;
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<CounterVec>> counters_;
  std::map<std::string, std::shared_ptr<Gauge>> gauges_;
  std::map<std::string, std::shared_ptr<HistogramVec>> histograms_;
  std::map<std::pair<std::string, LabelValues>, std::shared_ptr<GaugeFunc>> gaugeFuncs_;
  std::map<std::string, std::shared_ptr<Collector>> collectors_;
};

}  // namespace movantra::metrics
