/*
 * Exercises the event bus: which receivers an event reaches, what is held while no tab listens,
 * what a full channel does, and how subscriptions end. The bus tests each make their own bus,
 * subscribe under a Context whose cancellation ends the subscription, then publish and read the
 * receivers with tryPop. Reading without waiting works because Publish has queued the event by the
 * time it returns. Most tests use a small record of their own, the later ones the system's
 * model::Event through NewEventBus. The last test checks the form and order of ULIDs.
 */
#include "bus/bus.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/ulid.hpp"

namespace movantra::bus {
namespace {

// A second record type for the bus template beside model::Event. The tests fill it by position, as
// in {"ui.modal.close", "A", true}, so the order of the fields matters.
struct Ev {
  std::string Type;
  std::string SourceTabID;
  bool Broadcast = false;
  std::string CarID;
};
using Bus = BasicEventBus<Ev>;

// Takes what is queued now without waiting and leaves the channel empty, so a second call returns
// only types published in between.
std::vector<std::string> drain(const Bus::Receiver& ch) {
  std::vector<std::string> out;
  while (auto e = ch->tryPop()) out.push_back(e->Type);
  return out;
}

TEST(EventBus, RoutesByType) {
  auto bus = Bus::Create();
  Context ctx = Context::WithCancel();
  auto a = bus->Subscribe(ctx, "A");
  auto b = bus->Subscribe(ctx, "B");
  // All three subscribe before the first Publish; otherwise domain events would be held and given
  // to the first tab instead of being routed.
  auto internal = bus->SubscribeInternal(ctx);
  bus->Publish({"ui.toast", "A"});
  bus->Publish({"ui.modal.close", "A", true});
  bus->Publish({"internal.ocr.cap_hit"});
  bus->Publish({"tick"});
  bus->Publish({"entry.added", "A", false, "car1"});
  bus->Publish({"ui", "B"});  // too short to be a ui event: a domain event
  // The comparison covers order as well as content. Tab A gets its own toast, B does not; the
  // broadcast close reaches both; the tick reaches both tabs but not the internal listener; a
  // domain event reaches all three, whatever its source tab.
  EXPECT_EQ(drain(a), (std::vector<std::string>{"ui.toast", "ui.modal.close", "tick", "entry.added", "ui"}));
  EXPECT_EQ(drain(b), (std::vector<std::string>{"ui.modal.close", "tick", "entry.added", "ui"}));
  EXPECT_EQ(drain(internal), (std::vector<std::string>{"internal.ocr.cap_hit", "entry.added", "ui"}));
  ctx.cancel();
}

TEST(EventBus, HoldsDomainEventsForTheFirstTabOnly) {
  auto bus = Bus::Create();
  Context ctx = Context::WithCancel();
  // Nobody listens yet. The ui event and the tick are dropped, even though a tab might come soon,
  // and only the two domain events are held.
  bus->Publish({"ui.toast", "A"});
  bus->Publish({"tick"});
  bus->Publish({"entry.added"});
  bus->Publish({"car.updated"});
  auto first = bus->Subscribe(ctx, "X");
  auto second = bus->Subscribe(ctx, "Y");
  EXPECT_EQ(drain(first), (std::vector<std::string>{"entry.added", "car.updated"}));
  // The first subscription took the held events with it, so the second tab starts empty.
  EXPECT_TRUE(drain(second).empty());
  ctx.cancel();
}

TEST(EventBus, FullChannelLosesOnlyForThatConsumer) {
  auto bus = Bus::Create();
  Context ctx = Context::WithCancel();
  auto slow = bus->Subscribe(ctx, "A");
  auto fast = bus->Subscribe(ctx, "B");
  for (size_t i = 0; i < kChannelCapacity; ++i) {
    bus->Publish({"entry.added"});
    // Emptying this receiver in each round keeps it far from its limit, while the other one fills
    // up to exactly kChannelCapacity.
    fast->tryPop();
  }
  // One event more than the slow channel can hold: its size stays at the limit, Publish does not
  // wait for it, and the fast tab still receives the event.
  bus->Publish({"entry.deleted"});
  EXPECT_EQ(slow->size(), kChannelCapacity);
  auto last = fast->tryPop();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Type, "entry.deleted");
  ctx.cancel();
}

TEST(EventBus, RescheduleKeepsDomainEventsAndContextEndClosesChannel) {
  auto bus = Bus::Create();
  Context tab = Context::WithCancel();
  auto ch = bus->Subscribe(tab, "A");
  // Cancelling works at once on this thread: the next two lines already expect a closed channel
  // and no subscriber.
  tab.cancel();
  EXPECT_TRUE(ch->closed());
  EXPECT_EQ(bus->subscriberCount(), 0u);
  // Of the two events put back only the domain event is held, so one is pending. It then goes to
  // whichever tab subscribes next, here B and not A.
  bus->Reschedule({{"entry.added"}, {"ui.toast", "A"}});
  EXPECT_EQ(bus->pendingCount(), 1u);
  Context next = Context::WithCancel();
  auto again = bus->Subscribe(next, "B");
  EXPECT_EQ(drain(again), std::vector<std::string>{"entry.added"});
  next.cancel();
}

// A tab listens while any of its streams is subscribed: a second stream of
// the same tab that ends leaves the first one listening, and internal
// listeners are no tab.
TEST(EventBus, TellsWhetherATabListens) {
  auto bus = Bus::Create();
  Context internal = Context::WithCancel();
  auto listener = bus->SubscribeInternal(internal);
  EXPECT_FALSE(bus->hasSubscriber("A"));
  // An internal listener must not be mistaken for a tab with an empty ID.
  EXPECT_FALSE(bus->hasSubscriber(""));
  Context first = Context::WithCancel();
  auto a = bus->Subscribe(first, "A");
  Context second = Context::WithCancel();
  auto again = bus->Subscribe(second, "A");
  EXPECT_TRUE(bus->hasSubscriber("A"));
  EXPECT_FALSE(bus->hasSubscriber("B"));
  // Tab IDs are compared whole; "AA" does not match the subscribed "A".
  EXPECT_FALSE(bus->hasSubscriber("AA"));
  second.cancel();
  EXPECT_TRUE(bus->hasSubscriber("A"));
  first.cancel();
  EXPECT_FALSE(bus->hasSubscriber("A"));
  internal.cancel();
}

TEST(EventBus, HeldEventsArePrunedAndCapped) {
  auto bus = Bus::Create();
  // Publishes 50 events above the cap with nobody listening. The exact count also relies on the
  // loop finishing within kPendingLifetime, since expired events are pruned.
  for (size_t i = 0; i < kPendingCap + 50; ++i) bus->Publish({"entry.added"});
  EXPECT_EQ(bus->pendingCount(), kPendingCap);
}

TEST(EventBus, ConcurrentPublishersAndSubscribers) {
  auto bus = Bus::Create();
  Context app = Context::WithCancel();
  auto internal = bus->SubscribeInternal(app);
  std::atomic<int> seen{0};
  // pop() waits for an event and returns nothing once the channel is closed, which ends the loop.
  // The thread therefore runs until app is cancelled.
  std::thread consumer([&] {
    while (auto e = internal->pop()) seen++;
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // A child of app, cancelled in the same round, so subscribing, publishing and
        // unsubscribing from four threads overlap.
        Context tab = Context::WithCancel(app);
        auto ch = bus->Subscribe(tab, std::string("T").append(std::to_string(t)));
        bus->Publish({"entry.added"});
        tab.cancel();
        std::this_thread::yield();
      }
    });
  for (auto& t : ts) t.join();
  // The order matters: publishers first, then the cancellation that closes the internal channel,
  // then the consumer. Joining the consumer before cancelling would wait forever.
  app.cancel();
  consumer.join();
  // No exact number is expected, because a full channel loses events: of the 800 published, the
  // consumer may see fewer.
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(bus->subscriberCount(), 0u);
}

