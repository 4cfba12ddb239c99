// The speed the firmware measures, as a trace taken on the board shows it:
// a sample just after each update of the speed-sampling timer (htim10),
// once its interrupt has stored outputSpeed_rpm, timed at the update. The
// model's shaft speed rides along. Needs a program linked.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "motor.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "twin/tim.h"
#include "zn_analysis.h"

namespace twin_tool {

class SpeedSampler final : public twin::Source {
 public:
  // `reference` gives the reference in force when a sample is taken.
  SpeedSampler(std::vector<zn::Sample>& out, std::function<double()> reference)
      : out_(out), reference_(std::move(reference)) {}
  twin::Time next_due() const override { return due_; }
  void fire(twin::Time t) override {
    const twin::tim::State s = twin::tim::state(kTimer);
    const std::uint32_t clk = twin::tim::clock_hz(kTimer);
    if (!s.cen || clk == 0) {
      // Not sampling yet: look again shortly.
      seen_ = s.updates;
      due_ = t + twin::kMs;
      return;
    }
    const double count_ns = (s.psc + 1.0) * 1e9 / clk;
    if (s.updates != seen_) {
      seen_ = s.updates;
      const double at_ns = static_cast<double>(t) - s.counter * count_ns;
      out_.push_back({at_ns / 1e9, reference_(), static_cast<double>(outputSpeed_rpm), twin::plant::output_speed_rpm()});
    }
    // The next update comes within (ARR + 1 - counter) counts; a little
    // after it the interrupt has run.
    const double to_next_ns = (static_cast<double>(s.arr) + 1.0 - s.counter) * count_ns;
    due_ = t + static_cast<twin::Time>(to_next_ns) + twin::kUs;
  }

 private:
  static constexpr int kTimer = 10;
  std::vector<zn::Sample>& out_;
  std::function<double()> reference_;
  std::uint64_t seen_ = 0;
  twin::Time due_ = 0;
};

}  // namespace twin_tool
