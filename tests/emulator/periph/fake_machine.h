// A machine for the peripheral models alone: time moves only when the test
// says, events run in time order, interrupt lines, pins and I2C devices are
// plain records, and a stop is kept for the test to look at.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "emu/machine.h"

namespace emu::test {

// Keeps a clock and a queue of callbacks that only the advance calls work through, so polling a
// register lets no time pass by itself. Models reach it through the Machine overrides; the test
// uses the other calls to move time, drive pins, attach devices and read back lines and stops. Pin
// inputs and new clocks are stored first, then passed to observers within the same call.
class FakeMachine : public Machine {
 public:
  Time now() const override { return now_; }
  std::uint64_t cycles() const override { return now_ * clocks_.hclk / kS; }

  EventId schedule(Time at, std::function<void()> cb) override {
    const EventId id = ++next_id_;
    // A time already past is moved up to now, and the id in the key keeps events of equal time in
    // scheduling order: at 500, a request for 300 is queued as (500, id).
    events_.emplace(std::make_tuple(std::max(at, now_), id), std::move(cb));
    return id;
  }
  void cancel(EventId id) override {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (std::get<1>(it->first) == id) {
        events_.erase(it);
        return;
      }
    }
  }
  // Runs every event due up to t, then stands at t.
  void advance_to(Time t) {
    // The front is looked up afresh each round because a callback may schedule or cancel. If an
    // event at 40 schedules another 30 later, advance_to(100) runs both, at 40 and 70.
    while (!events_.empty() && std::get<0>(events_.begin()->first) <= t) {
      auto node = events_.extract(events_.begin());
      now_ = std::get<0>(node.key());
      node.mapped()();
    }
    now_ = t;
  }
  void advance_by(Time dt) { advance_to(now_ + dt); }
  // Steps in `step` until pred holds or `limit` has passed; whether it held.
  bool advance_until(const std::function<bool()>& pred, Time limit, Time step = 100) {
    const Time end = now_ + limit;
    // pred is tested before each step and again at the end: limit 250 with step 100 tests after 0,
    // 100, 200 and 250. A step of zero would never get there.
    while (!pred()) {
      if (now_ >= end) return false;
      advance_to(std::min(end, now_ + step));
    }
    return true;
  }

  void set_irq(int line, bool asserted) override {
    irq_[line] = asserted;
    if (on_set_irq) on_set_irq(line, asserted);
  }
  std::function<void(int, bool)> on_set_irq;  // sees every call
  bool irq(int line) const {
    const auto it = irq_.find(line);
    return it != irq_.end() && it->second;
  }

  const Clocks& clocks() const override { return clocks_; }
  void set_clocks(const Clocks& c) override {
    clocks_ = c;
    for (auto& o : clock_observers_) o();
  }
  void on_clocks_changed(std::function<void()> o) override { clock_observers_.push_back(std::move(o)); }

  void set_pin_output(Pin pin, const PinOutput& out) override { outputs_[key(pin)] = out; }
  PinOutput pin_output(Pin pin) const override {
    const auto it = outputs_.find(key(pin));
    return it == outputs_.end() ? PinOutput{} : it->second;
  }
  PinInput pin_input(Pin pin) const override {
    const auto it = inputs_.find(key(pin));
    return it == inputs_.end() ? PinInput::Floating : it->second;
  }
  void on_pin_input(std::function<void(Pin, PinInput)> o) override { input_observers_.push_back(std::move(o)); }
  void drive(Pin pin, PinInput in) {
    inputs_[key(pin)] = in;
    // Observers are told even if the level is unchanged, so detecting an edge is up to them.
    for (auto& o : input_observers_) o(pin, in);
  }

  board::I2cDevice* i2c_device(int bus, std::uint8_t address7) override {
    const auto it = devices_.find({bus, address7});
    return it == devices_.end() ? nullptr : it->second;
  }
  // The device is borrowed and must outlive its use here; attaching again at the same address
  // replaces it.
  void attach(int bus, std::uint8_t address7, board::I2cDevice* d) { devices_[{bus, address7}] = d; }

  Peripheral* peripheral(std::string_view) override { return nullptr; }

  void stop(const std::string& what, std::uint32_t address, std::uint32_t value) override {
    // Control returns to the caller, so several stops can pile up in one run.
    stops.push_back({what, address, value});
  }
  std::uint32_t pc() const override { return 0; }

  struct Stop {
    std::string what;
    std::uint32_t address;
    std::uint32_t value;
  };
  std::vector<Stop> stops;

 private:
  // Unique only for pin numbers 0 to 15: port 1, pin 2 gives 18.
  static int key(Pin p) { return p.port * 16 + p.number; }
  Time now_ = 0;
  EventId next_id_ = 0;
  std::map<std::tuple<Time, EventId>, std::function<void()>> events_;
  std::map<int, bool> irq_;
  Clocks clocks_;
  std::vector<std::function<void()>> clock_observers_;
  std::map<int, PinOutput> outputs_;
  std::map<int, PinInput> inputs_;
  std::vector<std::function<void(Pin, PinInput)>> input_observers_;
  std::map<std::pair<int, std::uint8_t>, board::I2cDevice*> devices_;
};

}  // namespace emu::test
