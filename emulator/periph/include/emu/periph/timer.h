// General-purpose timers as the board uses them: TIM2 and TIM3 (up-counting
// time base with channel 1 in PWM, whose output reaches the H-bridge pins
// through their alternate function) and TIM10 (time base with the update
// flag and interrupt). One model; the kind fixes the register map.
//
// The counter is worked out from the virtual time, so nothing runs per
// count: an event is scheduled only for an update the outside can see (an
// enabled interrupt, or preloaded values that change the output).
#pragma once
#include <cstdint>
#include <functional>

#include "emu/periph/block.h"
#include "emu/periph/gpio.h"

namespace emu::periph {

class Timer : public Block {
 public:
  enum class Kind : std::uint8_t { General32, General16, Single };  // TIM2/5, TIM3/4, TIM10/11
  enum class Bus : std::uint8_t { Apb1, Apb2 };

  Timer(Machine& machine, std::string name, std::uint32_t base, Kind kind, Bus bus, int irq, const Rcc* rcc,
        Gate gate);

  // Channel 1's output.
  const PinDriver& channel1() const { return ch1_; }
  // Called whenever channel 1's output may have changed (the pins carrying
  // it re-read it).
  void on_output_changed(std::function<void()> cb) { output_changed_ = std::move(cb); }

  // Brings the counter to the present first.
  void write(std::uint32_t offset, std::uint32_t value, unsigned width) override;

  // Worked out for the present time.
  std::uint32_t counter();
  bool running() const { return (value(0x00) & 1) != 0; }
  std::uint32_t timer_clock() const;
  // Length of one counter period with the values in force, ns.
  double period_ns() const;
  // The bus clock changed: the count so far stands, the rest goes at the
  // new rate.
  void clocks_changed();
  // The counter runs on its own, and UIF is worked out when read.
  bool stable_read(std::uint32_t offset) const override { return offset != 0x24 && offset != 0x10; }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  std::uint32_t on_read(const Register& reg, std::uint32_t stored) override;
  void on_reset() override;

 private:
  class Channel : public PinDriver {
   public:
    explicit Channel(Timer& t) : t_(t) {}
    PinOutput output() const override;
    bool level() const override;

   private:
    Timer& t_;
  };

  // State at the anchor: counter and prescaler count at `tick_` input ticks
  // after `anchor_`, counting at `hz_`.
  std::uint64_t ticks_now() const;
  Time time_of_tick(std::uint64_t tick) const;
  void sync();          // brings the counter to now, doing the updates on the way
  void apply_update(bool set_flag);
  void schedule_next();
  void check_modes();
  bool ref_level(std::uint32_t cnt) const;
  bool output_level_now();
  std::uint32_t counter_max() const { return kind_ == Kind::General32 ? 0xFFFFFFFFu : 0xFFFFu; }
  void update_irq();
  void changed();

  Kind kind_;
  Bus bus_;
  int irq_;
  Channel ch1_;
  std::function<void()> output_changed_;

  // Shadow registers: what the counter and compare use now.
  std::uint32_t psc_ = 0, arr_ = 0, ccr1_ = 0;
  std::uint32_t cnt_ = 0;         // at tick_
  std::uint32_t psc_count_ = 0;   // at tick_
  Time anchor_ = 0;
  std::uint32_t hz_ = 0;
  std::uint64_t tick_ = 0;
  bool frozen_ref_ = false;       // the reference level held in frozen mode
  Machine::EventId event_ = 0;
  IrqLine line_;
};

}  // namespace emu::periph