// The routing rules over the system's own event record: who receives what.
TEST(EventBus, RoutingTableOfTheEventRecord) {
  struct Case {
    model::Event ev;
    bool tabA, tabB, internal;
  };
  auto ev = [](std::string type, std::string tab = "", bool broadcast = false) {
    model::Event e;
    e.Type = std::move(type);
    e.SourceTabID = std::move(tab);
    e.Broadcast = broadcast;
    return e;
  };
  const std::vector<Case> cases = {
      {ev("ui.form.error", "A"), true, false, false},
      {ev("ui.form.error", "C"), false, false, false},
      {ev("ui.toast", "A", true), true, true, false},
      {ev("internal.ocr.cap_hit", "A"), false, false, true},
      {ev("tick"), true, true, false},
      {ev("entry.added", "A"), true, true, true},
      {ev("ui.", "A"), true, false, false},  // three characters: still a ui event
      {ev("ui", "A"), true, true, true},  // too short: a domain event
      {ev("internal"), true, true, true},  // no dot: a domain event
      {ev("ticks"), true, true, true},
  };
  for (const auto& c : cases) {
    // A new bus for each case keeps events left over in one from showing up in the next.
    auto bus = NewEventBus();
    Context ctx = Context::WithCancel();
    auto a = bus->Subscribe(ctx, "A");
    auto b = bus->Subscribe(ctx, "B");
    auto in = bus->SubscribeInternal(ctx);
    auto e = c.ev;
    e.CarID = "car-1";
    e.Message = "kept";
    bus->Publish(e);
    auto got = a->tryPop();
    EXPECT_EQ(got.has_value(), c.tabA) << c.ev.Type << "/" << c.ev.SourceTabID;
    if (got) {
      EXPECT_EQ(got->Message, "kept");  // the whole record travels
    }
    EXPECT_EQ(b->tryPop().has_value(), c.tabB) << c.ev.Type;
    EXPECT_EQ(in->tryPop().has_value(), c.internal) << c.ev.Type;
    // The methods of the record and the free functions the bus header offers must classify a type
    // alike.
    EXPECT_EQ(e.IsUIEvent(), isUIEvent(e.Type));
    EXPECT_EQ(e.IsInternalEvent(), isInternalEvent(e.Type));
    ctx.cancel();
  }
}

