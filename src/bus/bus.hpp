#pragma once
// In-process publish and subscribe between the parts that change data and
// the parts that show or react to changes.
//
// Routing by event type:
//   "ui.*"        tab subscriptions only: the source tab, or every tab when Broadcast;
//   "internal.*"  internal listeners only;
//   "tick"        every tab, no internal listener;
//   anything else (domain events such as "entry.added"): every internal
//                 listener and every tab.
// Publish never waits: a consumer whose channel (64 events) is full loses
// that event. Domain events published while no tab listens are held for 3 s
// and replayed to the first tab that subscribes.
//
// The bus reads four fields of the event: Type, SourceTabID, Broadcast and
// CarID; it is a template so it can be tested with a small record.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/context.hpp"
#include "core/ulid.hpp"
#include "log/log.hpp"
#include "model/event.hpp"

namespace movantra::bus {

inline constexpr std::size_t kChannelCapacity = 64;
inline constexpr auto kPendingLifetime = std::chrono::seconds(3);
// Held events beyond this many are dropped oldest first, so a process that
// publishes without any open tab cannot grow the list without bound.
inline constexpr std::size_t kPendingCap = 1024;

inline bool isUIEvent(const std::string& t) { return t.size() >= 3 && t.starts_with("ui."); }
inline bool isInternalEvent(const std::string& t) { return t.starts_with("internal."); }
inline bool isTick(const std::string& t) { return t == "tick"; }

template <class E>
class BasicEventBus : public std::enable_shared_from_this<BasicEventBus<E>> {
 public:
  using Clock = std::chrono::steady_clock;
  using Receiver = std::shared_ptr<Channel<E>>;

  static std::shared_ptr<BasicEventBus> Create() { return std::shared_ptr<BasicEventBus>(new BasicEventBus()); }

  void Publish(const E& ev) {
    std::lock_guard lock(mu_);
    const std::string& type = ev.Type;
    bool ui = isUIEvent(type), tick = isTick(type);
    if (!ui && !tick) {
      for (auto& [id, ch] : internal_) {
        if (!ch->tryPush(ev))
          log::Warn("eventbus: internal listener channel full, event dropped", {{"type", type}, {"listener", id}});
      }
    }
    if (isInternalEvent(type)) return;
    if (!subscribers_.empty()) {
      for (auto& [id, sub] : subscribers_) {
        if (ui && !ev.Broadcast && sub.tabID != ev.SourceTabID) continue;
        if (sub.ch->tryPush(ev)) log::Debug("eventbus: event delivered", {{"type", type}, {"subscriber", id}});
        else log::Warn("eventbus: subscriber channel full, event dropped", {{"type", type}, {"subscriber", id}});
      }
      return;
    }
    if (ui || tick) {
      log::Debug("eventbus: no subscribers, dropping ephemeral event", {{"type", type}});
      return;
    }
    log::Warn("eventbus: no subscribers, buffering event", {{"type", type}, {"carID", ev.CarID}});
    prunePendingLocked();
    pending_.push_back({ev, Clock::now() + kPendingLifetime});
  }

  // A channel for one browser tab, open until ctx ends.
  Receiver Subscribe(const Context& ctx, const std::string& tabID) {
    auto ch = std::make_shared<Channel<E>>(kChannelCapacity);
    std::string id = newULID();
    {
      std::lock_guard lock(mu_);
      subscribers_[id] = Subscriber{ch, tabID};
      auto now = Clock::now();
      int replayed = 0;
      for (auto& p : pending_) {
        if (p.expiresAt > now) {
          if (ch->tryPush(p.ev)) {
            log::Debug("eventbus: replaying buffered event", {{"type", p.ev.Type}});
            ++replayed;
          } else {
            log::Warn("eventbus: replay dropped, channel full", {{"type", p.ev.Type}});
          }
        } else {
          log::Debug("eventbus: discarding expired pending event", {{"type", p.ev.Type}});
        }
      }
      pending_.clear();
      if (replayed > 0) log::Info("eventbus: replayed buffered events to new subscriber", {{"count", replayed}});
    }
    std::weak_ptr<BasicEventBus> weak = this->shared_from_this();
    ctx.onCancel([weak, id] {
      if (auto self = weak.lock()) self->removeSubscriber(id);
    });
    return ch;
  }

  // A channel for an in-process listener: every event but ui events and ticks.
  Receiver SubscribeInternal(const Context& ctx) {
    auto ch = std::make_shared<Channel<E>>(kChannelCapacity);
    std::string id = newULID();
    {
      std::lock_guard lock(mu_);
      internal_[id] = ch;
    }
    std::weak_ptr<BasicEventBus> weak = this->shared_from_this();
    ctx.onCancel([weak, id] {
      if (auto self = weak.lock()) self->removeInternal(id);
    });
    return ch;
  }

  // Takes back events a closing stream had read but not delivered; domain
  // events wait for the next tab like undelivered ones.
  void Reschedule(const std::vector<E>& events) {
    if (events.empty()) return;
    std::lock_guard lock(mu_);
    auto expires = Clock::now() + kPendingLifetime;
    for (const auto& ev : events) {
      if (isUIEvent(ev.Type) || isTick(ev.Type)) {
        log::Debug("eventbus: dropping ephemeral event from reschedule", {{"type", ev.Type}});
        continue;
      }
      log::Info("eventbus: rescheduling in-flight event for next subscriber", {{"type", ev.Type}});
      prunePendingLocked();
      pending_.push_back({ev, expires});
    }
  }

  std::size_t pendingCount() const {
    std::lock_guard lock(mu_);
    return pending_.size();
  }
  std::size_t subscriberCount() const {
    std::lock_guard lock(mu_);
    return subscribers_.size();
  }
  // Whether a stream of the browser tab tabID listens now.
  bool hasSubscriber(std::string_view tabID) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, sub] : subscribers_)
      if (sub.tabID == tabID) return true;
    return false;
  }

 private:
  BasicEventBus() = default;

  struct Subscriber {
    Receiver ch;
    std::string tabID;
  };
  struct Pending {
    E ev;
    Clock::time_point expiresAt;
  };

  void prunePendingLocked() {
    auto now = Clock::now();
    while (!pending_.empty() && pending_.front().expiresAt <= now) {
      log::Debug("eventbus: discarding expired pending event", {{"type", pending_.front().ev.Type}});
      pending_.pop_front();
    }
    while (pending_.size() >= kPendingCap) {
      log::Warn("eventbus: pending list full, oldest event dropped", {{"type", pending_.front().ev.Type}});
      pending_.pop_front();
    }
  }

  void removeSubscriber(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    auto ch = it->second.ch;
    subscribers_.erase(it);
    ch->close();
  }

  void removeInternal(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = internal_.find(id);
    if (it == internal_.end()) return;
    auto ch = it->second;
    internal_.erase(it);
    ch->close();
  }

  mutable std::mutex mu_;
  std::map<std::string, Subscriber> subscribers_;
  std::deque<Pending> pending_;
  std::map<std::string, Receiver> internal_;
};

// The bus of the process, carrying the system's event record.
using EventBus = BasicEventBus<model::Event>;

// A new bus with empty tables; the application assembly makes one per process.
inline std::shared_ptr<EventBus> NewEventBus() { return EventBus::Create(); }

// Publishes "tick" once per period until ctx ends.
void runTickLoop(const Context& ctx, const std::shared_ptr<EventBus>& bus, Duration period = std::chrono::hours(1));

}  // namespace movantra::bus
