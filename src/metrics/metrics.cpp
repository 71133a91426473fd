/*
 * Keeps metric values in memory and renders them as exposition text. A Registry hands out shared
 * metric objects by name; callers hold on to the pointer and update it directly, while counters,
 * gauges and histograms each guard their numbers with a mutex of their own. Registry::text() holds
 * the registry's mutex while it renders each metric in turn, so a read callback or a collector run
 * from there must not call back into the same registry: the mutex is not recursive. A labelled
 * series comes into being on its first update, and reading an unknown one gives 0 without creating
 * it.
 */
#include "metrics/metrics.hpp"

#include <fmt/format.h>

namespace movantra::metrics {
namespace {

// Pairs names with values by position and stops at the shorter list. extra is a finished pair,
// appended without escaping. Names {a, b} with values {x} and extra le="5" give {a="x",le="5"};
// with no pair at all the result is empty, without braces.
std::string labelText(const std::vector<std::string>& names, const LabelValues& values, const std::string& extra = {}) {
  std::string s;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (!s.empty()) s += ',';
    s += names[i] + "=\"";
    for (char c : values[i]) {
      // A bare quote would end the value early and a raw line break would split the sample line,
      // so both are written as two characters, as is a backslash.
      if (c == '"' || c == '\\') s += '\\';
      if (c == '\n') {
        s += "\\n";
        continue;
      }
      s += c;
    }
    s += '"';
  }
  if (!extra.empty()) s += (s.empty() ? "" : ",") + extra;
  return s.empty() ? "" : "{" + s + "}";
}

// The shortest decimal that reads back as the same double, so a bound of 0.005 prints as 0.005.
std::string num(double v) { return fmt::format("{}", v); }

// help goes in as it stands, so it has to be a single line.
std::string header(const std::string& name, const std::string& help, const char* type) {
  return fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

}  // namespace

CounterVec::CounterVec(std::string name, std::string help, std::vector<std::string> labels)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)) {}

void CounterVec::inc(const LabelValues& values, double by) {
  std::lock_guard lock(mu_);
  // The whole value list is the key, so its order matters: {a, b} and {b, a} are two series. A new
  // one starts from 0.
  series_[values] += by;
}

double CounterVec::value(const LabelValues& values) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(values);
  return it == series_.end() ? 0 : it->second;
}

std::string CounterVec::text() const {
  std::lock_guard lock(mu_);
  // The header is written even while there are no series; the map then gives them sorted by label
  // values.
  std::string s = header(name_, help_, "counter");
  for (const auto& [vals, v] : series_) s += name_ + labelText(labels_, vals) + " " + num(v) + "\n";
  return s;
}

void Gauge::inc(double by) {
  std::lock_guard lock(mu_);
  v_ += by;
}
void Gauge::set(double v) {
  std::lock_guard lock(mu_);
  v_ = v;
}
double Gauge::value() const {
  std::lock_guard lock(mu_);
  return v_;
}
// value() takes the lock itself, so it must not be held here.
std::string Gauge::text() const { return header(name_, help_, "gauge") + name_ + " " + num(value()) + "\n"; }

GaugeFunc::GaugeFunc(std::string name, std::string help, std::vector<std::string> labels, LabelValues values,
                     std::function<double()> read)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), values_(std::move(values)),
      read_(std::move(read)) {}

// Gives the sample line alone, without HELP and TYPE. read_ runs on the rendering thread at each
// call and has to be set, as an empty std::function throws.
std::string GaugeFunc::text() const { return name_ + labelText(labels_, values_) + " " + num(read_()) + "\n"; }

HistogramVec::HistogramVec(std::string name, std::string help, std::vector<std::string> labels,
                           std::vector<double> buckets)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), bounds_(std::move(buckets)) {}

// Buckets are cumulative: a value counts in each bucket whose bound is at or above it. With bounds
// 1, 5 and 10, observing 3 raises the buckets of 5 and 10; observing 20 raises none and shows only
// in count and sum.
void HistogramVec::observe(const LabelValues& values, double v) {
  std::lock_guard lock(mu_);
  auto& s = series_[values];
  // A fresh series has no buckets yet; text() indexes them by bound, so they must be sized before
  // the series can be rendered.
  if (s.buckets.empty()) s.buckets.assign(bounds_.size(), 0);
  for (size_t i = 0; i < bounds_.size(); ++i)
    if (v <= bounds_[i]) ++s.buckets[i];
  ++s.count;
  s.sum += v;
}

uint64_t HistogramVec::count(const LabelValues& values) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(values);
  return it == series_.end() ? 0 : it->second.count;
}