TEST(EventBus, HeldEventsExpireAfterThreeSeconds) {
  auto bus = NewEventBus();
  model::Event e;
  e.Type = "entry.added";
  bus->Publish(e);
  // Waits 100 ms past the lifetime so that the first event has surely expired.
  std::this_thread::sleep_for(kPendingLifetime + std::chrono::milliseconds(100));
  // A newer event prunes the expired one on its way in.
  e.Type = "car.updated";
  bus->Publish(e);
  EXPECT_EQ(bus->pendingCount(), 1u);
  Context ctx = Context::WithCancel();
  auto ch = bus->Subscribe(ctx, "A");
  auto got = ch->tryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "car.updated");
  EXPECT_FALSE(ch->tryPop());
  EXPECT_EQ(bus->pendingCount(), 0u);
  ctx.cancel();
}

TEST(ULID, FormAndOrder) {
  std::string prev;
  for (int i = 0; i < 1000; ++i) {
    auto id = newULID();
    ASSERT_TRUE(isULID(id)) << id;
    // Strictly rising, although many of the 1000 IDs fall into the same millisecond; the time part
    // alone would not order those. The empty start value sorts before any ID.
    EXPECT_LT(prev, id);
    prev = id;
  }
  // 26 characters of 5 bits hold 130 bits, but a ULID has 128, so the first character can be 7 at
  // most and an 8 would overflow.
  EXPECT_FALSE(isULID("8ZZZZZZZZZZZZZZZZZZZZZZZZZ"));
  EXPECT_FALSE(isULID("01ARZ3NDEKTSV4RRFFQ69G5FAI"));  // I is not in the alphabet
  // The first ten characters encode the milliseconds since the epoch, so the epoch itself gives
  // ten zeros.
  EXPECT_EQ(newULID(std::chrono::system_clock::time_point{}).substr(0, 10), "0000000000");
}

}  // namespace
}  // namespace movantra::bus
