// The event scheduler: which source fires when, polled and announced.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "twin/core.h"

namespace {

using twin::Time;

std::vector<std::pair<std::string, Time>> g_fired;

// Fires at the times it is given, one after the other.
class Script final : public twin::Source {
 public:
  Script(std::string name, std::vector<Time> times) : name_(std::move(name)), times_(std::move(times)) {}
  Time next_due() const override { return next_ < times_.size() ? times_[next_] : twin::kNever; }
  void fire(Time t) override {
    g_fired.emplace_back(name_, t);
    ++next_;
    if (on_fire) on_fire();
  }
  // Moves the next due time, outside of fire().
  void move_next(Time t) { times_.at(next_) = t; }
  std::function<void()> on_fire;

 private:
  std::string name_;
  std::vector<Time> times_;
  std::size_t next_ = 0;
};

// Registers sources for one case and takes them out again at its end.
class Registered {
 public:
  ~Registered() {
    for (twin::Source* s : added_) twin::remove_source(s);
  }
  void add(twin::Source* s, twin::Due due) {
    twin::add_source(s, due);
    added_.push_back(s);
  }

 private:
  std::vector<twin::Source*> added_;
};

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  static void start() {
    twin::reset();
    g_fired.clear();
  }
};

using Fired = std::vector<std::pair<std::string, Time>>;

// Equal times fire in registration order, whichever way each source
// tells its due times.
TEST_F(Scheduler, TiesFireInRegistrationOrderForEveryMixOfKinds) {
  using twin::Due;
  const std::vector<std::vector<Due>> mixes = {{Due::Polled, Due::Polled, Due::Polled},
                                               {Due::Announced, Due::Announced, Due::Announced},
                                               {Due::Polled, Due::Announced, Due::Polled},
                                               {Due::Announced, Due::Polled, Due::Announced}};
  for (const auto& mix : mixes) {
    start();
    Script a("a", {10, 20, 30});
    Script b("b", {10, 25, 30});
    Script c("c", {5, 20, 30});
    Registered r;
    r.add(&a, mix[0]);
    r.add(&b, mix[1]);
    r.add(&c, mix[2]);
    twin::advance_to(30);
    EXPECT_EQ(g_fired, (Fired{{"c", 5}, {"a", 10}, {"b", 10}, {"a", 20}, {"c", 20}, {"b", 25}, {"a", 30}, {"b", 30},
                              {"c", 30}}));
    EXPECT_EQ(twin::now(), 30u);
  }
}

TEST_F(Scheduler, AnAnnouncedSourceIsAskedAgainOnlyWhenItSays) {
  Script polled("polled", {100, 200});
  Script announced("announced", {100, 200});
  Registered r;
  r.add(&polled, twin::Due::Polled);
  r.add(&announced, twin::Due::Announced);
  twin::advance_to(50);
  polled.move_next(60);
  announced.move_next(60);
  twin::advance_to(80);
  EXPECT_EQ(g_fired, (Fired{{"polled", 60}}));  // the announced one still counts on 100
  twin::due_changed(&announced);
  twin::advance_to(80);  // 60 has passed: it fires at once, at the present time
  EXPECT_EQ(g_fired, (Fired{{"polled", 60}, {"announced", 80}}));
}

// A source may take out another one, or itself, while it fires.
TEST_F(Scheduler, ASourceRemovedWhileEventsRunNeverFiresAgain) {
  for (const twin::Due due : {twin::Due::Polled, twin::Due::Announced}) {
    start();
    Script first("first", {10, 30});
    Script second("second", {20, 40});
    Script third("third", {25, 35});
    Registered r;
    r.add(&first, due);
    r.add(&second, due);
    r.add(&third, due);
    second.on_fire = [&] { twin::remove_source(&first); };
    third.on_fire = [&] { twin::remove_source(&third); };
    twin::advance_to(50);
    EXPECT_EQ(g_fired, (Fired{{"first", 10}, {"second", 20}, {"third", 25}, {"second", 40}}));
  }
}

TEST_F(Scheduler, ResetAsksTheAnnouncedSourcesAgain) {
  Script s("s", {10, 20});
  Registered r;
  r.add(&s, twin::Due::Announced);
  twin::advance_to(15);
  s.move_next(5);
  twin::reset();  // time back to 0: the source's next time is read anew
  twin::advance_to(10);
  EXPECT_EQ(g_fired, (Fired{{"s", 10}, {"s", 5}}));
}

void record_pause() { g_fired.emplace_back("pause", twin::now()); }

// A pause comes right after the event that asked for it, at its time and
// before any other event due then; without a handler nothing pauses.
TEST_F(Scheduler, APauseFollowsTheEventThatAskedForIt) {
  for (const bool handled : {true, false}) {
    start();
    Script asks("asks", {10, 20});
    Script other("other", {10, 20});
    asks.on_fire = [] { twin::request_pause(); };
    Registered r;
    r.add(&asks, twin::Due::Announced);
    r.add(&other, twin::Due::Polled);
    twin::set_pause_handler(handled ? &record_pause : nullptr);
    twin::advance_to(20);
    twin::set_pause_handler(nullptr);
    const Fired with_pauses{{"asks", 10}, {"pause", 10}, {"other", 10}, {"asks", 20}, {"pause", 20}, {"other", 20}};
    const Fired without{{"asks", 10}, {"other", 10}, {"asks", 20}, {"other", 20}};
    EXPECT_EQ(g_fired, handled ? with_pauses : without);
  }
}

}  // namespace
