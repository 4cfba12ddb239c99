// Steps of the load torque on the output shaft at set virtual times. Each
// change reaches the motor once, at its time, and nothing happens before
// it: a run with a step is the same as one without up to the step.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "board/source.h"
#include "board/time.h"

namespace board {

struct LoadChange {
  Time at = 0;
  double nm = 0.0;  // N m from `at` on
};

class LoadSteps final : public Source {
 public:
  // set_load(nm) puts the torque on the motor (Motor::set_load_torque).
  // Changes at equal times take effect in the order given.
  LoadSteps(std::vector<LoadChange> changes, std::function<void(double nm)> set_load);

  Time next_due() const override;
  void fire(Time t) override;

 private:
  std::vector<LoadChange> changes_;
  std::size_t next_ = 0;
  std::function<void(double)> set_load_;
};

}  // namespace board