double HistogramVec::sum(const LabelValues& values) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(values);
  return it == series_.end() ? 0 : it->second.sum;
}

std::string HistogramVec::text() const {
  std::lock_guard lock(mu_);
  std::string s = header(name_, help_, "histogram");
  for (const auto& [vals, ser] : series_) {
    for (size_t i = 0; i < bounds_.size(); ++i)
      s += name_ + "_bucket" + labelText(labels_, vals, "le=\"" + num(bounds_[i]) + "\"") + " " +
           std::to_string(ser.buckets[i]) + "\n";
    // The +Inf bucket is not stored: it equals count, which takes in values above the last bound.
    s += name_ + "_bucket" + labelText(labels_, vals, "le=\"+Inf\"") + " " + std::to_string(ser.count) + "\n";
    s += name_ + "_sum" + labelText(labels_, vals) + " " + num(ser.sum) + "\n";
    s += name_ + "_count" + labelText(labels_, vals) + " " + std::to_string(ser.count) + "\n";
  }
  return s;
}

Registry& Registry::process() {
  static Registry r;
  return r;
}

std::shared_ptr<CounterVec> Registry::counter(const std::string& name, const std::string& help,
                                              std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  // Looking up the name inserts a null pointer if it is new, which the next line fills under the
  // same lock. For a known name the help and labels passed now are ignored.
  auto& slot = counters_[name];
  if (!slot) slot = std::make_shared<CounterVec>(name, help, std::move(labels));
  return slot;
}

std::shared_ptr<Gauge> Registry::gauge(const std::string& name, const std::string& help) {
  std::lock_guard lock(mu_);
  auto& slot = gauges_[name];
  if (!slot) slot = std::make_shared<Gauge>(name, help);
  return slot;
}

std::shared_ptr<HistogramVec> Registry::histogram(const std::string& name, const std::string& help,
                                                  std::vector<std::string> labels, std::vector<double> buckets) {
  std::lock_guard lock(mu_);
  auto& slot = histograms_[name];
  if (!slot) slot = std::make_shared<HistogramVec>(name, help, std::move(labels), std::move(buckets));
  return slot;
}

void Registry::gaugeFunc(const std::string& name, const std::string& help, std::vector<std::string> labels,
                         LabelValues values, std::function<double()> read) {
  std::lock_guard lock(mu_);
  // The key copies values before they are moved into the gauge on the next line; the order
  // matters.
  auto key = std::make_pair(name, values);
  gaugeFuncs_[key] = std::make_shared<GaugeFunc>(name, help, std::move(labels), std::move(values), std::move(read));
}

// Looks at metrics registered by name only; the names a collector describes are not searched.
bool Registry::has(const std::string& name) const {
  std::lock_guard lock(mu_);
  if (counters_.count(name) || gauges_.count(name) || histograms_.count(name)) return true;
  for (const auto& [k, v] : gaugeFuncs_)
    if (k.first == name) return true;
  return false;
}

std::vector<std::string> Registry::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : counters_) out.push_back(k);
  for (const auto& [k, v] : gauges_) out.push_back(k);
  for (const auto& [k, v] : histograms_) out.push_back(k);
  // The map sorts by name first, so gauges differing only in label values are neighbours and
  // comparing with the last name is enough to list it once.
  for (const auto& [k, v] : gaugeFuncs_)
    if (out.empty() || out.back() != k.first) out.push_back(k.first);
  return out;
}

std::string Registry::text() const {
  std::vector<std::string> parts;
  std::lock_guard lock(mu_);
  std::string s;
  for (const auto& [k, v] : counters_) s += v->text();
  for (const auto& [k, v] : gauges_) s += v->text();
  for (const auto& [k, v] : histograms_) s += v->text();
  for (const auto& [k, v] : gaugeFuncs_) s += v->text();
  for (const auto& [k, c] : collectors_) s += c->text();
  return s;
}

void Registry::collector(const std::string& key, std::shared_ptr<Collector> c) {
  std::lock_guard lock(mu_);
  collectors_[key] = std::move(c);
}

// Output follows the order of describe(). Samples are matched to a description by name, so one
// whose name is not described is left out.
std::string Collector::text() const {
  auto descs = describe();
  auto samples = collect();
  std::string s;
  for (const auto& d : descs) {
    s += header(d.name, d.help, "gauge");
    for (const auto& x : samples)
      if (x.name == d.name) s += d.name + labelText(d.labels, x.values) + " " + num(x.value) + "\n";
  }
  return s;
}

}  // namespace movantra::metrics
